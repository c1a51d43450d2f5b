// The tag section: the substring lookup of tag names, the number rules, the
// stored values with their derived texts, and the first movetext line that
// is handed on as state.pending_line.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "pgn/game_record.h"
#include "pgn/pgn_fixture.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"

namespace vortak::test {
namespace {

// Every field the tag section writes; a default Tags holds the values that
// reset_game leaves, and each setter names one field that differs.
struct Tags {
    // The trailing underscore keeps the fields apart from the setters, so a case can write
    // Tags().year(1992) and leave the rest at their defaults.
    std::string event_, site_, white_, black_, result_;
    // Zero stands for no number stored. The fields are int, so a stored 16-bit value keeps its
    // sign here: 65535 in a tag is expected as -1.
    int year_ = 0, round_ = 0, white_elo_ = 0, black_elo_ = 0;
    // Texts derived from the fields above. They are spelled out in each case rather than computed,
    // so the joining rules are tested as well.
    std::string tournament_, players_, source_text_;

    // Each setter returns the object itself, so calls chain in one expression. Text is taken by
    // value and moved into the field.
    Tags& event(std::string v) { return set(event_, std::move(v)); }
    Tags& site(std::string v) { return set(site_, std::move(v)); }
    Tags& white(std::string v) { return set(white_, std::move(v)); }
    Tags& black(std::string v) { return set(black_, std::move(v)); }
    Tags& result(std::string v) { return set(result_, std::move(v)); }
    Tags& year(int v) { return set(year_, v); }
    Tags& round(int v) { return set(round_, v); }
    Tags& white_elo(int v) { return set(white_elo_, v); }
    Tags& black_elo(int v) { return set(black_elo_, v); }
    Tags& tournament(std::string v) { return set(tournament_, std::move(v)); }
    Tags& players(std::string v) { return set(players_, std::move(v)); }
    Tags& source_text(std::string v) { return set(source_text_, std::move(v)); }
    // Compares all twelve fields, so a case also asserts that the tags it does not name left their
    // fields at the reset values.
    bool operator==(const Tags&) const = default;

private:
    // One body serves text and numbers. T is deduced from both arguments, so the field and the
    // value must have exactly the same type.
    template <typename T>
    Tags& set(T& field, T value) {
        field = std::move(value);
        return *this;
    }
};

// GoogleTest prints both sides of a failed comparison through this operator, which it finds
// because it stands in the namespace of Tags. The quotes make blanks visible, as in the result ' L
// '.
std::ostream& operator<<(std::ostream& os, const Tags& t) {
    return os << "{event '" << t.event_ << "' site '" << t.site_ << "' white '" << t.white_ << "' black '" << t.black_
              << "' result '" << t.result_ << "' year " << t.year_ << " round " << t.round_ << " white_elo "
              << t.white_elo_ << " black_elo " << t.black_elo_ << " tournament '" << t.tournament_ << "' players '"
              << t.players_ << "' source_text '" << t.source_text_ << "'}";
}

// Copies the record into the comparable form. The chain works on a temporary and yields a
// reference to it, so the function must return by value. A field added to Tags has to be read here
// too, or it would be compared at its default.
Tags tags_of(const GameRecord& g) {
    return Tags()
        .event(g.event.str())
        .site(g.site.str())
        .white(g.white.str())
        .black(g.black.str())
        .result(g.result.str())
        .year(g.year)
        .round(g.round)
        .white_elo(g.white_elo)
        .black_elo(g.black_elo)
        .tournament(g.tournament.str())
        .players(g.players.str())
        .source_text(g.source_text.str());
}

// An aggregate filled in order: a case lists the leading members and leaves out the trailing ones
// whose defaults fit. A new member therefore belongs at the end, with a default.
struct SectionCase {
    // Also becomes the name of the generated test, so it must be unique and made of letters,
    // digits and underscores.
    const char* name;
    std::string bytes;
    Tags tags;
    // The first movetext line expected to be handed on. Left empty, it also says that the reader
    // must have reached the end of the input.
    std::string pending = "";
    bool in_comment_before = false;
    bool in_comment_after = false;
    // Number of variations still open after the handed-on line: "1. e4 (1. d4" hands on "1. e4"
    // and leaves depth 1.
    int depth_after = 0;
};

// Prints only the name; otherwise a failure would dump the whole parameter.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

// These strings must stay above section_cases: objects with dynamic initialisation are built in
// order of definition within a file, and the table copies from them. Each is exactly 25
// characters, which the white and black fields hold uncut.
const std::string a25(25, 'A');
const std::string b25(25, 'B');
// 30 characters, longer than the four text fields it is stored in, which keep 20 (event, site) or
// 25 (white, black).
const std::string x30 = "abcdefghijklmnopqrstuvwxyz0123";

// The derived texts follow a few rules. The tournament is the event, or the site when the event is
// empty. The source text is the tournament plus the round in brackets unless the round is 0, so a
// lone round 3 gives " (3)". The players' text is cut to 46 characters: 25 of White, 3 for " - "
// and 18 of Black. Numbers may be hexadecimal after "$": $7C8 is 7*256 + 12*16 + 8 = 1992. A date
// needs a stop after its year, so "1992" alone stores nothing.
const SectionCase section_cases[] = {
    // Names in any case, found as pieces of the table.
    {"NameInLowerCase", "[event \"Open\"]\n", Tags().event("Open").tournament("Open").source_text("Open")},
    {"NameInUpperCase", "[EVENT \"Open\"]\n", Tags().event("Open").tournament("Open").source_text("Open")},
    {"NameInMixedCase", "[eVeNt \"Open\"]\n", Tags().event("Open").tournament("Open").source_text("Open")},
    {"EloAloneFillsWhiteElo", "[Elo \"2500\"]\n", Tags().white_elo(2500)},
    {"PieceOfSiteFillsSite", "[Ite \"Town\"]\n", Tags().site("Town").tournament("Town").source_text("Town")},
    {"PieceOfResultFillsResult", "[sult \"1-0\"]\n", Tags().result("1-0")},
    {"TitleAloneStoresNothing", "[Title \"GM\"]\n", {}},
    {"TitleBlackStoresNothing", "[TitleBlack \"GM\"]\n", {}},
    {"TitleTagsStoreNothing", "[WhiteTitle \"GM\"]\n[BlackTitle \"IM\"]\n", {}},
    {"TagsOutsideTheTablePassedOver",
     "[EventDate \"1992.01.01\"]\n[ECO \"B90\"]\n[Annotator \"Me\"]\n[PlyCount \"40\"]\n[WhiteFideId \"7\"]\n", {}},
    {"BothElos", "[WhiteElo \"2700\"]\n[BlackElo \"2650\"]\n", Tags().white_elo(2700).black_elo(2650)},
    // Date.
    {"DateUsualForm", "[Date \"1992.01.01\"]\n", Tags().year(1992)},
    {"DateWithUnknownMonthAndDay", "[Date \"1992.??.??\"]\n", Tags().year(1992)},
    {"DateUnknown", "[Date \"????.??.??\"]\n", {}},
    {"DateYearAlone", "[Date \"1992\"]\n", {}},
    {"DateTwoDigitYear", "[Date \"92.01.01\"]\n", Tags().year(92)},
    {"DateLeadingBlank", "[Date \" 1992.01.01\"]\n", Tags().year(1992)},
    {"DateBlankBeforeStop", "[Date \"1992 .01.01\"]\n", {}},
    {"DateInHexadecimal", "[Date \"$7C8.01.01\"]\n", Tags().year(1992)},
    // Round and source_text.
    {"RoundNumber", "[Event \"Open\"]\n[Round \"5\"]\n",
     Tags().event("Open").round(5).tournament("Open").source_text("Open (5)")},
    {"RoundUnknown", "[Event \"Open\"]\n[Round \"?\"]\n", Tags().event("Open").tournament("Open").source_text("Open")},
    {"RoundDash", "[Event \"Open\"]\n[Round \"-\"]\n", Tags().event("Open").tournament("Open").source_text("Open")},
    {"RoundWithStop", "[Event \"Open\"]\n[Round \"3.1\"]\n", Tags().event("Open").tournament("Open").source_text("Open")},
    {"RoundNegative", "[Event \"Open\"]\n[Round \"-3\"]\n",
     Tags().event("Open").round(-3).tournament("Open").source_text("Open (-3)")},
    {"RoundTrailingBlank", "[Round \"5 \"]\n", {}},
    {"RoundWithoutTournament", "[Round \"3\"]\n", Tags().round(3).source_text(" (3)")},
    {"InvalidNumberKeepsEarlierOne", "[Round \"3\"]\n[Round \"x\"]\n", Tags().round(3).source_text(" (3)")},
    // Result.
    {"ResultWhiteWins", "[Result \"1-0\"]\n", Tags().result("1-0")},
    {"ResultBlackWins", "[Result \"0-1\"]\n", Tags().result("0-1")},
    {"ResultDraw", "[Result \"1/2-1/2\"]\n", Tags().result("1/2")},
    {"ResultUnknown", "[Result \"*\"]\n", Tags().result(" L ")},
    {"ResultQuestionMark", "[Result \"?\"]\n", Tags().result(" L ")},
    {"ResultWithQuestionMarkEmptied", "[Result \"1-0?\"]\n", Tags().result(" L ")},
    {"ResultFirstMatchingMark", "[Result \"0-1 1-0\"]\n", Tags().result("1-0")},
    {"ResultEmptyValue", "[Result \"\"]\n", Tags().result(" L ")},
    {"NoResultTag", "[Event \"E\"]\n", Tags().event("E").tournament("E").source_text("E")},
    // Tournament.
    {"UnknownEventGivesSite", "[Event \"?\"]\n[Site \"Town\"]\n", Tags().site("Town").tournament("Town").source_text("Town")},
    {"EventBeforeSite", "[Site \"Town\"]\n[Event \"Cup\"]\n",
     Tags().event("Cup").site("Town").tournament("Cup").source_text("Cup")},
    {"LaterQuestionMarkEmptiesEvent", "[Event \"A\"]\n[Event \"B?\"]\n", {}},
    {"EventGivenTwiceKeepsTheLast", "[Event \"A\"]\n[Event \"B\"]\n", Tags().event("B").tournament("B").source_text("B")},
    // Players.
    {"WhiteAndBlack", "[White \"A\"]\n[Black \"B\"]\n", Tags().white("A").black("B").players("A - B")},
    {"WhiteAlone", "[White \"A\"]\n", Tags().white("A").players("A")},
    {"BlackAlone", "[Black \"B\"]\n", Tags().black("B").players(" - B")},
    {"PlayersCutTo46", "[White \"" + a25 + "\"]\n[Black \"" + b25 + "\"]\n",
     Tags().white(a25).black(b25).players(a25 + " - " + b25.substr(0, 18))},
    {"LongValuesCutToTheirFields",
     "[Event \"" + x30 + "\"]\n[Site \"" + x30 + "\"]\n[White \"" + x30 + "\"]\n[Black \"" + x30 + "\"]\n[Round \"12345\"]\n",
     Tags().event(x30.substr(0, 20)).site(x30.substr(0, 20)).white(x30.substr(0, 25)).black(x30.substr(0, 25)).round(12345).tournament(x30.substr(0, 20)).players(x30.substr(0, 25) + " - " + x30.substr(0, 18)).source_text(x30.substr(0, 20) + " (12345)")},
    {"ValueBytesKeptAsTheyAre", "[White \"M\xfcller\"]\n", Tags().white("M\xfcller").players("M\xfcller")},
    // Elo.
    {"EloWithQuestionMark", "[WhiteElo \"2500?\"]\n", {}},
    {"EloEmpty", "[WhiteElo \"\"]\n", {}},
    {"EloHexadecimal", "[WhiteElo \"$100\"]\n", Tags().white_elo(256)},
    {"EloKeepsLow16Bits", "[BlackElo \"70000\"]\n", Tags().black_elo(4464)},
    {"EloLargest32Bit", "[BlackElo \"2147483647\"]\n", Tags().black_elo(-1)},
    {"EloBeyond32Bit", "[BlackElo \"2147483648\"]\n", {}},
    // Malformed lines.
    {"EscapedQuoteEndsTheValue", "[Event \"The \\\"Big\\\" One\"]\n",
     Tags().event("The \\").tournament("The \\").source_text("The \\")},
    {"NoBlankBeforeValuePassedOver", "[Event \"E\"]\n[Site\"Town\"]\n[Round \"2\"]\n",
     Tags().event("E").round(2).tournament("E").source_text("E (2)")},
    {"LineWithoutCloseBracketPassedOver", "[Event \"E\"]\n[Site \"S\"\n[Round \"4\"]\n",
     Tags().event("E").round(4).tournament("E").source_text("E (4)")},
    {"ValueWithoutQuotesIsEmpty", "[Site \"S\"]\n[Site Town]\n", {}},
    {"BlanksInsideBrackets", "[ Event \"x\" ]\n", Tags().event("x").tournament("x").source_text("x")},
    {"OnlyFirstOfTwoPairsOnALine", "[White \"A\"] [Black \"B\"]\n", Tags().white("A").players("A")},
    {"MovetextAfterPairOnSameLineLost", "[White \"A\"] 1. e4 e5\n2. Nf3\n", Tags().white("A").players("A"), "2. Nf3"},
    {"StrayTextBeforeFirstTagLine", "garbage\n1. e4 e5 *\n\n[Event \"x\"]\n", Tags().event("x").tournament("x").source_text("x")},
    {"TwoSectionsBackToBackAreOne", "[Event \"A\"]\n[White \"W1\"]\n\n[Event \"B\"]\n[Black \"B2\"]\n\n1. e4 *\n",
     Tags().event("B").white("W1").black("B2").tournament("B").players("W1 - B2").source_text("B"),
     "1. e4 *"},
    {"StandardFenChangesNoField", "[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\"]\n", {}},
    // The end of the input and the line that ends the section.
    {"NoTagLine", "1. e4 e5\n2. Nf3 *\n", {}},
    {"LastTagLineWithoutLineBreakStored", "[Event \"x\"]\n[Site \"y\"]",
     Tags().event("x").site("y").tournament("x").source_text("x")},
    {"PendingLineTrimmed", "[Event \"x\"]\n\n\n  1. e4 e5  \n", Tags().event("x").tournament("x").source_text("x"),
     "1. e4 e5"},
    {"OpeningCommentRemoved", "[Event \"x\"]\n{Sharp line} 1. e4\n", Tags().event("x").tournament("x").source_text("x"),
     "1. e4"},
    {"OpeningEvalCommentRemoved", "[Event \"x\"]\n{ [%eval 0.3] } 1. e4\n",
     Tags().event("x").tournament("x").source_text("x"), "1. e4"},
    {"LinesOfOnlyCommentsPassedOver", "[Event \"x\"]\n{ comment only }\n; note\n(1. d4)\n1. e4\n",
     Tags().event("x").tournament("x").source_text("x"), "1. e4"},
    {"CommentOverLinesBeforeMovetext", "[Event \"x\"]\n{ open\n still\n} 1. d4\n",
     Tags().event("x").tournament("x").source_text("x"), "1. d4"},
    {"VariationLeftOpenOnFirstLine", "[Event \"x\"]\n1. e4 (1. d4\n", Tags().event("x").tournament("x").source_text("x"),
     "1. e4", false, false, 1},
    {"TabsInFirstLine", "[Event \"x\"]\n\t1.\te4\t\n", Tags().event("x").tournament("x").source_text("x"), "1. e4"},
    {"SectionWithoutMovetext", "[Event \"x\"]\n", Tags().event("x").tournament("x").source_text("x")},
    {"CommentNeverClosed", "[Event \"x\"]\n{ never closed\n1. e4\n", Tags().event("x").tournament("x").source_text("x"),
     "", false, true},
    {"WholePairClosesCommentAfterTags", "[Event \"x\"]\n{ open\n[Site \"y\"]\n1. e4\n",
     Tags().event("x").site("y").tournament("x").source_text("x"), "1. e4"},
    {"BracketLedLineIsTagLine", "[Event \"x\"]\n[%evp 1,2]\n1. e4\n", Tags().event("x").tournament("x").source_text("x"),
     "1. e4"},
    {"IndentedTagLine", "[Event \"x\"]\n  [Site \"y\"]\n1. e4", Tags().event("x").site("y").tournament("x").source_text("x"),
     "1. e4"},
    {"FirstLineWithBracketKept", "[Event \"x\"]\n1. e4 [%clk 0:01:00]\n", Tags().event("x").tournament("x").source_text("x"),
     "1. e4 [%clk 0:01:00]"},
    {"EarlierCommentClosedByWholePair", "1. e4 } e5\n[Event \"x\"] 1. e4\n[Event \"y\"]\n[Site \"s\"]\n1. d4\n",
     Tags().event("y").site("s").tournament("y").source_text("y"), "1. d4", true},
};

// The parameter comes in through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test beside the one PgnFixture already supplies.
class TagSectionRead : public PgnFixture, public ::testing::WithParamInterface<SectionCase> {};

// Runs a whole section through the reader and then checks the record, the handed-on line and the
// comment and variation state. The checks are EXPECTs, so one wrong value does not hide the
// others.
TEST_P(TagSectionRead, StoresTheTagsAndHandsOnTheFirstMovetextLine) {
    const SectionCase& c = GetParam();
    // A leftover line shows that the call replaces or empties pending_line: cases that expect an
    // empty text would otherwise find this one.
    state.pending_line = "left from an earlier game";
    // A comment may still be open from text before the section. The last case starts so and
    // expects the tag pairs to be read all the same.
    state.in_comment = c.in_comment_before;
    open_text(c.bytes);
    state.reader_mode = ReaderMode::tag_mode;
    read_tag_section(state, reader, game());
    EXPECT_EQ(tags_of(game()), c.tags);
    EXPECT_EQ(state.pending_line, c.pending);
    // The end is reported exactly when no movetext line was found. A last line without a line
    // break, as in IndentedTagLine, is still handed on with at_end false; the end shows only at a
    // later read.
    EXPECT_EQ(reader.at_end, c.pending.empty());
    EXPECT_EQ(state.in_comment, c.in_comment_after);
    EXPECT_EQ(state.variation_depth, c.depth_after);
}

// The generator replaces the default numbering with the case names, so a single case can be picked
// by a test filter.
INSTANTIATE_TEST_SUITE_P(TagSection, TagSectionRead, ::testing::ValuesIn(section_cases),
                         [](const ::testing::TestParamInfo<SectionCase>& p) { return std::string(p.param.name); });

struct IndexCase {
    const char* name;
    int index;
};

// A name is looked up as a piece of one long text, and the entry where its first occurrence starts
// gives the index. The cases fit entries padded to ten characters: WHITETITLE fills its column, so
// "EB" and "TITLEBLACK" run on into BLACKTITLE and give 8, while WHITEELO has two blanks after it
// and "ELO  B" gives 10. EVENTDATE is 0 because blanks part EVENT from what follows. "Event" is 0
// because the lookup itself expects upper case; the tag line's name is folded before it gets here.
const IndexCase index_cases[] = {
    {"EVENT", 1},     {"SITE", 2},       {"DATE", 3},   {"ROUND", 4},      {"WHITE", 5},     {"BLACK", 6},
    {"RESULT", 7},    {"WHITETITLE", 8}, {"BLACKTITLE", 9}, {"WHITEELO", 10}, {"BLACKELO", 11}, {"ELO", 10},
    {"TITLE", 8},     {"TITLEBLACK", 8}, {"ITE", 2},    {"D", 3},          {"LACK", 6},      {"EB", 8},
    {"EVENTDATE", 0}, {"ECO", 0},        {"FEN", 0},    {"Event", 0},      {"", 0},          {"ELO  B", 10},
};

TEST(TagSectionTagIndex, FirstOccurrenceInTheTableDecides) {
    for (const IndexCase& c : index_cases) EXPECT_EQ(tag_index(c.name), c.index) << c.name;
}

struct NumberCase {
    const char* text;
    // No value is not the same as 0: "-2147483648" is a valid number whose low 16 bits are 0,
    // whereas "?" is no number and leaves the earlier field value alone.
    std::optional<std::int16_t> value;
};

// The value must fit in 32 signed bits and then keeps its low 16, read as signed: 70000 - 65536 =
// 4464, 32768 becomes -32768, and 2147483647 ends in sixteen one bits, so -1. One past either
// 32-bit limit is refused. Leading blanks, then one sign, then "$" are accepted in that order
// only, hence "-$10" is -16 but "$-10" is nothing. A character left over after the digits, even a
// blank, refuses the whole text.
const NumberCase number_cases[] = {
    {"5", 5},
    {"2500", 2500},
    {"   7", 7},
    {"+5", 5},
    {"-5", -5},
    {"007", 7},
    {"$1F", 31},
    {"$ff", 255},
    {"-$10", -16},
    {"32767", 32767},
    {"32768", -32768},
    {"65535", -1},
    {"70000", 4464},
    {"2147483647", -1},
    {"-2147483648", 0},
    {"$7FFFFFFF", -1},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"", std::nullopt},
    {" ", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"$", std::nullopt},
    {"5 ", std::nullopt},
    {"1 2", std::nullopt},
    {"12a", std::nullopt},
    {"+-5", std::nullopt},
    {"- 5", std::nullopt},
    {"$-10", std::nullopt},
    {"0x10", std::nullopt},
    {"$g", std::nullopt},
    {"3.1", std::nullopt},
    {"?", std::nullopt},
    {"2500?", std::nullopt},
};

// The quotes in the message make texts of blanks readable.
TEST(TagSectionNumber, ReadsWholeValueIn32BitsAndKeepsLow16) {
    for (const NumberCase& c : number_cases) EXPECT_EQ(read_tag_number(c.text), c.value) << '\'' << c.text << '\'';
}

struct FirstLineCase {
    const char* line;
    bool first_tag_line;
};

// The test looks only at the order of three marks: a "[" before the first quote and a "]" after
// it. One quote is enough, text around the pair does no harm, and no blank is needed before the
// value. This is looser than storing a pair: [Site"Town"] passes here in form, yet the section
// cases expect such a line to store nothing.
const FirstLineCase first_line_cases[] = {
    {"[Event \"x\"]", true},  {"x [a \"b\"] y", true}, {"[ \" ]", true},      {"[Event\"x\"]", true},
    {"[Event x]", false},     {"[Event \"x\"", false}, {"\"x\" [Event]", false}, {"] [ \"", false},
    {"[Event] \"x\"", false}, {"Event \"x\"]", false}, {"", false},
};

TEST(TagSectionFirstTagLine, NeedsBracketBeforeFirstQuoteAndCloseAfterIt) {
    for (const FirstLineCase& c : first_line_cases) EXPECT_EQ(is_first_tag_line(c.line), c.first_tag_line) << c.line;
}

using TagSection = PgnFixture;

// FEN is not among the names tag_index knows, so its only effect is the foreign_start flag. The
// start position with White to move is not foreign, even when the castling and later fields are
// missing; the same board with Black to move is.
TEST_F(TagSection, FenTagMarksAForeignStartOnly) {
    struct {
        const char* line;
        bool foreign;
    } const cases[] = {
        {"[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\"]", false},
        {"[fen \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w\"]", false},
        {"[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\"]", true},
        {"[Fen \"8/8/8/8/8/8/8/K6k w - - 0 1\"]", true},
        {"[FEN \"\"]", true},
        {"[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1\"]", true},
        {"[SetUp \"1\"]", false},
    };
    for (const auto& c : cases) {
        GameRecord& g = game();
        // Needed on each pass, since the record is shared: the flag set by one case could
        // otherwise still stand when the SetUp case expects it false.
        reset_game(g);
        // Called directly, without the reader, so the line must already be a single complete tag
        // line.
        handle_tag_line(c.line, g);
        EXPECT_EQ(g.foreign_start, c.foreign) << c.line;
        // Equality with a default Tags shows that the FEN and SetUp lines wrote none of the tag
        // fields.
        EXPECT_EQ(tags_of(g), Tags{}) << c.line;
    }
}

// Fills the record by hand and calls build_derived_texts alone, to show that the texts depend on
// the values at the time of the call. After changing a value, the build must be called again.
TEST_F(TagSection, DerivedTextsFollowTheStoredValues) {
    GameRecord& g = game();
    g.event.assign("Cup");
    g.site.assign("Town");
    g.white.assign("A");
    g.round = 7;
    build_derived_texts(g);
    EXPECT_EQ(g.tournament, "Cup");
    EXPECT_EQ(g.players, "A");
    EXPECT_EQ(g.source_text, "Cup (7)");
    // A second build starts from the values again, not from the old texts.
    g.event.clear();
    // With the event now empty the tournament must fall back to the site, and the added Black
    // turns "A" into "A - B".
    g.black.assign("B");
    // Round 0 counts as no round, so " (7)" must vanish from the source text.
    g.round = 0;
    build_derived_texts(g);
    EXPECT_EQ(g.tournament, "Town");
    EXPECT_EQ(g.players, "A - B");
    EXPECT_EQ(g.source_text, "Town");
    // With event and site both empty and the round still 0, nothing is left to build from, so the
    // earlier "Town" must be gone from both texts.
    g.site.clear();
    build_derived_texts(g);
    EXPECT_EQ(g.tournament, "");
    EXPECT_EQ(g.source_text, "");
}

}  // namespace
}  // namespace vortak::test
