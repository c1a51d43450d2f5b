// The movetext parser and the per-game reading: tokens, result marks, the
// move tokens kept and played, the ways a movetext ends, the limits, and
// games that follow each other in one source.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pgn/game_record.h"
#include "pgn/movetext.h"
#include "pgn/pgn_fixture.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"

namespace vortak::test {
namespace {

// Cases that expect moves put these two tag pairs in front of their movetext: a source that holds
// movetext alone gives a game of no plies, as MovetextWithoutTags shows. This string and
// standard_fen have to stand above game_cases, because objects at namespace scope in one file are
// constructed from top to bottom and the table is built by joining them.
const std::string tags = "[Event \"E\"]\n[White \"W\"]\n\n";
const std::string standard_fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The mark may stand at any place in the token, so "Qh7#1-0" and "(0-1)" count. The draw is
// recognised by "1/2" alone, which is why "1/2-1/2" needs no rule of its own: its first three
// characters are enough. "0-0" and "0-0-0" hold no "0-1" and no "1-0", so castling written with
// zeros does not end a game.
TEST(MovetextIsResult, FindsTheFourMarksAnywhere) {
    struct {
        const char* text;
        bool result;
    } const cases[] = {
        {"1-0", true},   {"0-1", true},  {"1/2", true},     {"*", true},    {"1/2-1/2", true}, {"Qh7#1-0", true},
        {"e4*", true},   {"(0-1)", true}, {"e4", false},    {"10", false},  {"1-", false},     {"0-0", false},
        {"0-0-0", false}, {"1/", false}, {"O-O", false},    {"$1", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_result(c.text), c.result) << c.text;
}

// A token passes on its first character alone, a lower-case file letter or one of the capitals in
// the table; "a" and "P" pass though neither is a move. Zeros are refused here, yet the game cases
// play "0-0" as O-O, so castling with zeros has to be dealt with apart from this test.
TEST(MovetextIsMoveToken, FirstCharacterDecides) {
    struct {
        const char* text;
        bool move;
    } const cases[] = {
        {"e4", true},   {"Nf3", true},  {"O-O", true},  {"P", true},   {"Kb1", true}, {"Bxc4+", true}, {"h8=Q", true},
        {"a", true},    {"Q", true},    {"R", true},    {"0-0", false}, {"o-o", false}, {"i4", false}, {"n", false},
        {"x", false},   {"1", false},   {"12", false},  {"", false},   {"$1", false}, {"!", false},   {"\te4", false},
        {"+-", false},  {"p", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_move_token(c.text), c.move) << c.text;
}

using Movetext = PgnFixture;

// A full stop or comma ends the token and is used up with it, and a second one straight after it
// gives an empty token: "12...Nf6" yields "12" at the first stop, then "" for each of the other
// two, then "Nf6". A stop that is the last character of the line stays on its token, so "e4." is
// kept whole and "e.p." gives "e" and "p.". Blanks in a row give no empty tokens.
TEST_F(Movetext, TakeTokenCutsAtBlankFullStopAndComma) {
    struct {
        const char* line;
        std::vector<std::string> tokens;
    } const cases[] = {
        {"1. e4 e5", {"1", "e4", "e5"}},
        {"1.e4 e5 2.Nf3", {"1", "e4", "e5", "2", "Nf3"}},
        {"12...Nf6", {"12", "", "", "Nf6"}},
        {"12... Nf6", {"12", "", "", "Nf6"}},
        {"e4.", {"e4."}},
        {"e4 e5.", {"e4", "e5."}},
        {"a,b c", {"a", "b", "c"}},
        {"e4   e5", {"e4", "e5"}},
        {". e4", {"", "e4"}},
        {"Nf3+ $1 !?", {"Nf3+", "$1", "!?"}},
        {"e.p.", {"e", "p."}},
    };
    open_text("");
    for (const auto& c : cases) {
        MovetextLine line;
        line.assign(c.line);
        std::vector<std::string> tokens;
        for (int guard = 0; guard < 20 && !line.empty(); ++guard) {
            // Looking must leave the token in place, so the take that follows has to return the
            // same text. Both results are copied into strings of their own before the line changes
            // again.
            const std::string look(first_token(state, reader, line));
            const std::string taken(take_token(state, reader, line));
            EXPECT_EQ(look, taken) << c.line;
            tokens.emplace_back(taken);
        }
        EXPECT_EQ(tokens, c.tokens) << c.line;
    }
}

// Trace: the assigned line is all blanks, so first_token reads on past an empty line, a line that
// the filter leaves empty because it is only a comment, and another empty line, and stops at "  e4
// e5  ", which is held without its outer blanks. After both tokens are taken the next look finds
// no line left, returns an empty token and leaves at_end set.
TEST_F(Movetext, FirstTokenReadsFurtherLinesWhenEmpty) {
    open_text("\n{only a comment}\n\n  e4 e5  \n");
    state.reader_mode = ReaderMode::movetext_mode;
    MovetextLine line;
    line.assign("   ");
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(first_token(state, reader, line), "e4");
    EXPECT_EQ(line.view(), "e4 e5");
    EXPECT_EQ(take_token(state, reader, line), "e4");
    EXPECT_EQ(take_token(state, reader, line), "e5");
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(first_token(state, reader, line), "");
    EXPECT_TRUE(reader.at_end);
}

TEST_F(Movetext, FirstTokenOfLastLineWithoutLineBreak) {
    open_text("e4");
    state.reader_mode = ReaderMode::movetext_mode;
    MovetextLine line;
    EXPECT_EQ(first_token(state, reader, line), "e4");
    // The last line is handed over although no line break ends it. at_end stays false until a
    // later read finds nothing, so a caller can use the token before it sees the end.
    EXPECT_FALSE(reader.at_end);
}

// One game read from the start of a source.
struct GameCase {
    const char* name;
    std::string bytes;
    bool failed;
    int plies;
    std::string moves;  // slots 1 to plies
    std::string console = "";
};

void PrintTo(const GameCase& c, std::ostream* os) { *os << c.name; }

// Some results need a trace. "Nf3xxxxxe5" is cut to "Nf3xxxxx", which still plays Ng1f3. In
// LowerCaseCastlingDropped "o-o" is no move token, so "Nf6" is tried for White, whose knights
// cannot reach f6, and the game stops at 6 plies. "e.p." leaves the token "e", which passes as a
// move and fails. A token that holds a result ends the game before it is played, so "Qxf7#1-0"
// adds no ply. A "[" outside comments and variations ends the movetext before any move of its line
// counts.
const GameCase game_cases[] = {
    {"MovesOverTwoLines", tags + "1. e4 e5 2. Nf3 Nc6\n3. Bb5 a6 1-0\n", false, 6, "Pe2e4 Pe7e5 Ng1f3 Nb8c6 Bf1b5 Pa7a6"},
    {"NoBlankAfterMoveNumber", tags + "1.e4 e5 2.Nf3 *\n", false, 3, "Pe2e4 Pe7e5 Ng1f3"},
    {"BlackMoveNumbers", tags + "1. d4 1... Nf6 2. c4 2...e6 *\n", false, 4, "Pd2d4 Ng8f6 Pc2c4 Pe7e6"},
    {"KingSideCastlingWithZeros", tags + "1. e4 e5 2. Nf3 Nf6 3. Bc4 Bc5 4. 0-0 0-0 *\n", false, 8,
     "Pe2e4 Pe7e5 Ng1f3 Ng8f6 Bf1c4 Bf8c5 O-O O-O"},
    {"QueenSideCastlingWithZeros", tags + "1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7 5. 0-0-0 0-0-0 *\n", false, 10,
     "Pd2d4 Pd7d5 Nb1c3 Nb8c6 Bc1f4 Bc8f5 Qd1d2 Qd8d7 O-O-O O-O-O"},
    {"LowerCaseCastlingDropped", tags + "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. o-o Nf6 *\n", true, 6,
     "Pe2e4 Pe7e5 Ng1f3 Nb8c6 Bf1c4 Bf8c5", "  Illegal Move!!\n"},
    {"AnnotationsDropped", tags + "1. e4! $1 e5 ?? 2. Nf3+? !? +- Nc6 $14 3. *\n", false, 4, "Pe2e4 Pe7e5 Ng1f3 Nb8c6"},
    {"TokenCutToEightCharacters", tags + "1. Nf3xxxxxe5 *\n", false, 1, "Ng1f3"},
    {"EnPassantMarkFailsTheGame", tags + "1. e4 Nf6 2. e5 d5 3. exd6 e.p. *\n", true, 5, "Pe2e4 Ng8f6 Pe4e5 Pd7d5 Pe5d6",
     "  Illegal Move!!\n"},
    {"ResultGluedToMoveEndsBeforeIt", tags + "1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7#1-0\n", false, 6,
     "Pe2e4 Pe7e5 Qd1h5 Nb8c6 Bf1c4 Ng8f6"},
    {"ResultEndsTheLine", tags + "1. e4 1/2-1/2 e5\n", false, 1, "Pe2e4"},
    {"OnlyResult", tags + "*\n", false, 0, ""},
    {"UnresolvedMoveStopsTheGame", tags + "1. e4 e5 2. Ke3 Qh4 3. Kf3 *\n", true, 2, "Pe2e4 Pe7e5", "  Illegal Move!!\n"},
    {"BoardRefusesTheMove", tags + "1. Ne3f5 e5 *\n", true, 0, "", "  move: 0.NE3F5 illegal!!\n"},
    {"LichessClockComments",
     tags + "1. e4 { [%clk 0:03:00] } 1... e5 { [%clk 0:03:00] } 2. Nf3 { [%clk 0:02:59] } 1-0\n", false, 3,
     "Pe2e4 Pe7e5 Ng1f3"},
    {"LichessLinesOpeningWithComments",
     tags + "{ [%eval 0.17] } 1. e4 { [%eval 0.2] [%clk 0:03:00] }\n1... c5 { [%clk 0:03:00] }\n{ [%clk 0:02:58] } 2. Nf3 0-1\n",
     false, 3, "Pe2e4 Pc7c5 Ng1f3"},
    {"OpeningCommentWithoutFileLetters", tags + "{Sharp line} 1. e4 *\n", false, 1, "Pe2e4"},
    {"OpeningCommentWithFileLetters", tags + "{A good line} 1. e4 *\n", false, 1, "Pe2e4"},
    {"OpeningVariation", tags + "(1. d4 d5) 1. e4 *\n", false, 1, "Pe2e4"},
    {"VariationsAndCommentsAcrossLines", tags + "1. e4 (1. d4 d5\n2. c4) e5 ; or c5\n{ long\nnote } 2. Nf3 *\n", false, 3,
     "Pe2e4 Pe7e5 Ng1f3"},
    {"ParenthesisInsideComment", tags + "1. e4 {a (b} e5 *\n", false, 2, "Pe2e4 Pe7e5"},
    {"StrayCloseParenthesis", tags + "1. e4 ) e5 2. Nf3 *\n", false, 3, "Pe2e4 Pe7e5 Ng1f3"},
    {"BracketLineInsideVariationFiltered", tags + "1. e4 (1. d4\n[%clk 0:01:00] d5) e5 *\n", false, 2, "Pe2e4 Pe7e5"},
    {"BracketInMovetextLineEndsMovetext", tags + "1. e4 e5\n2. Nf3 [x] Nc6\n3. Bb5 *\n", false, 2, "Pe2e4 Pe7e5"},
    {"BracketInFirstMovetextLine", tags + "1. e4 [x] e5\n2. Nf3 *\n", false, 0, ""},
    {"TabsAreSeparators", tags + "1.\te4\te5\t2.\tNf3\t*\n", false, 3, "Pe2e4 Pe7e5 Ng1f3"},
    {"CarriageReturnLineEnds", "[Event \"E\"]\r\r1. e4\re5 *\r", false, 2, "Pe2e4 Pe7e5"},
    {"ByteOrderMark", "\xEF\xBB\xBF" + tags + "1. e4 *\n", false, 1, "Pe2e4"},
    {"LastLineWithoutLineBreakKeepsItsMoves", tags + "1. e4 e5\n2. Nf3", false, 3, "Pe2e4 Pe7e5 Ng1f3"},
    {"OnlyMovetextLineWithoutLineBreak", tags + "1. e4", false, 1, "Pe2e4"},
    {"StandardFen", "[Event \"E\"]\n[FEN \"" + standard_fen + "\"]\n\n1. e4 e5 *\n", false, 2, "Pe2e4 Pe7e5"},
    {"OtherFenFailsWithoutMoves", "[Event \"E\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n\n1. Kb2 Kg2 *\n", true, 0, ""},
    {"OtherFenWritesNoConsoleLine", "[Event \"E\"]\n[fen \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n\n1. Kb3 Qxh8 *\n", true, 0, ""},
    {"OtherFenWithoutMoves", "[Event \"E\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n\n*\n", true, 0, ""},
    {"VariationOpenAtTheEnd", tags + "1. e4 (1. d4", false, 1, "Pe2e4"},
    {"TagSectionWithoutMovetext", "[Event \"E\"]\n[Site \"S\"]\n", false, 0, ""},
    {"MovetextWithoutTags", "1. e4 e5 *\n", false, 0, ""},
};

class MovetextGame : public PgnFixture, public ::testing::WithParamInterface<GameCase> {};

TEST_P(MovetextGame, ReadsAndPlaysTheMoveTokens) {
    const GameCase& c = GetParam();
    open_text(c.bytes);
    const std::string console = console_output_of([&] { read_game(state, reader, game()); });
    EXPECT_EQ(game().failed, c.failed);
    EXPECT_EQ(game().plies, c.plies);
    EXPECT_EQ(played_moves(game()), c.moves);
    EXPECT_EQ(console, c.console);
}

INSTANTIATE_TEST_SUITE_P(Movetext, MovetextGame, ::testing::ValuesIn(game_cases),
                         [](const ::testing::TestParamInfo<GameCase>& p) { return std::string(p.param.name); });

// What the conversion loop sees of each game of a source.
struct Seen {
    // Holds the event, or the site when the game has no event: in OnlyWholeTagPairClosesTheComment
    // the event line is lost inside the comment and the second game is called "S".
    std::string tournament;
    bool failed;
    int plies;
    std::string moves;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{'" << s.tournament << "' " << (s.failed ? "failed " : "ok ") << s.plies << " '" << s.moves << "'}";
}

struct SourceCase {
    const char* name;
    std::string bytes;
    std::vector<Seen> games;  // every read_game until the input has ended
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// What read_game gives when it finds nothing but the end: an empty game that has not failed. A
// source with two finished games therefore takes three reads. LastGameWithoutLineBreak has no such
// entry, because its last game has no result, so reading its movetext already runs into the end
// and sets at_end.
const Seen end_of_input{"", false, 0, ""};

// An open comment or variation swallows lines until one is a whole tag pair: in
// OnlyWholeTagPairClosesTheComment the line [Event "B"] junk is passed over because of the word
// behind the bracket, and [Site "S"] closes the comment and opens the next game. In
// BracketLineInMovetextConsumed the line with "[x]" ends game A at two plies, and "3. Bb5 *" is
// skipped before B begins.
const SourceCase source_cases[] = {
    {"GameWithoutResultKeepsNextEvent",
     "[Event \"A\"]\n\n1. e4 e5\n\n[Event \"B\"]\n[Site \"S\"]\n\n1. d4 d5 *\n",
     {{"A", false, 2, "Pe2e4 Pe7e5"}, {"B", false, 2, "Pd2d4 Pd7d5"}, end_of_input}},
    {"TagLineRightAfterMoves", "[Event \"A\"]\n1. e4 e5\n[Event \"B\"]\n1. d4 *",
     {{"A", false, 2, "Pe2e4 Pe7e5"}, {"B", false, 1, "Pd2d4"}, end_of_input}},
    {"UnclosedBraceRecoversAtNextTagPair", "[Event \"A\"]\n\n1. e4 { unclosed\n2. Nf3 Nc6\n\n[Event \"B\"]\n\n1. d4 *\n",
     {{"A", false, 1, "Pe2e4"}, {"B", false, 1, "Pd2d4"}, end_of_input}},
    {"UnclosedBraceHidesResult", "[Event \"A\"]\n1. e4 {oops 1-0\n\n[Event \"B\"]\n1. d4 *\n",
     {{"A", false, 1, "Pe2e4"}, {"B", false, 1, "Pd2d4"}, end_of_input}},
    {"UnclosedVariationRecoversAtNextTagPair", "[Event \"A\"]\n\n1. e4 (1. d4\n\n[Event \"B\"]\n[White \"W\"]\n\n1. d4 *\n",
     {{"A", false, 1, "Pe2e4"}, {"B", false, 1, "Pd2d4"}, end_of_input}},
    {"OnlyWholeTagPairClosesTheComment", "[Event \"A\"]\n1. e4 {x\n[Event \"B\"] junk\n[Site \"S\"]\n1. d4 *\n",
     {{"A", false, 1, "Pe2e4"}, {"S", false, 1, "Pd2d4"}, end_of_input}},
    {"StrayCloseDoesNotHideLaterGames", "[Event \"A\"]\n1. e4 ) e5 *\n[Event \"B\"]\n1. d4 *\n",
     {{"A", false, 2, "Pe2e4 Pe7e5"}, {"B", false, 1, "Pd2d4"}, end_of_input}},
    {"BracketLineInMovetextConsumed", "[Event \"A\"]\n1. e4 e5\n2. Nf3 [x] Nc6\n3. Bb5 *\n[Event \"B\"]\n1. d4 *\n",
     {{"A", false, 2, "Pe2e4 Pe7e5"}, {"B", false, 1, "Pd2d4"}, end_of_input}},
    {"LastGameWithoutLineBreak", "[Event \"A\"]\n1. e4 *\n\n[Event \"B\"]\n1. d4 d5",
     {{"A", false, 1, "Pe2e4"}, {"B", false, 2, "Pd2d4 Pd7d5"}}},
    {"ForeignStartDoesNotCarryOver",
     "[Event \"A\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n\n1. Kb2 Kg2 *\n\n[Event \"B\"]\n1. e4 *\n",
     {{"A", true, 0, ""}, {"B", false, 1, "Pe2e4"}, end_of_input}},
    {"FailedGameDoesNotDisturbTheNext", "[Event \"A\"]\n1. e4 e5 2. Ke3 *\n[Event \"B\"]\n1. d4 *\n",
     {{"A", true, 2, "Pe2e4 Pe7e5"}, {"B", false, 1, "Pd2d4"}, end_of_input}},
    {"OnlyLineEnds", repeated("\n\r\n\r", 1000), {end_of_input}},
    {"EmptySource", "", {end_of_input}},
    // The comments of annotated collections: a semicolon hides the rest of
    // its line only, a comment inside a variation hides its brackets.
    {"SemicolonBeforeBraceHidesOnlyItsLine", "[Event \"A\"]\n1. e4 e5 ; see (game 2) and {notes\n2. Nf3 Nc6 3. Bb5 a6 *\n",
     {{"A", false, 6, "Pe2e4 Pe7e5 Ng1f3 Nb8c6 Bf1b5 Pa7a6"}, end_of_input}},
    {"SemicolonInCommentOfVariationHidesNoMove",
     "[Event \"A\"]\n1. e4 e5 (1... c5 {Sicilian; 2. Nf3}) 2. Nf3 Nc6\n(2... d6 {a reference (2554)\n}) 3. Bb5 *\n",
     {{"A", false, 5, "Pe2e4 Pe7e5 Ng1f3 Nb8c6 Bf1b5"}, end_of_input}},
    {"CommentLeftOpenInAVariationEndsAtTheNextTagPair",
     "[Event \"A\"]\n1. e4 (1. d4 {x) e5\n\n[Event \"B\"]\n1. d4 *\n",
     {{"A", false, 1, "Pe2e4"}, {"B", false, 1, "Pd2d4"}, end_of_input}},
};

class MovetextSource : public PgnFixture, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(MovetextSource, EveryGameOfTheSource) {
    const SourceCase& c = GetParam();
    open_text(c.bytes);
    std::vector<Seen> seen;
    console_output_of([&] {
        // One record, state and reader serve all games of the source, so anything left behind by
        // one game would show in the next. The bound of 10 stops a read_game that does not reach
        // the end, and the at_end check after the loop then reports it.
        for (int guard = 0; guard < 10 && !reader.at_end; ++guard) {
            read_game(state, reader, game());
            seen.push_back({game().tournament.str(), game().failed, game().plies, played_moves(game())});
        }
    });
    EXPECT_TRUE(reader.at_end);
    EXPECT_EQ(seen, c.games);
}

INSTANTIATE_TEST_SUITE_P(Movetext, MovetextSource, ::testing::ValuesIn(source_cases),
                         [](const ::testing::TestParamInfo<SourceCase>& p) { return std::string(p.param.name); });

// The first 400 move tokens are played; a longer movetext fails the game
// with its 400 half-moves and no word on the console.
TEST_F(Movetext, LimitOf400MoveTokens) {
    // Token 401 fails the game before it is resolved: after 400 knight moves "Qxh8" gives no
    // illegal-move line, only failed. The count runs on over line ends, 200 + 201 being 401, and
    // the second shuffle is playable because 200 is a multiple of 4, so the knights are home
    // again. A move that fails earlier keeps its own result: "Ke3" stops the game at 2 plies with
    // its message, however many tokens follow.
    struct {
        const char* name;
        std::string movetext;
        bool failed;
        int plies;
        std::string console;
    } const cases[] = {
        {"exactly 400", knight_shuffle(400) + "*\n", false, 400, ""},
        {"401", knight_shuffle(401) + "*\n", true, 400, ""},
        {"401st not resolved", knight_shuffle(400) + "Qxh8 Kxe8 *\n", true, 400, ""},
        {"over several lines", knight_shuffle(200) + "\n" + knight_shuffle(201) + "\n1-0\n", true, 400, ""},
        {"2 MB on one line", knight_shuffle(200000) + "*", true, 400, ""},
        {"failure before the limit", "1. e4 e5 2. Ke3 " + knight_shuffle(600) + "*\n", true, 2, "  Illegal Move!!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // open_text renews the reader but not the state, so the state has to be cleared here, or a
        // line pending from the last source could lead the next one.
        state = ReaderState{};
        state.pending_line.clear();
        open_text(tags + c.movetext);
        const std::string console = console_output_of([&] { read_game(state, reader, game()); });
        EXPECT_EQ(game().failed, c.failed);
        EXPECT_EQ(game().plies, c.plies);
        EXPECT_EQ(console, c.console);
    }
    // The slots of the last full game hold its moves up to slot 400.
    state = ReaderState{};
    open_text(tags + knight_shuffle(400) + "*\n");
    read_game(state, reader, game());
    // Slots count from 1, so slot 400 is the last of the 401. knight_shuffle goes round every four
    // tokens: the 399th is "Ng1", played from f3, and the 400th is "Ng8", played from f6.
    EXPECT_EQ(game().moves[1], "Ng1f3");
    EXPECT_EQ(game().moves[2], "Ng8f6");
    EXPECT_EQ(game().moves[399], "Nf3g1");
    EXPECT_EQ(game().moves[400], "Nf6g8");
    EXPECT_EQ(game().move_count, 200);
}

// The count is half the plies rounded up, and at least 1: 3 plies give 2, 81 give 41, and a game
// with none gives 1, where a record just reset holds 0.
TEST_F(Movetext, MoveCountFromPlies) {
    struct {
        int plies;
        int move_count;
    } const cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {79, 40}, {80, 40}, {81, 41}};
    for (const auto& c : cases) {
        state = ReaderState{};
        open_text(tags + knight_shuffle(c.plies) + "*\n");
        read_game(state, reader, game());
        EXPECT_FALSE(game().failed) << c.plies;
        EXPECT_EQ(game().plies, c.plies);
        EXPECT_EQ(game().move_count, c.move_count) << c.plies;
    }
}

// A "(" at the deepest level is dropped, so as many ")" as the depth can
// hold close every variation however many were opened.
TEST_F(Movetext, DeepestVariationLevelHolds) {
    // The depth stops at 32767, so of the 40000 opening brackets the last 7233 have no effect and
    // the 32767 closing ones bring it back to 0. Were the count to go on or wrap, "e5" would stay
    // hidden or the depth would not end at 0. The two runs stand on separate lines, so the depth
    // also has to last from one line to the next.
    open_text(tags + "1. e4 " + std::string(40000, '(') + "\n" + std::string(32767, ')') + " e5 *\n");
    read_game(state, reader, game());
    EXPECT_FALSE(game().failed);
    EXPECT_EQ(played_moves(game()), "Pe2e4 Pe7e5");
    EXPECT_EQ(state.variation_depth, 0);
}

TEST_F(Movetext, TwoMegabyteLineOfCommentsAndVariations) {
    // The piece is 53 characters long, so 40000 of them make 2,120,000. Brackets and the semicolon
    // inside the braces must have no effect: if the semicolon counted, it would hide the rest of
    // the line and "2. Nf3" with it.
    const std::string filler = repeated("{ a comment (with) ; marks } (1... c5 2. Nf3 {x} d6) ", 40000);
    ASSERT_GT(filler.size(), 2000000u);
    open_text(tags + "1. e4 e5 " + filler + "2. Nf3 *\n[Event \"B\"]\n1. d4 *\n");
    read_game(state, reader, game());
    EXPECT_FALSE(game().failed);
    EXPECT_EQ(played_moves(game()), "Pe2e4 Pe7e5 Ng1f3");
    read_game(state, reader, game());
    EXPECT_EQ(game().event, "B");
    EXPECT_EQ(played_moves(game()), "Pd2d4");
}

TEST_F(Movetext, LongTagValueCutToItsField) {
    open_text("[Event \"" + std::string(100000, 'x') + "\"]\n1. e4 *\n");
    read_game(state, reader, game());
    EXPECT_EQ(game().event, std::string(20, 'x'));
    EXPECT_EQ(game().plies, 1);
}

// What the format does not hold, marked per game: each case is one game
// after a first game that has all of it, so that no mark carries over.
TEST_F(Movetext, MarksWhatTheFormatDoesNotHold) {
    // Names of exactly 25 characters fill the field of a player; one more character sets
    // dropped_players. Two full names set it as well, as 25 + 3 + 25 = 53 is above the 46 of the
    // players text.
    const std::string w25(25, 'w'), b25(25, 'b');
    struct Case {
        std::string tags;
        std::string movetext;
        std::uint16_t dropped;
    } const cases[] = {
        {"[White \"W\"]\n[Black \"B\"]\n", "1. e4 e5 *", 0},
        {"[White \"W\"]\n", "1. e4 {a comment} e5 *", dropped_comment},
        {"[White \"W\"]\n", "1. e4 e5 ; to the line's end\n2. Nf3 *", dropped_comment},
        {"[White \"W\"]\n", "1. e4 {opened\nand closed} e5 *", dropped_comment},
        {"[White \"W\"]\n", "1. e4 (1. d4 d5) e5 *", dropped_variation},
        {"[White \"W\"]\n", "1. e4 ({in a variation} 1. d4) e5 *", dropped_variation | dropped_comment},
        {"[White \"W\"]\n", "1. e4 $1 e5 *", dropped_nag},
        {"[White \"W\"]\n", "1. e4! e5 *", dropped_nag},
        {"[White \"W\"]\n", "1. e4 e5?! *", dropped_nag},
        {"[White \"W\"]\n", "1. e4 !? e5 *", dropped_nag},
        {"[White \"W\"]\n", "1. e4+ e5 *", 0},
        {"[White \"W\"]\n[ECO \"C20\"]\n", "1. e4 *", dropped_tag},
        {"[White \"W\"]\n[WhiteTitle \"GM\"]\n", "1. e4 *", dropped_tag},
        {"[White \"W\"]\n[FEN \"" + std::string(standard_fen_start) + " KQkq - 0 1\"]\n", "1. e4 *", dropped_tag},
        {"[Event \"E\"]\n[Site \"S\"]\n[Date \"1990.01.01\"]\n[Round \"3\"]\n[White \"W\"]\n[Black \"B\"]\n"
         "[Result \"1-0\"]\n[WhiteElo \"2500\"]\n[BlackElo \"2400\"]\n",
         "1. e4 1-0", 0},
        {"[White \"" + w25 + "\"]\n", "1. e4 *", 0},
        {"[White \"" + w25 + "x\"]\n", "1. e4 *", dropped_players},
        {"[White \"W\"]\n[Black \"" + b25 + "x\"]\n", "1. e4 *", dropped_players},
        // 20 + 3 + 23 characters fit the 46 of the players text, 20 + 3 + 24 do not.
        {"[White \"" + std::string(20, 'w') + "\"]\n[Black \"" + std::string(23, 'b') + "\"]\n", "1. e4 *", 0},
        {"[White \"" + w25 + "\"]\n[Black \"" + b25 + "\"]\n", "1. e4 *", dropped_players},
        // The last value of a tag counts.
        {"[White \"" + w25 + "x\"]\n[White \"W\"]\n", "1. e4 *", 0},
        {"[Event \"" + std::string(21, 'e') + "\"]\n", "1. e4 *", dropped_source_text},
        {"[Event \"" + std::string(20, 'e') + "\"]\n[Round \"12345\"]\n", "1. e4 *", 0},
        {"[Site \"" + std::string(21, 's') + "\"]\n", "1. e4 *", dropped_source_text},
        // The source text is made of the event when there is one.
        {"[Event \"E\"]\n[Site \"" + std::string(21, 's') + "\"]\n", "1. e4 *", 0},
        {"[Event \"?\"]\n[Site \"" + std::string(21, 's') + "\"]\n", "1. e4 *", dropped_source_text},
    };
    const std::string everything = "[White \"" + w25 + "x\"]\n[Event \"" + std::string(21, 'e') +
                                   "\"]\n[ECO \"A00\"]\n\n1. e4! $2 {c} (1. d4) e5 *\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags + c.movetext);
        state = ReaderState{};
        open_text(everything + c.tags + "\n" + c.movetext + "\n");
        read_game(state, reader, game());
        EXPECT_EQ(game().dropped, dropped_players | dropped_source_text | dropped_tag | dropped_nag | dropped_comment |
                                      dropped_variation);
        EXPECT_EQ(game().first_line, 1u);
        read_game(state, reader, game());
        EXPECT_FALSE(game().failed);
        EXPECT_EQ(game().dropped, c.dropped);
        EXPECT_EQ(game().first_line, 7u);
    }
    // A game without a tag section has no first line.
    state = ReaderState{};
    open_text("\n\n");
    read_game(state, reader, game());
    EXPECT_EQ(game().first_line, 0u);
}

// Bytes that are no text at all end in games that are failed or empty, and
// never in a read past the source.
TEST_F(Movetext, BinaryGarbageEndsTheInput) {
    std::string garbage(300000, '\0');
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. Bits 16 to 23
    // are used below because the low bits of such a generator repeat after short periods.
    std::uint32_t seed = 12345;
    for (char& c : garbage) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>((seed >> 16) & 0xFF);
    }
    for (std::size_t i = 0; i < garbage.size(); i += 97) garbage[i] = '\0';
    open_text(garbage);
    int games = 0;
    console_output_of([&] {
        while (!reader.at_end && games < 100000) {
            read_game(state, reader, game());
            ++games;
            EXPECT_GE(game().plies, 0);
            EXPECT_LE(game().plies, MAX_PLIES);
        }
    });
    EXPECT_TRUE(reader.at_end);
    EXPECT_LT(games, 100000);
}

TEST_F(Movetext, GarbageBeforeAGameIsPassedOver) {
    std::string garbage;
    for (int i = 0; i < 5000; ++i) {
        // 37 is odd, so 256 steps in a row pass through every byte value once. The five characters
        // left out are the ones a tag pair or a line end needs, so the garbage is one line that
        // cannot pass for a tag.
        const char c = static_cast<char>(i * 37 % 256);
        if (c != '[' && c != '"' && c != ']' && c != '\n' && c != '\r') garbage += c;
    }
    open_text(garbage + "\n" + std::string(1000, '\0') + "\n[Event \"A\"]\n1. e4 e5 *\n");
    read_game(state, reader, game());
    EXPECT_EQ(game().event, "A");
    EXPECT_FALSE(game().failed);
    EXPECT_EQ(played_moves(game()), "Pe2e4 Pe7e5");
}

TEST(GameRecord, ResetClearsTheGameAndKeepsTheEncodedPart) {
    auto game = std::make_unique<GameRecord>();
    GameRecord& g = *game;
    g.plies = 5;
    g.white_elo = 1;
    g.black_elo = 2;
    g.year = 1992;
    g.round = 3;
    g.move_count = 3;
    g.plies_plus_one = 6;
    g.players_length = 9;
    g.source_length = 8;
    for (auto* text : {&g.white, &g.black}) text->assign("name");
    for (auto* text : {&g.tournament, &g.event, &g.site}) text->assign("place");
    g.players.assign("a - b");
    g.source_text.assign("place (3)");
    g.result.assign("1-0");
    g.failed = true;
    g.foreign_start = true;
    // These three are the part that reset_game must leave alone; index 10000 is the last of the
    // 10001 bytes, so both ends of the array are checked.
    g.encoded_length = 77;
    g.encoded_bytes[0] = 5;
    g.encoded_bytes[10000] = 255;

    reset_game(g);
    EXPECT_EQ(g.plies, 0);
    EXPECT_EQ(g.white_elo, 0);
    EXPECT_EQ(g.black_elo, 0);
    EXPECT_EQ(g.year, 0);
    EXPECT_EQ(g.round, 0);
    EXPECT_EQ(g.move_count, 0);
    EXPECT_EQ(g.plies_plus_one, 0);
    EXPECT_EQ(g.players_length, 0);
    EXPECT_EQ(g.source_length, 0);
    for (const auto* text : {&g.white, &g.black}) EXPECT_TRUE(text->empty());
    for (const auto* text : {&g.tournament, &g.event, &g.site}) EXPECT_TRUE(text->empty());
    EXPECT_TRUE(g.players.empty());
    EXPECT_TRUE(g.source_text.empty());
    EXPECT_TRUE(g.result.empty());
    EXPECT_FALSE(g.failed);
    EXPECT_FALSE(g.foreign_start);
    EXPECT_EQ(g.encoded_length, 77);
    EXPECT_EQ(g.encoded_bytes[0], 5);
    EXPECT_EQ(g.encoded_bytes[10000], 255);
}

TEST(GameRecord, TextsKeepTheirFirstCharacters) {
    auto game = std::make_unique<GameRecord>();
    // Thirty characters are longer than both text fields below, which keep 20 and 25 of them. The
    // result keeps three, so "1/2-1/2" becomes "1/2", and a move slot keeps ten: "Pe7e8Q+extra" is
    // cut to "Pe7e8Q+ext".
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    game->event.assign(thirty);
    game->white.assign(thirty);
    game->result.assign("1/2-1/2");
    game->moves[400].assign("Pe7e8Q+extra");
    EXPECT_EQ(game->event, thirty.substr(0, 20));
    EXPECT_EQ(game->white, thirty.substr(0, 25));
    EXPECT_EQ(game->result, "1/2");
    EXPECT_EQ(game->moves[400], "Pe7e8Q+ext");
    EXPECT_EQ(game->moves.size(), 401u);
    EXPECT_EQ(game->encoded_bytes.size(), 10001u);
}

}  // namespace
}  // namespace vortak::test
