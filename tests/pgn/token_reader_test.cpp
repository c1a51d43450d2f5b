// The token reader: physical lines, the filtering of comments and
// variations in movetext mode, the five dropped characters of tag mode, and
// the program-wide state that lines and games share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pgn/pgn_fixture.h"
#include "pgn/token_reader.h"

namespace vortak::test {
namespace {

using Lines = std::vector<std::string>;

constexpr ReaderMode M = ReaderMode::movetext_mode;
constexpr ReaderMode T = ReaderMode::tag_mode;

struct ReadCase {
    const char* name;
    ReaderMode mode;
    std::string bytes;
    Lines lines;                   // every line read_line gives, in order
    // Rows that leave off the trailing fields expect no comment and no variation to be open,
    // neither before the first line nor after the last.
    bool in_comment_after = false;
    int depth_after = 0;
    bool in_comment_before = false;
    // The starting values stand last, so a row that sets them must spell out the final ones too:
    // "{}, false, 1, false, 1" gives no lines, ends at depth 1 and began at depth 1.
    int depth_before = 0;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Variables at namespace scope in one source file are initialised in the order they are written,
// so both long strings must stay above read_cases, which copies them.
const std::string long300(300, 'a');
// The pattern has 9 characters, and 11112 times 9 is 100008, just enough to cut 100000 from. The
// cut falls one character into a pattern, so the line ends with "1" and not with a blank.
const std::string long100k = repeated("1. e4 e5 ", 11112).substr(0, 100000);

// Lines of every length from 1 to 400, ended by CR LF, so that line ends
// fall on both sides of every buffer boundary.
std::string many_lines_text() {
    std::string text;
    // Line i holds i + 1 copies of one letter, and neighbouring lines differ in letter as well as
    // in length, so joined, split or swapped lines show up. The text is 80200 letters and 800 line
    // end bytes, 81000 in all.
    for (int i = 0; i < 400; ++i) text += std::string(static_cast<std::size_t>(i + 1), static_cast<char>('a' + i % 26)) + "\r\n";
    return text;
}

Lines many_lines() {
    Lines lines;
    // The formula must stay the same as in many_lines_text, without the line ends: i = 0 gives
    // "a", i = 25 gives 26 times "z", and i = 26 gives 27 times "a".
    for (int i = 0; i < 400; ++i) lines.emplace_back(static_cast<std::size_t>(i + 1), static_cast<char>('a' + i % 26));
    return lines;
}

// Lines from which nothing is kept do not appear in the expected list. In "(x ; y ) z\n) e4\n" the
// "(" raises the depth to 1, the semicolon hides the ")" after it, and the ")" of the next line
// closes the variation, so only " e4" is given. In the last row the depth starts at 32767, the
// most a 16-bit integer holds: the "(" cannot raise it, the ")" lowers it to 32766, and no text is
// kept.
const ReadCase read_cases[] = {
    {"CommentVariationAndSemicolonRemoved", M, "1. e4 {best by test} e5 (1... c5 2. Nf3) 2. Nf3 ; main line\n",
     {"1. e4  e5  2. Nf3 "}},
    {"CommentOverSeveralLines", M, "1. e4 {a comment\nthat goes on\nand ends} e5\n", {"1. e4 ", " e5"}},
    {"TagModeDropsOnlyTheFiveCharacters", T, "[Event \"Cup (Final); round 2\"]\n", {"[Event \"Cup Final round 2\"]"}},
    {"TagModeLeavesTheStateAlone", T, "{a} (b) c;d\n", {"a b cd"}},
    // After a semicolon nothing of its line counts, brackets and braces included.
    {"VariationAfterSemicolonOpensNothing", M, "e4 ; note (a\n", {"e4 "}},
    {"StrayCloseOnTheLineAfterASemicolon", M, "e4 ; note (a\ne5 Nf3\n) d4\n", {"e4 ", "e5 Nf3", " d4"}},
    {"CloseAfterSemicolonKeepsTheVariationOpen", M, "(x ; y ) z\n) e4\n", {" e4"}},
    {"CloseAfterSemicolonInAnOpenVariation", M, "e4 ; )\n", {}, false, 1, false, 1},
    {"BraceAfterSemicolonOpensNoComment", M, "e4 ; x { y\nz } e5\n", {"e4 ", "z  e5"}},
    {"SemicolonLineThenComment", M, "e4 ; {\ne5 {c} d4\n", {"e4 ", "e5  d4"}},
    {"StrayCloseIsDropped", M, "e4 ) e5\n", {"e4  e5"}},
    {"StrayClosesDoNotHideLaterText", M, "))\ne4 (x) e5\n", {"e4  e5"}},
    // A brace opens a comment inside a variation too; in the comment only
    // its closing brace counts, and the variation goes on after it.
    {"CloseInsideCommentOfVariationCountsNot", M, "(1... c5 {a) b}) 2. Nf3\n", {" 2. Nf3"}},
    {"BraceInsideVariationOpensAComment", M, "(a {b) c\n", {}, true, 1},
    {"CommentInVariationAcrossLines", M, "(a {b\n) c ; d (\n} e) f\n", {" f"}},
    {"SemicolonInCommentOfVariation", M, "1. e4 (1. d4 {a ; b (c} d5) e5\n", {"1. e4  e5"}},
    {"SourceReferenceInCommentOfVariation", M,
     "(7. O-O d5 {pressure on the centre (Morphy-Loewenthal, London 1858 (6).}) 8. Nc3\n", {" 8. Nc3"}},
    {"ParenthesesOnlyInAComment", M, "e4 {(} e5 {)} d4\n", {"e4  e5  d4"}},
    {"NestedVariationsWithComments", M, "e4 (d4 {x)} (c4 {y(} Nf3) {z}) e5\n", {"e4  e5"}},
    {"CommentOpenedInAVariationCarriesOn", M, "x\n", {}, true, 2, true, 2},
    {"CommentClosedOnALaterLineInAVariation", M, "a} b) e4\n", {" e4"}, false, 0, true, 1},
    {"CommentDropsEverythingButItsClose", M, "{ ; ( [x] } e4\n", {" e4"}},
    {"SemicolonEndsWithItsLine", M, "e4 ; c5\ne5\n", {"e4 ", "e5"}},
    {"CloseBraceOutsideCommentDropped", M, "e4 } e5\n", {"e4  e5"}},
    {"LinesOfOnlyCommentPassedOver", M, "{x}\n;y\n(z)\ne4\n", {"e4"}},
    {"EmptyFile", M, "", {}},
    {"OnlyLineEnds", M, "\r\n\n\r\r\n\n", {}},
    {"LastLineWithoutLineBreak", M, "1. e4\ne5 Nf3", {"1. e4", "e5 Nf3"}},
    {"LastTagLineWithoutLineBreak", T, "[Event \"x\"]", {"[Event \"x\"]"}},
    {"Line300KeptWhole", M, long300 + "\n" + "b\n", {long300, "b"}},
    {"Line100000KeptWhole", M, long100k + "\r\n", {long100k}},
    {"LongLineWithCommentsKeepsAllOutside", M, long300 + "{" + long300 + "}" + long300 + "\n", {long300 + long300}},
    {"CrLfAndCrLfEndings", M, "a\rb\nc\r\nd\n\re", {"a", "b", "c", "d", "e"}},
    {"TabsReadAsBlanks", M, "1.\te4\t{c}\te5\n", {"1. e4  e5"}},
    {"TabsInTagMode", T, "[Event\t\"a\tb\"]\n", {"[Event \"a b\"]"}},
    {"ByteOrderMarkPassedOver", T, "\xEF\xBB\xBF[Event \"x\"]\n", {"[Event \"x\"]"}},
    {"ByteOrderMarkAlone", M, "\xEF\xBB\xBF", {}},
    {"ByteOrderMarkThenLineEnd", M, "\xEF\xBB\xBF\r\ne4\n", {"e4"}},
    {"ByteOrderMarkOnlyAtTheStart", T, "a\n\xEF\xBB\xBF" "b\n", {"a", "\xEF\xBB\xBF" "b"}},
    {"PartOfByteOrderMarkKept", T, "\xEF\xBBx\n", {"\xEF\xBBx"}},
    {"TwoByteFile", T, "\xEF\xBB", {"\xEF\xBB"}},
    {"OneByteFile", M, "e", {"e"}},
    {"ManyLinesOverSeveralBuffers", M, many_lines_text(), many_lines()},
    {"NulBytesArePlain", M, std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    {"WholeTagPairClosesOpenComment", M, "e4 {open\n[Event \"x\"]\ne5\n", {"e4 ", "[Event \"x\"]", "e5"}},
    {"WholeTagPairWithTabsClosesOpenVariation", M, "e4 (open (deeper\n\t[Event \"x\"]\t\ne5\n",
     {"e4 ", " [Event \"x\"] ", "e5"}},
    {"TagLineWithMoreTextStaysInComment", M, "e4 {open\n[Event \"x\"] e5\nf4 } g4\n", {"e4 ", " g4"}},
    {"TagModeCommentLeftOpenClosedByWholePair", T, "1. e4 }\n[Event \"x\"] junk\n[Site \"y\"]\n[Round \"1\"]\n",
     {"[Site \"y\"]", "[Round \"1\"]"}, false, 0, true, 0},
    {"TagModeVariationLeftOpenClosedByWholePair", T, "x)\n[Event \"x\"]\n", {"[Event \"x\"]"}, false, 0, false, 2},
    {"CommentLeftOpenCarriesOn", M, "e4\n", {}, true, 0, true, 0},
    {"OpenAtDeepestLevelIsDropped", M, "( e4 ) e5\n", {}, false, 32766, false, 32767},
};

// PgnFixture supplies the state and the reader. WithParamInterface adds the table row to a fixture
// that is already a test class, and each TEST_P on this class runs once for every row of
// read_cases.
class TokenReaderRead : public PgnFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TokenReaderRead, GivesTheKeptLinesAndState) {
    const ReadCase& c = GetParam();
    // The state is set before the first read, as though an earlier line had left a comment or some
    // variations open.
    state.in_comment = c.in_comment_before;
    state.variation_depth = static_cast<std::int16_t>(c.depth_before);
    open_text(c.bytes);
    // The whole list is compared, so a lost line, an extra empty line or a wrong order fails as
    // well as wrong text.
    EXPECT_EQ(read_all_lines(c.mode), c.lines);
    EXPECT_EQ(state.in_comment, c.in_comment_after);
    EXPECT_EQ(state.variation_depth, c.depth_after);
    // Once the input has ended every further call gives the empty line.
    std::string line = "stale";
    // The string starts as "stale", so the test sees that read_line empties it at the end of the
    // input instead of leaving the last text in place.
    read_line(state, reader, line);
    EXPECT_TRUE(reader.at_end);
    EXPECT_EQ(line, "");
}

// A source that gives its bytes a few at a time, as a pipe or a decoder may.
class PieceSupply final : public ByteSupply {
public:
    // The piece must be at least 1, because with 0 each read would give no bytes, just as it does
    // at the end.
    PieceSupply(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
    // Gives the smallest of the room offered, the piece size and what is left. With 5 bytes left
    // and pieces of 3, the calls give 3, 2 and then 0; the end is shown by 0 bytes with error
    // still 0.
    std::size_t read(unsigned char* data, std::size_t size, int& error) override {
        error = 0;
        // Since n is never more than what is left, given_ cannot pass the size of bytes_, and this
        // unsigned subtraction cannot wrap round.
        const std::size_t n = std::min({size, piece_, bytes_.size() - given_});
        std::memcpy(data, bytes_.data() + given_, n);
        given_ += n;
        return n;
    }
    // The count of bytes given so far is also the offset of the next byte.
    std::uint64_t failure_offset() const override { return given_; }

private:
    std::string bytes_;
    std::size_t piece_;
    std::size_t given_ = 0;
};

TEST_P(TokenReaderRead, GivesTheSameLinesFromBytesInPieces) {
    const ReadCase& c = GetParam();
    // Pieces of 1 put the CR and the LF of a line end into separate reads, and pieces of 1 or 2
    // split the three bytes of the byte order mark. The lines must come out the same as from the
    // whole text.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        // All four rounds run in one test on the same fixture, so what the round before left open
        // has to be wiped before the row's starting values go in.
        state = ReaderState{};
        state.in_comment = c.in_comment_before;
        state.variation_depth = static_cast<std::int16_t>(c.depth_before);
        PieceSupply supply(c.bytes, piece);
        open_supply_reader(reader, "pieces", supply);
        EXPECT_EQ(read_all_lines(c.mode), c.lines);
        EXPECT_EQ(state.in_comment, c.in_comment_after);
        EXPECT_EQ(state.variation_depth, c.depth_after);
        // The supply lives only for this round, so the reader is closed while the supply still
        // exists, and before the next round opens the reader again.
        close_reader(reader);
    }
}

// The row names become part of the test names, so each must be unique in the table and made of
// letters, digits and underscores, or GoogleTest refuses it.
INSTANTIATE_TEST_SUITE_P(TokenReader, TokenReaderRead, ::testing::ValuesIn(read_cases),
                         [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// A mode change between lines takes effect on the next physical line.
using TokenReader = PgnFixture;

TEST_F(TokenReader, ModeIsReadForEveryLine) {
    open_text("[Event \"a (b)\"]\n1. e4 (1. d4) e5\n");
    std::string line;
    state.reader_mode = T;
    read_line(state, reader, line);
    EXPECT_EQ(line, "[Event \"a b\"]");
    // The second line has been in the input since before the first read, so the mode must be
    // applied when a line is taken. Tag mode would have kept "1. d4" and dropped only the
    // parentheses; movetext mode drops the whole variation and leaves the blanks on both sides of
    // it.
    state.reader_mode = M;
    read_line(state, reader, line);
    EXPECT_EQ(line, "1. e4  e5");
}

TEST_F(TokenReader, FilterLineAppendsAndStartsWithoutSemicolon) {
    std::string line = "x";
    // This stands for a line before that ended in a semicolon remark. The call must clear the flag
    // first, or "e4 " would be lost too.
    state.rest_of_line = true;
    filter_line(state, "e4 ; c5 (", M, line);
    EXPECT_EQ(line, "xe4 ");
    EXPECT_TRUE(state.rest_of_line);
    EXPECT_EQ(state.variation_depth, 0) << "the \"(\" after the semicolon counts not";
    // The "(" opens a variation that hides "e5", so nothing is appended, and the flag is false
    // again because this line has no semicolon.
    filter_line(state, "(e5", M, line);
    EXPECT_FALSE(state.rest_of_line);
    EXPECT_EQ(state.variation_depth, 1);
    // The variation opened by the call before still hides this text, so the line stays "xe4 ". A
    // ")" closes nothing in tag mode, so the depth stays 1.
    filter_line(state, "e5 ) Nf3", T, line);  // tag mode: the ")" changes nothing
    EXPECT_FALSE(state.rest_of_line);
    EXPECT_EQ(line, "xe4 ");
    EXPECT_EQ(state.variation_depth, 1);
}

// With stop_at_bracket_line (the movetext reading) a physical line that opens
// with "[" while nothing is open is held back untouched for the next read.
struct HoldCase {
    const char* name;
    std::string bytes;
    bool in_comment_before;
    bool held;             // the result of the first read_line
    // Empty when the line is held, as a held line gives no text in the first read.
    std::string first;     // the line it gives
    // For a held line this is that same line, now filtered by the rules of tag mode; otherwise it
    // is the physical line after the one already given.
    std::string next_tag;  // the line the next read gives in tag mode
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

// The row with "{x" shows that a held line is not filtered: movetext rules would have opened a
// comment at the brace, but none is open after the first read, and tag mode then drops just the
// brace and keeps "x". When a comment is open, a bracket line is held only if it is a whole tag
// pair; with more text after the pair it is filtered as part of the comment.
const HoldCase hold_cases[] = {
    {"TagPairHeld", "[Event \"a (b\"]\n[Site \"s\"]\n", false, true, "", "[Event \"a b\"]"},
    {"BlanksBeforeBracketHeld", "  [%clk 0:01:00] {x\n", false, true, "", "  [%clk 0:01:00] x"},
    {"BracketInsideLineNotHeld", "e4 [x]\n[Event \"y\"]\n", false, false, "e4 [x]", "[Event \"y\"]"},
    {"OpenCommentFiltersBracketLine", "[Event \"x\"] e4 } e5\n[Event \"y\"]\n", true, false, " e5", "[Event \"y\"]"},
    {"WholePairClosesCommentAndIsHeld", "[Event \"x\"]\n", true, true, "", "[Event \"x\"]"},
};

class TokenReaderHold : public PgnFixture, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(TokenReaderHold, HoldsOnlyBracketLinesOutsideCommentsAndVariations) {
    const HoldCase& c = GetParam();
    state.in_comment = c.in_comment_before;
    open_text(c.bytes);
    state.reader_mode = M;
    std::string line;
    EXPECT_EQ(read_line(state, reader, line, true), c.held);
    EXPECT_EQ(line, c.first);
    EXPECT_FALSE(reader.at_end);
    // This holds for each row: the line was held with nothing open, its own brace closed the
    // comment, or the whole tag pair closed it.
    EXPECT_FALSE(state.in_comment);
    EXPECT_EQ(state.variation_depth, 0);
    state.reader_mode = T;
    read_line(state, reader, line);
    EXPECT_EQ(line, c.next_tag);
    // Giving the last line does not set at_end, as the row with a single line shows; it takes one
    // more read, which finds nothing.
    EXPECT_FALSE(reader.at_end);
}

INSTANTIATE_TEST_SUITE_P(TokenReader, TokenReaderHold, ::testing::ValuesIn(hold_cases),
                         [](const ::testing::TestParamInfo<HoldCase>& p) { return std::string(p.param.name); });

struct PairCase {
    const char* line;
    bool whole_pair;
};

// The quotes make an empty line and blanks at either end visible in a failure message.
void PrintTo(const PairCase& c, std::ostream* os) { *os << '\'' << c.line << '\''; }

// The name must follow "[" at once, a blank must part it from the value, and "]" must follow the
// closing quote directly, with only blanks around the pair. A backslash guards the character after
// it: in [Event "x\\"] it guards the second backslash, so the quote closes the value, while in
// [Event "x\"] it guards the quote and the value never ends.
const PairCase pair_cases[] = {
    {"[Event \"x\"]", true},
    {"[Event \"\"]", true},
    {"   [Event    \"x\"]   ", true},
    {"[Event \"Sicilian (Najdorf); {6. Bg5}\"]", true},
    {"[Event \"a \\\"b\\\" c\"]", true},
    {"[Event \"x\\\\\"]", true},
    {"[E \"x\"]", true},
    {"[%clk\xff \"x\"]", true},
    {"[Event\"x\"]", false},
    {"[%clk 0:01:00]", false},
    {"[Event \"x\"] 1. e4", false},
    {"[Event \"x\"] [Site \"y\"]", false},
    {"[Event \"x\"]]", false},
    {"[Event \"x\" ]", false},
    {"[Event \"x\"", false},
    {"[Event \"x\\\"]", false},
    {"[Event \"a\"b\"]", false},
    {"[ Event \"x\"]", false},
    {"[ \"x\"]", false},
    {"[[Event \"x\"]", false},
    {"[Ev]ent \"x\"]", false},
    {"x [Event \"x\"]", false},
    {"Event \"x\"]", false},
    {"[Event x]", false},
    {"[", false},
    {"", false},
};

// The check works on the text alone, so no reader or state is set up here.
class TokenReaderWholeTagPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(TokenReaderWholeTagPair, RecognisesExactlyOnePairOnTheLine) {
    EXPECT_EQ(is_whole_tag_pair(GetParam().line), GetParam().whole_pair);
}

// Without a name function the tests are numbered by their place in the table, so a row put in the
// middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(TokenReader, TokenReaderWholeTagPair, ::testing::ValuesIn(pair_cases));

}  // namespace
}  // namespace vortak::test
