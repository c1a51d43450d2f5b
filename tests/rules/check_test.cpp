// The two look-ahead tests: tables of pins, king contacts, pawn checks and
// discovered checks, and a comparison on many positions with the tests as
// the move lists define them (gather the lists of the attacking pieces and
// look for the king's square name in them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/board_fixture.h"
#include "rules/check.h"
#include "rules/move_generator.h"
#include "rules/position.h"

namespace vortak {
namespace {

using board_fixture::board;
using board_fixture::ConsoleCapture;
using board_fixture::describe;
using board_fixture::same_position;
using board_fixture::square_name;

// One row for either look-ahead test: `expected` is the answer of whichever function the table is
// run against.
struct CheckCase {
    const char* name;
    const char* pieces;
    bool white_to_move;
    // Empty for none. The en passant rows need it, because board() stores this text and derives no
    // ep_file from it.
    const char* last_move;
    const char* move;
    bool expected;
};

// googletest finds this by argument lookup and prints the row with it when a case fails, in place
// of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name << ": " << c.move << " on " << c.pieces; }

// Empty, but a type of its own: googletest ties a table of rows to the fixture, so the two
// look-ahead tests need one each.
class CheckLeavesKingAttacked : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckLeavesKingAttacked, Table) {
    const CheckCase& c = GetParam();
    const Position p = board(c.pieces, c.white_to_move, c.last_move);
    const Position before = p;
    // Capture starts just before the call and ends inside the first expectation, so the failure
    // messages below still reach the real console. Even a refused move must leave the text empty
    // here.
    ConsoleCapture console;
    const bool answer = leaves_king_attacked(p, c.move);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(answer, c.expected) << describe(p) << " " << c.move;
    EXPECT_TRUE(same_position(p, before));
}

// Pawn attacks do not count here: Ke1d2 beside a pawn on e3 expects false. With two kings the last
// one in scan order decides: h1 comes before a2, so a rook on h8 facing h1 gives false and one on
// a8 facing a2 gives true. In the en passant row Pb5c6 also lifts the pawn from c5, which empties
// b5 and c5 and lets the rook on h5 see a5. After Ke1g1 the rook must stand on f1, or the queen on
// a1 would reach g1.
const CheckCase leaves_cases[] = {
    {"knight pinned by a rook", "Wke1 Wne2 Bre8 Bka8", true, "", "Ne2c3", true},
    {"rook moving along the pin", "Wke1 Wre2 Bre8 Bka8", true, "", "Re2e5", false},
    {"rook taking the pinner", "Wke1 Wre2 Bre8 Bka8", true, "", "Re2e8", false},
    {"rook leaving the pin", "Wke1 Wre2 Bre8 Bka8", true, "", "Re2d2", true},
    {"bishop moving along the pin", "Wke1 Wbd2 Bba5 Bkh8", true, "", "Bd2c3", false},
    {"bishop leaving the pin", "Wke1 Wbd2 Bba5 Bkh8", true, "", "Bd2e3", true},
    {"knight pinned by a queen", "Wke1 Wnf2 Bqh4 Bka8", true, "", "Nf2d3", true},
    {"black knight pinned by a queen", "Bke8 Bnd7 Wqa4 Wka1", false, "", "Nd7f6", true},
    {"king next to the other king", "Wke1 Bke3", true, "", "Ke1e2", true},
    {"king away from the other king", "Wke1 Bke3", true, "", "Ke1d1", false},
    {"attacked only by a pawn", "Wke1 Bpe3 Bka8", true, "", "Ke1d2", false},
    {"attacked by a knight", "Wke1 Bnb3 Bka8", true, "", "Ke1d2", true},
    {"still in check after another move", "Wke1 Wpa2 Bre8 Bka8", true, "", "Pa2a3", true},
    {"check blocked", "Wke1 Wnc3 Bre8 Bka8", true, "", "Nc3e4", false},
    {"en passant opens the rank", "Wka5 Wpb5 Bpc5 Brh5 Bke8", true, "Pc7c5", "Pb5c6", true},
    {"king passing an attacked square", "Wke1 Wrh1 Brf8 Bka8", true, "", "Ke1g1", false},
    {"king landing on an attacked square", "Wke1 Wrh1 Brg8 Bka8", true, "", "Ke1g1", true},
    {"the castling rook shields the rank", "Wke1 Wrh1 Bqa1 Bkh8", true, "", "Ke1g1", false},
    {"a move onto its own side freezes the copy", "Wke1 Wre2 Bre8 Bka8", true, "", "Ke1e2", false},
    {"a move in castling form is not played", "Wke1 Wrh1 Brg8 Bka8", true, "", "O-O", false},
    {"no king of the mover", "Wre2 Bre8 Bka8", true, "", "Re2d2", false},
    {"later king in the a1, b1, ... order is safe", "Wkh1 Wka2 Wnc3 Brh8 Bkd8", true, "", "Nc3d5", false},
    {"later king in the a1, b1, ... order is attacked", "Wkh1 Wka2 Wnc3 Bra8 Bkd8", true, "", "Nc3d5", true},
    {"black to move, pinned pawn", "Bke8 Bpe7 Wqe1 Wka1", false, "", "Pe7e5", false},
    {"black pawn capturing off the pin", "Bke8 Bpe7 Wqe1 Wnd6 Wka1", false, "", "Pe7d6", true},
};

// Cases are numbered by their place in the table, so a row put in the middle shifts the numbers of
// those after it; the name field identifies a row reliably.
INSTANTIATE_TEST_SUITE_P(Check, CheckLeavesKingAttacked, ::testing::ValuesIn(leaves_cases));

class CheckGivesCheck : public ::testing::TestWithParam<CheckCase> {};

// Same steps as the table test above, but here the side that moves is the attacker and the other
// side's king is looked for.
TEST_P(CheckGivesCheck, Table) {
    const CheckCase& c = GetParam();
    const Position p = board(c.pieces, c.white_to_move, c.last_move);
    const Position before = p;
    ConsoleCapture console;
    const bool answer = gives_check(p, c.move);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(answer, c.expected) << describe(p) << " " << c.move;
    EXPECT_TRUE(same_position(p, before));
}

// Here pawns do count, by their capture squares: from d7 a white pawn hits c8 and e8. The wrap
// rows guard the board's edges: counting a1 as 0 and h8 as 63, h5 is 39 and a7 is 48, the same
// step of nine as from b5 to c6. Unlike in the first table, O-O is played, so the rook arrives on
// f1 and checks f8. Pe7e8 without a letter makes a queen, which misses g7 where a knight would hit
// it.
const CheckCase gives_cases[] = {
    {"pawn diagonally in front of the king", "Wpd6 Bke8 Wka1", true, "", "Pd6d7", true},
    {"pawn straight in front of the king", "Wpe6 Bke8 Wka1", true, "", "Pe6e7", false},
    {"black pawn check", "Bpf3 Wke1 Bka8", false, "", "Pf3f2", true},
    {"black pawn does not attack backwards", "Bpd3 Wke3 Bka8", false, "", "Pd3d2", false},
    {"black pawn from d3 attacks e1", "Bpd3 Wke1 Bka8", false, "", "Pd3d2", true},
    {"a-pawn", "Wpa6 Bkb8 Wkh1", true, "", "Pa6a7", true},
    {"h-pawn does not reach the a-file", "Wph6 Bka8 Wkd1", true, "", "Ph6h7", false},
    {"h-pawn does not wrap to the a-file", "Wph5 Wpb2 Bka7 Wkd1", true, "", "Pb2b3", false},
    {"a-pawn does not wrap to the h-file", "Wpa5 Bkh6 Wkd1", true, "", "Pa5a6", false},
    {"discovered check", "Wre1 Wne4 Bke8 Wka1", true, "", "Ne4c5", true},
    {"blocked line", "Wre1 Wne4 Wbe3 Bke8 Wka1", true, "", "Ne4c5", false},
    {"promotion to a queen by default", "Wpe7 Bka8 Wkh1", true, "", "Pe7e8", true},
    {"promoted knight", "Wpe7 Bkg7 Wkh1", true, "", "Pe7e8N", true},
    {"promoted queen misses the knight's square", "Wpe7 Bkg7 Wkh1", true, "", "Pe7e8", false},
    {"knight check", "Wng1 Bke4 Wka1", true, "", "Ng1f2", true},
    {"the moving king attacks the other king", "Wke1 Bke3", true, "", "Ke1e2", true},
    {"castling form, the rook checks", "Wke1 Wrh1 Bkf8", true, "", "O-O", true},
    {"castling form, no check", "Wke1 Wrh1 Bkg8 Bpf7 Bpg7", true, "", "O-O", false},
    {"black castling form", "Bke8 Bra8 Wkd2", false, "", "O-O-O", true},
    {"en passant discovers a bishop", "Wpe5 Bpd5 Wba8 Bkf3 Wkh8", true, "Pd7d5", "Pe5d6", true},
    {"en passant gives a pawn check", "Wpe5 Bpd5 Bke7 Wka1", true, "Pd7d5", "Pe5d6", true},
    {"no king of the other side", "Wpd6 Wka1", true, "", "Pd6d7", false},
    {"later king in the a1, b1, ... order", "Bkh1 Bka2 Wrb8 Wke4", true, "", "Rb8b2", true},
    {"earlier king alone attacked", "Bkh1 Bka2 Wrg8 Wke4", true, "", "Rg8g1", false},
};

INSTANTIATE_TEST_SUITE_P(Check, CheckGivesCheck, ::testing::ValuesIn(gives_cases));

// Black's queen cannot go to d7, where its own pawn stands. The refusal is reported once and the
// answer is false, while the caller's position must not become frozen, since the move is tried
// without changing it.
TEST(CheckGivesCheckRefused, MoveTheBoardCannotPlay) {
    const Position p = board_fixture::played("Pe2e4");
    ConsoleCapture console;
    const bool answer = gives_check(p, "Qd8d7");
    EXPECT_EQ(console.text(), "  move: 1.QD8D7 illegal!!\n");
    EXPECT_FALSE(answer);
    EXPECT_FALSE(p.illegal);
}

TEST(CheckFrozen, BothTestsAnswerFalseSilently) {
    // Unfrozen, Pd6d7 would check the king on e8 as in the first row of the gives_check table, so
    // the false expected for it comes from the flag.
    Position p = board("Wpd6 Bke8 Wka1 Bre5", true);
    p.illegal = true;
    ConsoleCapture console;
    const bool check = gives_check(p, "Pd6d7");
    const bool attacked = leaves_king_attacked(p, "Ka1a2");
    EXPECT_EQ(console.text(), "");
    EXPECT_FALSE(check);
    EXPECT_FALSE(attacked);
    EXPECT_TRUE(p.illegal);
}

// The black pawn on d5 hits c4 and e4. Asking about e4 with and without pawns shows the flag alone
// changing the answer, and e4 is empty, so a square needs no piece on it to count as reached.
TEST(CheckSquareReachedBy, PawnsOnlyWhenAsked) {
    const Position p = board("Bpd5 Bke8 Wke1", true);
    EXPECT_TRUE(square_reached_by(p, 5, 4, 'B', true));
    EXPECT_FALSE(square_reached_by(p, 5, 4, 'B', false));
    EXPECT_FALSE(square_reached_by(p, 4, 4, 'B', true)) << "a pawn does not attack straight ahead";
    EXPECT_TRUE(square_reached_by(p, 4, 8, 'B', false)) << "the king's neighbour";
    EXPECT_FALSE(square_reached_by(p, 5, 8, 'B', false)) << "a square of the attacker's own";
}

// Slow but independent answer: it plays the move with apply_move on a copy and searches the move
// list texts, so it shares no attack test with the function under check.
bool reference_leaves_king_attacked(const Position& p, const std::string& move) {
    return board_fixture::text_leaves_king_attacked(p, move);
}

// Counts in `refusals` the moves that the board refuses, each of which
// writes its line.
bool reference_gives_check(const Position& p, const std::string& move, long& refusals) {
    bool refused = false;
    const bool check = board_fixture::text_gives_check(p, move, &refused);
    // Adds one for true. A position that was frozen beforehand does not count as a refusal, as it
    // writes no line.
    refusals += refused;
    return check;
}

// Moves of the side to move from its lists: every promotion (also without
// the letter), castling (also in its short form) and pawn capture, and three
// others; then two moves picked at random whatever the board says of them.
std::vector<std::string> moves_to_try(const Position& p, board_fixture::Dice& dice) {
    std::vector<std::string> moves, others;
    for (int f = 1; f <= 8; ++f) {
        for (int r = 1; r <= 8; ++r) {
            const std::string square = square_name(f, r);
            const std::string text = piece_moves(p, square);
            if (text.empty()) continue;
            // A list text opens with the piece, its square and one separator, four characters in
            // all; the first three are put back in front of each entry to form a full move.
            for (const std::string& entry : board_fixture::words(text.substr(4))) {
                const std::string move = text.substr(0, 3) + entry;
                // A king on the e-file reaches only the d, e and f files by single steps, so an
                // entry on the g or c file has to be castling.
                const bool castling = text[0] == 'K' && f == 5 && (entry[0] == 'g' || entry[0] == 'c');
                if (entry.size() == 3) {
                    moves.push_back(move);
                    // Done for the queen entry alone, so the form without a letter is added once
                    // per target square: Pe7e8Q also gives Pe7e8.
                    if (entry[2] == 'Q') moves.push_back(move.substr(0, 5));
                } else if (castling) {
                    moves.push_back(move);
                    moves.push_back(entry[0] == 'g' ? "O-O" : "O-O-O");
                } else if (text[0] == 'P' && entry[0] != square[0]) {
                    moves.push_back(move);
                } else {
                    others.push_back(move);
                }
            }
        }
    }
    // Draws with replacement, so the same move may be tried twice; an empty list ends the loop
    // before below(0) could divide by zero.
    for (int i = 0; i < 3 && !others.empty(); ++i) moves.push_back(others[dice.below(others.size())]);
    static constexpr const char* letters = "KQRBNPX";
    // These need not fit the board: the letter may be X, the two squares may be equal, and about a
    // third carry an extra character. They exercise refusals and odd texts that the lists never
    // produce.
    for (int i = 0; i < 2; ++i) {
        std::string m(1, letters[dice.below(7)]);
        m += square_name(static_cast<int>(1 + dice.below(8)), static_cast<int>(1 + dice.below(8)));
        m += square_name(static_cast<int>(1 + dice.below(8)), static_cast<int>(1 + dice.below(8)));
        if (dice.one_in(3)) m += "QRBNq+"[dice.below(6)];
        moves.push_back(m);
    }
    return moves;
}

TEST(CheckAgreesWithTheMoveLists, OnRandomPositions) {
    // A fixed seed, separate from the one inside for_each_random_position, so a failing run can be
    // repeated exactly.
    board_fixture::Dice dice(7u);
    long attacked = 0, checks = 0, tried = 0, refusals = 0;
    std::size_t move_lines = 0;
    // Mismatches are kept as text and reported after the capture has ended; reported at once, they
    // would be swallowed by it.
    std::vector<std::string> problems;
    {
        ConsoleCapture console;  // the refused random moves write their line
        board_fixture::for_each_random_position([&](const Position& p) {
            // Enough to diagnose with. The remaining positions are still generated but no longer
            // compared.
            if (problems.size() > 10) return;
            const Position before = p;
            for (const std::string& move : moves_to_try(p, dice)) {
                ++tried;
                const bool leaves = leaves_king_attacked(p, move);
                const bool check = gives_check(p, move);
                attacked += leaves;
                checks += check;
                // Evaluation stops at the first difference, so a wrong leaves_king_attacked skips
                // the gives_check reference and its refusal count. When problems are listed, the
                // line total below may be off merely as a result.
                if (leaves != reference_leaves_king_attacked(p, move) ||
                    check != reference_gives_check(p, move, refusals) ||
                    !same_position(p, before))
                    problems.push_back(describe(p) + " move " + move + ": leaves_king_attacked " +
                                       std::to_string(leaves) + ", gives_check " + std::to_string(check));
            }
        }, 1000);
        const std::string written = console.text();
        for (std::size_t at = written.find("  move: "); at != std::string::npos; at = written.find("  move: ", at + 1))
            ++move_lines;
    }
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    // Each refused move is played twice with a report, once by gives_check and once by its
    // reference, so 3 refusals must leave 6 lines. Any line from leaves_king_attacked would push
    // the total above that.
    EXPECT_EQ(move_lines, static_cast<std::size_t>(2 * refusals))
        << "gives_check writes the refusal line as the board does, leaves_king_attacked writes nothing";
    // Agreement would mean little if nearly every answer were false. Out of 5000 moves tried, more
    // than 100 must leave a king attacked and more than 50 must give check.
    EXPECT_GT(attacked, tried / 50) << "few moves left a king attacked";
    EXPECT_GT(checks, tried / 100) << "few moves gave check";
}

}  // namespace
}  // namespace vortak
