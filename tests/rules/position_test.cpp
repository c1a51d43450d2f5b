// The replay board: set-up, may_move_to, normalize_move (with its console
// line), apply_move and make_move, the file of the latest two-square advance
// and the frozen state.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rules/board_fixture.h"
#include "rules/move_generator.h"
#include "rules/position.h"

namespace vortak {
namespace {

using board_fixture::board;
using board_fixture::ConsoleCapture;
using board_fixture::describe;
using board_fixture::played;
using board_fixture::same_position;

// A board given by its piece list, or (pieces == nullptr) the starting
// position with the listed moves played.
Position make_board(const char* pieces, const char* moves, bool white_to_move) {
    // `white_to_move` is used only with a piece list; after played moves the side to move follows
    // from the moves themselves.
    return pieces == nullptr ? played(moves) : board(pieces, white_to_move);
}

// Compares the 64 cells and nothing else. Side to move, ply count and latest move are left out, so
// a board from before a move, or one built from a bare piece list, can serve as the reference.
bool same_cells(const Position& a, const Position& b) {
    for (int f = 1; f <= 8; ++f)
        for (int r = 1; r <= 8; ++r)
            if (a.at(f, r).colour != b.at(f, r).colour || a.at(f, r).piece != b.at(f, r).piece) return false;
    return true;
}

TEST(PositionSetup, StartsTheStandardGame) {
    // Every field starts with a value the start position doesn't have: stray pieces, Black to
    // move, a last move, file 4, 77 plies and the frozen flag. A field that `setup_position`
    // forgot to reset would therefore show up.
    Position p = board("Bqd4 Wke5", false, "Pd7d5");
    p.ep_file = 4;
    p.ply_count = 77;
    p.illegal = true;
    setup_position(p);
    const Position expected =
        board("Wra1 Wnb1 Wbc1 Wqd1 Wke1 Wbf1 Wng1 Wrh1 Wpa2 Wpb2 Wpc2 Wpd2 Wpe2 Wpf2 Wpg2 Wph2 "
              "Bpa7 Bpb7 Bpc7 Bpd7 Bpe7 Bpf7 Bpg7 Bph7 Bra8 Bnb8 Bbc8 Bqd8 Bke8 Bbf8 Bng8 Brh8");
    EXPECT_TRUE(same_position(p, expected)) << describe(p);
    EXPECT_TRUE(p.white_to_move);
    EXPECT_EQ(p.ep_file, 0);
    EXPECT_EQ(p.ply_count, 0);
    EXPECT_FALSE(p.illegal);
    EXPECT_TRUE(p.last_move.empty());
}

// Files and ranks count from 1 to 8; the values 0 and 9 in the rows probe just beyond each edge.
struct MayMoveCase {
    const char* name;
    int from_file, from_rank, to_file, to_rank;
    bool expected;
};

TEST(PositionMayMoveTo, OccupiedFromCellAndOtherColourOrEmptyTarget) {
    // The target's colour is weighed against the piece on the from-cell, not against the side to
    // move. That is why Black's e7 pawn may go to e2 with White to move, and the rook on a1 may go
    // to h6 though no rook moves that way.
    const MayMoveCase cases[] = {
        {"to an empty cell", 5, 2, 5, 5, true},
        {"onto the other side", 4, 1, 4, 7, true},
        {"onto its own side", 4, 1, 4, 2, false},
        {"from an empty cell", 5, 4, 5, 5, false},
        {"a black piece while White is to move", 5, 7, 5, 2, true},
        {"no movement rule is applied", 1, 1, 8, 6, true},
        {"from-file off the board", 0, 2, 1, 3, false},
        {"to-rank off the board", 1, 2, 1, 9, false},
        {"to-file off the board", 8, 2, 9, 3, false},
        {"to-rank zero", 1, 2, 1, 0, false},
    };
    const Position start = played("");
    for (const MayMoveCase& c : cases)
        EXPECT_EQ(may_move_to(start, c.from_file, c.from_rank, c.to_file, c.to_rank), c.expected) << c.name;

    Position frozen = start;
    frozen.illegal = true;
    // From e2 to the empty e4 would be accepted on the unfrozen board, so the flag alone explains
    // the refusal.
    EXPECT_FALSE(may_move_to(frozen, 5, 2, 5, 4));
}

// A row with an empty `expected` is a refusal and must give the console line; the other rows leave
// `console` empty, and nothing may be written.
struct NormalizeCase {
    const char* pieces;  // nullptr: the starting position after `moves`
    const char* moves;
    bool white_to_move;
    const char* text;
    const char* expected;  // empty: refused
    // Stored without the line end, which the test adds. The line holds the number of plies played
    // and the text in upper case: "nb8d7" after three plies gives "  move: 3.NB8D7 illegal!!".
    // Zeros in a castling text appear there as the letter O.
    const char* console;   // the line written when refused
};

// The null test is required, since streaming a null character pointer is undefined.
void PrintTo(const NormalizeCase& c, std::ostream* os) {
    *os << "'" << c.text << "' on " << (c.pieces == nullptr ? "the start" : c.pieces) << " " << c.moves;
}

// Both kings and all four rooks stand at home with nothing between them, so a row's text and side
// to move alone decide which castling comes out.
constexpr const char* castle_board = "Wke1 Wra1 Wrh1 Bke8 Bra8 Brh8";
// Pawns of both sides stand one step from their last rank. The queen on d7 is there to show that a
// piece other than a pawn loses the letter: "Qd7d8N" becomes "Qd7d8".
constexpr const char* promotion_board = "Wpe7 Wpb7 Wpa7 Wqd7 Bpd2 Bpb2 Bph2";

class PositionNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(PositionNormalize, GivesTheLongFormOrRefuses) {
    const NormalizeCase& c = GetParam();
    Position p = make_board(c.pieces, c.moves, c.white_to_move);
    // Normalizing only rewrites the text and, on refusal, freezes the position. The copy shows
    // that cells, side to move and ply count stay as they were in both outcomes.
    const Position before = p;
    MoveString text(c.text);
    ConsoleCapture console;
    normalize_move(p, text);
    // Read straight after the call, so the string holds just what normalizing wrote.
    const std::string written = console.text();
    EXPECT_EQ(text.str(), c.expected);
    EXPECT_TRUE(same_cells(p, before)) << "normalize_move moved a piece";
    EXPECT_EQ(p.white_to_move, before.white_to_move);
    EXPECT_EQ(p.ply_count, before.ply_count);
    // The empty string doubles as the mark of a refusal, so the text must come back empty at the
    // same time as the flag is set and exactly one line is written.
    if (std::string(c.expected).empty()) {
        EXPECT_TRUE(p.illegal);
        EXPECT_EQ(written, std::string(c.console) + "\n");
    } else {
        EXPECT_FALSE(p.illegal);
        EXPECT_EQ(written, "");
    }
}

// The rows fix how little is tested here. "Pe7e5" passes with White to move, since neither the
// side nor the way a piece moves is checked, and "Bg1f3" becomes "Ng1f3" because the board's
// letter wins. For promotion, one sign may stand before the letter ("=R") or after it ("N+"),
// while "R!?" and "K" fall back to a queen.
const NormalizeCase normalize_cases[] = {
    // Castling: two 'O' castle on the king's side, any other count on the queen's.
    {castle_board, "", true, "O-O", "Ke1g1", ""},
    {castle_board, "", true, "0-0", "Ke1g1", ""},
    {castle_board, "", true, "o-o", "Ke1g1", ""},
    {castle_board, "", true, "O-O+", "Ke1g1", ""},
    {castle_board, "", true, "O-O-O", "Ke1c1", ""},
    {castle_board, "", true, "0-0-0#", "Ke1c1", ""},
    {castle_board, "", true, "O", "Ke1c1", ""},
    {castle_board, "", true, "O-O-O-O", "Ke1c1", ""},
    {castle_board, "", false, "O-O", "Ke8g8", ""},
    {castle_board, "", false, "O-O-O", "Ke8c8", ""},
    // Another piece on e1, of either side, is the one that moves.
    {"Wqe1 Wrh1 Bke8", "", true, "O-O", "Qe1g1", ""},
    {"Bre1 Wra1 Wkd3", "", true, "O-O-O", "Re1c1", ""},
    {"Wrh1 Bke8", "", true, "O-O", "", "  move: 0.O-O illegal!!"},
    {nullptr, "", true, "0-0", "", "  move: 0.O-O illegal!!"},
    // Long forms: the piece letter comes from the board, marks are dropped.
    {nullptr, "", true, "Ng1f3", "Ng1f3", ""},
    {nullptr, "", true, "ng1f3", "Ng1f3", ""},
    {nullptr, "", true, "Ng1-f3", "Ng1f3", ""},
    {nullptr, "", true, "NG1xF3+", "Ng1f3", ""},
    {nullptr, "", true, "g1f3", "Ng1f3", ""},
    {nullptr, "", true, "Bg1f3", "Ng1f3", ""},
    {nullptr, "", true, "Ng1f3Q", "Ng1f3", ""},
    {nullptr, "", true, "Pe7e5", "Pe7e5", ""},
    {nullptr, "Pe2e4 Pe7e5", true, "Ke1e2", "Ke1e2", ""},
    // Refused: no square, an empty from-cell, a piece of the mover's own colour.
    {nullptr, "", true, "e4", "", "  move: 0.E4 illegal!!"},
    {nullptr, "", true, "Nf3", "", "  move: 0.NF3 illegal!!"},
    {nullptr, "", true, "", "", "  move: 0. illegal!!"},
    {nullptr, "", true, "Pe3e4", "", "  move: 0.PE3E4 illegal!!"},
    {nullptr, "", true, "Ra1a2", "", "  move: 0.RA1A2 illegal!!"},
    {nullptr, "", true, "Ng1i3", "", "  move: 0.NG1I3 illegal!!"},
    {nullptr, "", true, "Ng1f9", "", "  move: 0.NG1F9 illegal!!"},
    {nullptr, "Pe2e4 Pe7e5", true, "Qd1d2", "", "  move: 2.QD1D2 illegal!!"},
    {nullptr, "Pe2e4 Pe7e5 Ng1f3", false, "nb8d7", "", "  move: 3.NB8D7 illegal!!"},
    // A pawn reaching the last rank: the letter after the to-square, else a queen.
    {promotion_board, "", true, "Pe7e8", "Pe7e8Q", ""},
    {promotion_board, "", true, "PE7E8N+", "Pe7e8N", ""},
    {promotion_board, "", true, "Pe7e8=R", "Pe7e8R", ""},
    {promotion_board, "", true, "pe7e8n", "Pe7e8N", ""},
    {promotion_board, "", true, "Pe7e8=B#", "Pe7e8B", ""},
    {promotion_board, "", true, "Pe7e8R!?", "Pe7e8Q", ""},
    {promotion_board, "", true, "Pe7e8K", "Pe7e8Q", ""},
    {promotion_board, "", true, "Pb7b8", "Pb7b8Q", ""},
    {promotion_board, "", true, "pb7b8", "Pb7b8Q", ""},
    {promotion_board, "", true, "Bb7b8", "Pb7b8Q", ""},
    {promotion_board, "", true, "Pa7b8", "Pa7b8Q", ""},
    {promotion_board, "", true, "Pb7b8N", "Pb7b8N", ""},
    {promotion_board, "", true, "Qd7d8N", "Qd7d8", ""},
    {promotion_board, "", false, "Pd2d1N", "Pd2d1N", ""},
    {promotion_board, "", false, "Pb2b1", "Pb2b1Q", ""},
    {promotion_board, "", false, "pb2b1r+", "Pb2b1R", ""},
    {promotion_board, "", false, "Ph2h1=b", "Ph2h1B", ""},
};

INSTANTIATE_TEST_SUITE_P(Position, PositionNormalize, ::testing::ValuesIn(normalize_cases));

// Each row plays one move on a piece-list board, either directly through `apply_move` or with the
// text completed first by `make_move`.
struct ApplyCase {
    const char* name;
    const char* pieces;
    bool white_to_move;
    // Sets the latest move before the row's own move is played; a refused row must still hold it
    // afterwards.
    const char* last_move;
    bool via_make;  // make_move instead of apply_move
    const char* move;
    const char* after;     // the board afterwards
    // May differ from `move`: "Pe7e8" through `make_move` is recorded as "Pe7e8Q", while
    // `apply_move` records "Pe7e8q" just as it was given.
    const char* recorded;  // the latest move afterwards; nullptr: refused
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name << ": " << c.move << " on " << c.pieces; }

class PositionApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(PositionApply, MovesCellsAndRecordsTheMove) {
    const ApplyCase& c = GetParam();
    Position p = board(c.pieces, c.white_to_move, c.last_move);
    const Position before = p;
    ConsoleCapture console;
    if (c.via_make)
        make_move(p, c.move);
    else
        apply_move(p, c.move);
    const std::string written = console.text();
    // Built from the pieces alone, so it serves for the cells only; side to move, ply count and
    // latest move are checked against `before` and the row.
    const Position expected = board(c.after);
    EXPECT_TRUE(same_cells(p, expected)) << describe(p);
    // A refusal may change nothing but the flag. Such a row repeats its starting board in `after`,
    // and the comparison with `before` catches a row where the two were typed differently.
    if (c.recorded == nullptr) {
        EXPECT_TRUE(p.illegal);
        EXPECT_TRUE(same_cells(p, before));
        EXPECT_EQ(p.white_to_move, before.white_to_move);
        EXPECT_EQ(p.ply_count, before.ply_count);
        EXPECT_EQ(p.last_move.view(), before.last_move.view());
        // `make_move` writes the refusal line, so silence is demanded only of the direct call.
        if (!c.via_make) {
            EXPECT_EQ(written, "") << "apply_move refuses silently";
        }
    } else {
        EXPECT_FALSE(p.illegal);
        EXPECT_EQ(written, "");
        // The turn passes to the other side whatever the colour of the piece that moved, as in the
        // row where Black's e7 pawn moves on White's turn.
        EXPECT_EQ(p.white_to_move, !before.white_to_move);
        EXPECT_EQ(p.ply_count, before.ply_count + 1);
        EXPECT_EQ(p.last_move.str(), c.recorded);
    }
}

// Side effects follow from the squares, not from full rules. A king going e1 to g1 copies h1 over
// f1, so with h1 empty a bishop on f1 disappears. A pawn stepping from e4 to an empty d5 clears
// d4, whatever stood there. In "Pe7e8NNNNNQ" the eleventh character is cut off, and the sixth, N,
// decides the promotion.
const ApplyCase apply_cases[] = {
    {"white short castling", "Wke1 Wrh1 Wra1 Bke8", true, "", false, "Ke1g1", "Wkg1 Wrf1 Wra1 Bke8", "Ke1g1"},
    {"white long castling", "Wke1 Wrh1 Wra1 Bke8", true, "", false, "Ke1c1", "Wkc1 Wrd1 Wrh1 Bke8", "Ke1c1"},
    {"black short castling", "Bke8 Brh8 Bra8 Wke1", false, "", true, "O-O", "Bkg8 Brf8 Bra8 Wke1", "Ke8g8"},
    {"black long castling", "Bke8 Brh8 Bra8 Wke1", false, "", true, "O-O-O", "Bkc8 Brd8 Brh8 Wke1", "Ke8c8"},
    {"castling text, queen on e1", "Wqe1 Wrh1 Bke8", true, "", true, "O-O", "Wqg1 Wrh1 Bke8", "Qe1g1"},
    {"castling text, black rook on e1", "Bre1 Wra1 Wkd3", true, "", true, "O-O-O", "Brc1 Wra1 Wkd3", "Re1c1"},
    {"castling text, e1 empty", "Wrh1 Bke8", true, "", true, "O-O", "Wrh1 Bke8", nullptr},
    {"corner cell moved whatever it holds", "Wke1 Wnh1", true, "", false, "Ke1g1", "Wkg1 Wnf1", "Ke1g1"},
    {"empty corner copied over f1", "Wke1 Wbf1", true, "", false, "Ke1g1", "Wkg1", "Ke1g1"},
    {"a king of either colour", "Bke1 Wrh1", true, "", false, "Ke1g1", "Bkg1 Wrf1", "Ke1g1"},
    {"two files away from e2 is no castling", "Wke2 Wrh2", true, "", false, "Ke2g2", "Wkg2 Wrh2", "Ke2g2"},
    {"white en passant", "Wpe5 Bpd5 Wke1 Bke8", true, "Pd7d5", true, "Pe5d6", "Wpd6 Wke1 Bke8", "Pe5d6"},
    {"black en passant", "Bpd4 Wpe4", false, "Pe2e4", true, "Pd4e3", "Bpe3", "Pd4e3"},
    {"diagonal step to an empty cell clears the cell beside", "Wpe4 Bnd4", true, "", false, "Pe4d5", "Wpd5",
     "Pe4d5"},
    {"ordinary pawn capture", "Wpe4 Bnd5 Bpd4", true, "", false, "Pe4d5", "Wpd5 Bpd4", "Pe4d5"},
    {"promotion letter applied", "Wpe7", true, "", false, "Pe7e8N", "Wne8", "Pe7e8N"},
    {"no letter, no promotion", "Wpe7", true, "", false, "Pe7e8", "Wpe8", "Pe7e8"},
    {"lower-case letter ignored", "Wpe7", true, "", false, "Pe7e8q", "Wpe8", "Pe7e8q"},
    {"make_move completes with a queen", "Wpe7", true, "", true, "Pe7e8", "Wqe8", "Pe7e8Q"},
    {"black promotion keeps the colour", "Bpd2", false, "", true, "Pd2d1r", "Brd1", "Pd2d1R"},
    {"the moved piece's kind is not tested", "Wra1", true, "", false, "Ra1a5Q", "Wqa5", "Ra1a5Q"},
    {"text cut to ten characters", "Wpe7", true, "", false, "Pe7e8NNNNNQ", "Wne8", "Pe7e8NNNNN"},
    {"piece letter not consulted", "Wpe2", true, "", false, "Xe2e4", "Wpe4", "Xe2e4"},
    {"square names in either case", "Wpe2", true, "", false, "PE2E4", "Wpe4", "PE2E4"},
    {"the side to move is not asked", "Wpe2 Bpe7 Wke1 Bke8", true, "", true, "Pe7e5", "Wpe2 Bpe5 Wke1 Bke8", "Pe7e5"},
    {"a king may be captured", "Wqd1 Bke2", true, "", false, "Qd1e2", "Wqe2", "Qd1e2"},
    {"onto a piece of the same colour", "Wqd1 Wpd2", true, "", false, "Qd1d2", "Wqd1 Wpd2", nullptr},
    {"too short", "Wpe2", true, "", false, "Pe2e", "Wpe2", nullptr},
    {"from an empty cell", "Wpe2", true, "", false, "Pe3e4", "Wpe2", nullptr},
    {"off the board", "Wpe2", true, "", false, "Pe2e9", "Wpe2", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Position, PositionApply, ::testing::ValuesIn(apply_cases));

TEST(PositionMakeMove, RefusalWritesTheLineWithThePlyCount) {
    // Three plies are played, so Black is to move, and the knight's target d7 holds Black's own
    // pawn.
    Position p = played("Pe2e4 Pe7e5 Ng1f3");
    ConsoleCapture console;
    make_move(p, "Nb8d7");
    // The number in the line counts plies, not full moves, and the refused move is not included in
    // it.
    EXPECT_EQ(console.text(), "  move: 3.NB8D7 illegal!!\n");
    EXPECT_TRUE(p.illegal);
    EXPECT_FALSE(p.white_to_move);
    EXPECT_EQ(p.ply_count, 3);
}

struct EpCase {
    const char* pieces;  // nullptr: the starting position
    bool white_to_move;
    const char* moves;
    // One file for each word in `moves`, 1 for the a-file to 8 for the h-file, and 0 when no
    // advance is on record.
    std::vector<int> ep_after_each;
};

TEST(PositionEpFile, FileOfTheLatestTwoSquareAdvance) {
    // A two-rank pawn step sets the file from any rank: Pd3d5 gives 4. An ordinary move clears it.
    // A king moving two files leaves it standing, whether by castling or by Kc3e3, so the 4 from
    // Pd7d5 survives O-O and goes only with Ke8e7. A rook's two-file move, Ra1c1, clears it as
    // usual.
    const EpCase cases[] = {
        {nullptr, true, "Pd2d4 Pe7e5 Ng1f3 Pc7c5 Pa2a3", {4, 5, 0, 3, 0}},
        {"Wke1 Wrh1 Bke8 Bpd7", false, "Pd7d5 O-O Ke8e7", {4, 4, 0}},
        {"Wke1 Wra1 Bke8 Bpd7 Bra8", false, "Pd7d5 O-O-O Ra8b8", {4, 4, 0}},
        {"Wkc3 Wpb2 Bkh8 Bph7", true, "Pb2b4 Ph7h5 Kc3e3 Kh8g8", {2, 8, 8, 0}},
        {"Wpd3 Wra1 Bkh8", true, "Pd3d5 Ra1c1", {4, 0}},
    };
    for (const EpCase& c : cases) {
        Position p = c.pieces == nullptr ? played("") : board(c.pieces, c.white_to_move);
        const std::vector<std::string> moves = board_fixture::words(c.moves);
        // Must be fatal: the loop reads `ep_after_each` by the index of the move, and a shorter
        // list would be read past its end.
        ASSERT_EQ(moves.size(), c.ep_after_each.size());
        for (std::size_t i = 0; i < moves.size(); ++i) {
            make_move(p, moves[i]);
            // Stops at the first refusal, because a frozen position refuses every later move and
            // the remaining checks would only repeat the failure.
            ASSERT_FALSE(p.illegal) << c.moves << " at " << moves[i];
            EXPECT_EQ(p.ep_file, c.ep_after_each[i]) << c.moves << " after " << moves[i];
        }
    }
}

TEST(PositionHistory, EnPassantStillSeenAfterFourHundredPlies) {
    Position p = board("Wpe5 Wng1 Wke1 Bpd7 Bng8 Bke8");
    // Both knights go out and come back in each round, so 100 rounds add 400 plies and leave the
    // board as it was.
    for (int i = 0; i < 100; ++i)
        for (const char* m : {"Ng1f3", "Ng8f6", "Nf3g1", "Nf6g8"}) make_move(p, m);
    // Passes the turn to Black, so that Pd7d5 is the latest move when White's pawn on e5 is asked
    // for its list. With that move the count reaches 402.
    make_move(p, "Ng1f3");
    make_move(p, "Pd7d5");
    ASSERT_FALSE(p.illegal);
    EXPECT_EQ(p.ply_count, 402);
    EXPECT_EQ(p.last_move.str(), "Pd7d5");
    EXPECT_EQ(piece_moves(p, "e5"), "Pe5-e6 d6 ");
    make_move(p, "Pe5d6");
    // The captured pawn stood on d5, beside the capturer's starting cell and not on its target d6,
    // so both cells are checked.
    EXPECT_EQ(p.at(4, 5).piece, '.');
    EXPECT_EQ(p.at(4, 6).piece, 'P');
}

TEST(PositionFrozen, EveryLaterMoveIsRefusedSilently) {
    Position p = played("Pe2e4 Pe7e5");
    {
        // The inner scope closes this capture before the next one opens, which keeps the one
        // expected line out of the later check for silence.
        ConsoleCapture console;
        make_move(p, "Ra1a2");
        EXPECT_EQ(console.text(), "  move: 2.RA1A2 illegal!!\n");
    }
    ASSERT_TRUE(p.illegal);
    // Taken after the refusal, so it already carries the flag; whatever the calls below change
    // would show against it.
    const Position frozen = p;

    ConsoleCapture console;
    MoveString text("Ng1f3");
    normalize_move(p, text);
    make_move(p, "Ng1f3");
    // "e4" names no from-square and would earn a refusal line on a live board, so the silence here
    // comes from the frozen state and not from a playable text.
    make_move(p, "e4");
    apply_move(p, "Ng1f3");
    EXPECT_EQ(console.text(), "") << "a frozen position writes nothing";
    // Normalizing on a frozen position empties the text even for a move the board could play.
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(same_position(p, frozen)) << describe(p);
    EXPECT_FALSE(may_move_to(p, 7, 1, 6, 3));
    for (int f = 1; f <= 8; ++f)
        for (int r = 1; r <= 8; ++r) EXPECT_EQ(piece_moves(p, board_fixture::square_name(f, r)), "");

    // Setting up the board again lifts the frozen state, and the next move is then accepted and
    // recorded.
    setup_position(p);
    EXPECT_FALSE(p.illegal);
    make_move(p, "Ng1f3");
    EXPECT_EQ(p.last_move.str(), "Ng1f3");
}

}  // namespace
}  // namespace vortak

namespace vortak {
namespace {

// The square sets as the cells give them.
std::string sets_disagreeing(const Position& p) {
    // Collects the name of each set that differs from the cells, so an empty result means that all
    // eight agree.
    std::string wrong;
    for (int slot = 0; slot < 6; ++slot) {
        std::uint64_t pieces = 0;
        // Bit s stands for cell s. The widening to 64 bits must come before the shift, because an
        // int can't be shifted by up to 63. Slots follow the order of "KQRBNP", and a piece set
        // covers both colours.
        for (int s = 0; s < 64; ++s) pieces |= static_cast<std::uint64_t>(p.at(s).piece == "KQRBNP"[slot]) << s;
        if (pieces != p.piece_set(slot)) wrong += std::string(" pieces ") + "KQRBNP"[slot];
    }
    for (int colour = 0; colour < 2; ++colour) {
        std::uint64_t squares = 0;
        // Set 0 holds White's squares and set 1 Black's, without regard to the kind of piece.
        for (int s = 0; s < 64; ++s) squares |= static_cast<std::uint64_t>(p.at(s).colour == "WB"[colour]) << s;
        if (squares != p.colour_set(colour)) wrong += std::string(" colour ") + "WB"[colour];
    }
    return wrong;
}

// Texts for make_move: the long forms of the listed moves (also without a
// promotion letter, in upper case, with a different piece letter), castling
// in its forms, and made-up texts.
std::vector<std::string> texts_to_play(const Position& p, board_fixture::Dice& dice) {
    std::vector<std::string> texts;
    for (int s = 0; s < 64; ++s) {
        const std::string square = board_fixture::square_name(s / 8 + 1, s % 8 + 1);
        const std::string list = piece_moves(p, square);
        // The emptiness test guards `substr(4)`, which throws on a text shorter than four
        // characters. Dropping the head leaves the entries as separate words.
        for (const std::string& entry : board_fixture::words(list.empty() ? "" : list.substr(4))) {
            if (!dice.one_in(3)) continue;
            // The three characters before the "-" are joined to the entry: "Pe7-" and "e8Q" give
            // "Pe7e8Q".
            std::string move = list.substr(0, 3) + entry;
            // Four of the six outcomes alter the text and two leave it in its long form, so both
            // the direct path and the completing path of `make_move` get work.
            switch (dice.below(6)) {
                // Five characters are the letter and two squares, so only a promotion loses
                // anything here.
                case 0: move = move.substr(0, 5); break;
                case 1:
                    // Upper case lies 32 below lower case in ASCII; digits and letters already in
                    // upper case are left alone.
                    for (char& c : move) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                    break;
                case 2: move[0] = "KQRBNP"[dice.below(6)]; break;
                case 3: move += "+!"[dice.below(2)]; break;
                default: break;
            }
            texts.push_back(move);
        }
    }
    // Offered whatever stands on the king's square, so refusals and castling by another piece
    // occur as well.
    for (const char* castling : {"O-O", "O-O-O", "0-0", "O-O+", "o-o-o"})
        if (dice.one_in(4)) texts.push_back(castling);
    static constexpr std::string_view alphabet = "KQRBNPabcdefgh12345678x=+-O";
    for (int i = 0; i < 2; ++i) {
        std::string text;
        // Lengths run from 2 to 10 characters, mostly nonsense, which exercises the refusal path
        // and its console line.
        const std::size_t length = 2 + dice.below(9);
        for (std::size_t k = 0; k < length; ++k) text += alphabet[dice.below(alphabet.size())];
        texts.push_back(text);
    }
    return texts;
}

// make_move takes a long-form text the board can play straight to the
// board; its twin is normalize_move followed by apply_move. Both run over
// the same positions and texts, each in one console capture, and leave the
// same positions (by their description) and the same console text.
TEST(PositionMakeMove, EqualsNormalizeThenApplyAndKeepsTheSets) {
    long played_moves = 0;
    int failures = 0;
    auto run = [&](bool fast, std::vector<std::size_t>& after) {
        // Created anew in each run with the same seed, so both runs draw the same texts in the
        // same order. One generator shared by the two would carry on where the first run stopped,
        // and the results could no longer be paired by index.
        board_fixture::Dice dice(31u);
        board_fixture::for_each_random_position(
            [&](const Position& p) {
                for (const std::string& text : texts_to_play(p, dice)) {
                    // Each text gets a fresh copy, since a refusal freezes the position and would
                    // make all later texts on it fail.
                    Position q = p;
                    if (fast) {
                        make_move(q, text);
                        // Adds one for each accepted text. Refused texts are still compared with
                        // the twin but don't count towards the minimum at the end.
                        played_moves += !q.illegal;
                        const std::string wrong = sets_disagreeing(q);
                        // The count rises only when a set is wrong, so at most nine failures are
                        // printed.
                        if (!wrong.empty() && ++failures < 10)
                            ADD_FAILURE() << describe(p) << " text " << text << ":" << wrong;
                    } else {
                        MoveString normal(text);
                        normalize_move(q, normal);
                        // After a refusal the position is already frozen and the text empty, so
                        // this call changes nothing and writes nothing, just as `make_move` stops
                        // after its refusal.
                        apply_move(q, normal.view());
                    }
                    // Storing a hash per text keeps the two long runs small in memory. The en
                    // passant file and ply count are joined on, so a difference in either of them
                    // also changes the hash.
                    after.push_back(std::hash<std::string>{}(describe(q) + " " + std::to_string(q.ep_file) + " " +
                                                             std::to_string(q.ply_count)));
                }
            },
            150, 120, 1500);
    };
    std::vector<std::size_t> fast_after, twin_after;
    std::string fast_console, twin_console;
    {
        // Each run has its own capture, closed before the next begins, so the two console texts
        // can be compared whole.
        ConsoleCapture console;
        run(true, fast_after);
        fast_console = console.text();
    }
    {
        ConsoleCapture console;
        run(false, twin_after);
        twin_console = console.text();
    }
    // Equality covers length and order, so a text played in only one run would show as well.
    EXPECT_TRUE(fast_after == twin_after) << "make_move left another position than its twin";
    EXPECT_EQ(fast_console, twin_console);
    // Without this the runs could agree merely because nearly every text was refused.
    EXPECT_GT(played_moves, 20000);
}

}  // namespace
}  // namespace vortak
