// Move lists of single squares, and the callback generator that the searches
// use in place of the text, compared entry by entry on many positions.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rules/board_fixture.h"
#include "rules/move_generator.h"
#include "rules/position.h"

namespace vortak {
namespace {

using board_fixture::board;
using board_fixture::describe;
using board_fixture::played;
using board_fixture::square_name;

// Every row names just the fields that differ from these defaults. The initializers are
// designated, so a row must list them in declaration order. `square` and `expected` have no
// default, and a row that left one out would hold a null pointer there.
struct ListCase {
    const char* name;
    const char* pieces = nullptr;  // nullptr: the starting position after `moves`
    const char* moves = "";
    // Counts only for a row with a piece list; for a played row the side to move follows from
    // `moves`.
    bool white_to_move = true;
    const char* last_move = "";
    // Copied onto a piece-list board alone. A played row keeps the value its moves left behind, so
    // setting this there has no effect.
    int ep_file = 0;
    bool frozen = false;
    const char* square;
    // The whole text, head and closing blank included, since it is compared as one string. An
    // empty string means no list at all, not even the head.
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `ListCase`. Without it a failing row would be shown as raw bytes instead of by its name.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name << ", square " << c.square; }

class MoveGeneratorList : public ::testing::TestWithParam<ListCase> {};

TEST_P(MoveGeneratorList, TextOfOneSquare) {
    const ListCase& c = GetParam();
    Position p = c.pieces == nullptr ? played(c.moves) : board(c.pieces, c.white_to_move, c.last_move);
    // Checked before `frozen` is applied: a typing error in `moves` also leaves the position
    // illegal, and an expected empty text would then pass for the wrong reason.
    ASSERT_FALSE(p.illegal) << c.moves;
    p.ep_file = static_cast<std::uint8_t>(c.pieces == nullptr ? p.ep_file : c.ep_file);
    // Assigned last because the flag would trip the assertion above. The "frozen" row is the start
    // position with nothing but this flag changed, so g1 loses the "f3 h3" that the first row
    // lists.
    p.illegal = c.frozen;
    EXPECT_EQ(piece_moves(p, c.square), c.expected) << describe(p);
}

// The order of entries is part of each expectation. Knight, king and slider rows go round the
// piece clockwise. A pawn gives the single step, captures towards a, captures towards h, the
// two-square advance (a3 b3 a4), and en passant last (e6 f6 d6). A square may appear twice: with a
// black knight on d6 after Pd7d5, the pawn on e5 lists d6 once as a capture and once as en
// passant.
const ListCase list_cases[] = {
    {.name = "start knight", .square = "g1", .expected = "Ng1-f3 h3 "},
    {.name = "upper-case square name", .square = "G1", .expected = "Ng1-f3 h3 "},
    {.name = "start queen's knight", .square = "b1", .expected = "Nb1-a3 c3 "},
    {.name = "start pawn", .square = "e2", .expected = "Pe2-e3 e4 "},
    {.name = "start pawn, upper case", .square = "E2", .expected = "Pe2-e3 e4 "},
    {.name = "longer square text", .square = "e2e4", .expected = "Pe2-e3 e4 "},
    {.name = "start king", .square = "e1", .expected = ""},
    {.name = "start rook", .square = "a1", .expected = ""},
    {.name = "start bishop", .square = "c1", .expected = ""},
    {.name = "start queen", .square = "d1", .expected = ""},
    {.name = "black piece, White to move", .square = "e7", .expected = ""},
    {.name = "black knight, White to move", .square = "g8", .expected = ""},
    {.name = "empty square", .square = "e4", .expected = ""},
    {.name = "file off the board", .square = "i1", .expected = ""},
    {.name = "rank off the board", .square = "a9", .expected = ""},
    {.name = "rank zero", .square = "a0", .expected = ""},
    {.name = "one character", .square = "e", .expected = ""},
    {.name = "no character", .square = "", .expected = ""},
    {.name = "frozen", .frozen = true, .square = "g1", .expected = ""},
    {.name = "Black to move, knight", .moves = "Pe2e4", .square = "g8", .expected = "Ng8-f6 h6 "},
    {.name = "Black to move, pawn", .moves = "Pe2e4", .square = "e7", .expected = "Pe7-e6 e5 "},
    {.name = "Black to move, white pawn", .moves = "Pe2e4", .square = "e4", .expected = ""},
    {.name = "knight order", .pieces = "Wnd4", .square = "d4", .expected = "Nd4-c2 b3 b5 c6 e6 f5 f3 e2 "},
    {.name = "knight in the corner", .pieces = "Wna1 Wpc2", .square = "a1", .expected = "Na1-b3 "},
    {.name = "king order", .pieces = "Wkd4", .square = "d4", .expected = "Kd4-c5 d5 e5 e4 e3 d3 c3 c4 "},
    {.name = "king captures, not its own", .pieces = "Wkd4 Bpc5 Wpe5", .square = "d4",
     .expected = "Kd4-c5 d5 e4 e3 d3 c3 c4 "},
    {.name = "bishop order", .pieces = "Wbd4", .square = "d4",
     .expected = "Bd4-c5 b6 a7 e5 f6 g7 h8 e3 f2 g1 c3 b2 a1 "},
    {.name = "queen on an open board", .pieces = "Wqd4", .square = "d4",
     .expected = "Qd4-c5 b6 a7 d5 d6 d7 d8 e5 f6 g7 h8 e4 f4 g4 h4 e3 f2 g1 d3 d2 d1 c3 b2 a1 c4 b4 a4 "},
    {.name = "rook slide stops at a capture", .pieces = "Wra1 Bpa3 Wnc1", .square = "a1",
     .expected = "Ra1-a2 a3 b1 "},
    {.name = "black rook", .pieces = "Brh8 Wph5 Bbf8", .white_to_move = false, .square = "h8",
     .expected = "Rh8-h7 h6 h5 g8 "},
    {.name = "white promotion group", .pieces = "Wpe7 Brd8 Wka1 Bkh1", .square = "e7",
     .expected = "Pe7-e8Q e8R e8B e8N d8Q d8R d8B d8N "},
    {.name = "promotion by captures only", .pieces = "Wpe7 Bbe8 Brd8 Bnf8", .square = "e7",
     .expected = "Pe7-d8Q d8R d8B d8N f8Q f8R f8B f8N "},
    {.name = "black promotion group", .pieces = "Bpd2 Wrc1 Wne1", .white_to_move = false, .square = "d2",
     .expected = "Pd2-d1Q d1R d1B d1N c1Q c1R c1B c1N e1Q e1R e1B e1N "},
    {.name = "pawn captures towards a then h", .pieces = "Wpe4 Bpd5 Bpf5", .square = "e4",
     .expected = "Pe4-e5 d5 f5 "},
    {.name = "pawn blocked ahead", .pieces = "Wpe4 Bpe5 Wnd5 Bpf5", .square = "e4", .expected = "Pe4-f5 "},
    {.name = "pawn blocked on the third rank", .pieces = "Wpe2 Bne3", .square = "e2", .expected = ""},
    {.name = "pawn blocked on the fourth rank", .pieces = "Wpe2 Bne4", .square = "e2", .expected = "Pe2-e3 "},
    {.name = "a-pawn", .pieces = "Wpa2 Bpb3", .square = "a2", .expected = "Pa2-a3 b3 a4 "},
    {.name = "h-pawn does not wrap", .pieces = "Wph2 Bpg3 Bpa4 Bpa3", .square = "h2", .expected = "Ph2-h3 g3 h4 "},
    {.name = "pawn off its start rank", .pieces = "Wpa3", .square = "a3", .expected = "Pa3-a4 "},
    {.name = "black two-square advance", .pieces = "Bph7", .white_to_move = false, .square = "h7",
     .expected = "Ph7-h6 h5 "},
    {.name = "en passant towards a", .moves = "Pe2e4 Pa7a6 Pe4e5 Pd7d5", .square = "e5", .expected = "Pe5-e6 d6 "},
    {.name = "en passant towards h", .moves = "Pe2e4 Pa7a6 Pe4e5 Pf7f5", .square = "e5", .expected = "Pe5-e6 f6 "},
    {.name = "pawn arrived in two steps", .moves = "Pe2e4 Pd7d6 Pe4e5 Pd6d5", .square = "e5",
     .expected = "Pe5-e6 "},
    {.name = "another move came last", .moves = "Pe2e4 Pd7d5 Pe4e5 Pa7a6", .square = "e5", .expected = "Pe5-e6 "},
    {.name = "file of the advance set, other last move", .pieces = "Wpe5 Bpd5", .last_move = "Ng8f6",
     .ep_file = 4, .square = "e5", .expected = "Pe5-e6 "},
    {.name = "last move not in canonical form", .pieces = "Wpe5 Bpd5", .last_move = "pd7d5", .square = "e5",
     .expected = "Pe5-e6 "},
    {.name = "last move with a mark", .pieces = "Wpe5 Bpd5", .last_move = "Pd7d5+", .square = "e5",
     .expected = "Pe5-e6 "},
    {.name = "en passant after the captures", .pieces = "Wpe5 Bpd5 Bnf6", .last_move = "Pd7d5", .square = "e5",
     .expected = "Pe5-e6 f6 d6 "},
    {.name = "en passant square held by its own side", .pieces = "Wpe5 Bpd5 Wnd6", .last_move = "Pd7d5",
     .square = "e5", .expected = "Pe5-e6 "},
    {.name = "en passant square held by the other side", .pieces = "Wpe5 Bpd5 Bnd6", .last_move = "Pd7d5",
     .square = "e5", .expected = "Pe5-e6 d6 d6 "},
    {.name = "en passant judged on the last move's text", .pieces = "Wpe5", .last_move = "Pd7d5",
     .square = "e5", .expected = "Pe5-e6 d6 "},
    {.name = "black en passant towards h", .pieces = "Bpd4 Wpe4", .white_to_move = false,
     .last_move = "Pe2e4", .square = "d4", .expected = "Pd4-d3 e3 "},
    {.name = "black en passant towards a", .pieces = "Bpd4 Wpc4", .white_to_move = false,
     .last_move = "Pc2c4", .square = "d4", .expected = "Pd4-d3 c3 "},
    {.name = "castling by the board", .pieces = "Wke1 Wrh1 Wra1 Bke8", .square = "e1",
     .expected = "Ke1-d2 e2 f2 f1 d1 g1 c1 "},
    {.name = "king back on e1", .moves = "Pe2e4 Pe7e5 Ke1e2 Ke8e7 Ke2e1 Ke7e8 Ng1f3 Ng8f6 Bf1e2 Bf8e7",
     .square = "e1", .expected = "Ke1-f1 g1 "},
    {.name = "b1 occupied", .pieces = "Wke1 Wra1 Wnb1", .square = "e1", .expected = "Ke1-d2 e2 f2 f1 d1 "},
    {.name = "black rook in the corner", .pieces = "Wke1 Brh1", .square = "e1", .expected = "Ke1-d2 e2 f2 f1 d1 "},
    {.name = "knight in the corner", .pieces = "Wke1 Wnh1", .square = "e1", .expected = "Ke1-d2 e2 f2 f1 d1 "},
    {.name = "black king on e1", .pieces = "Bke1 Bra1 Brh1", .white_to_move = false, .square = "e1",
     .expected = "Ke1-d2 e2 f2 f1 d1 "},
    {.name = "black castling", .pieces = "Bke8 Bra8 Brh8", .white_to_move = false, .square = "e8",
     .expected = "Ke8-f8 f7 e7 d7 d8 g8 c8 "},
    {.name = "white king on e8", .pieces = "Wke8 Wrh8 Wra8", .square = "e8", .expected = "Ke8-f8 f7 e7 d7 d8 "},
};

// Each row becomes a test of its own, numbered by its place in the table, so a row inserted in the
// middle shifts the numbers of those after it. The row's `name` is what identifies it in a
// failure.
INSTANTIATE_TEST_SUITE_P(MoveGenerator, MoveGeneratorList, ::testing::ValuesIn(list_cases));

// The destination entries of a move list text, head dropped, checking the
// layout on the way: the head is the piece letter, the square and "-", and
// every entry is a square name, perhaps a promotion letter, and a blank.
std::vector<std::string> entries_of(const std::string& text, char piece, const std::string& square) {
    std::vector<std::string> out;
    // A square with nothing to list has no head either, so there is no layout to check.
    if (text.empty()) return out;
    // A head with no entry after it counts as a failure. These are EXPECT checks because the fatal
    // ASSERT forms can't be used in a function that returns a value.
    EXPECT_GT(text.size(), 4u);
    EXPECT_EQ(text.substr(0, 4), std::string(1, piece) + square + "-");
    std::size_t i = 4;
    while (i < text.size()) {
        const std::size_t blank = text.find(' ', i);
        // The break is needed for the loop to end: `npos + 1` wraps to 0, and the scan would start
        // again at the head for ever.
        if (blank == std::string::npos) {
            ADD_FAILURE() << "entry without a blank in " << text;
            break;
        }
        // In "Pe7-e8Q e8R " the scan starts at 4 and finds the blank at 7, which gives "e8Q"; the
        // next entry starts at 8.
        const std::string entry = text.substr(i, blank - i);
        // The size is tested first, so the third character is read only when there is one. The
        // next check relies on the same order for the first two characters.
        const bool promotion = entry.size() == 3 && std::string_view("QRBN").find(entry[2]) != std::string_view::npos;
        const bool ok = (entry.size() == 2 || promotion) && entry[0] >= 'a' && entry[0] <= 'h' && entry[1] >= '1' &&
                        entry[1] <= '8';
        EXPECT_TRUE(ok) << "entry '" << entry << "' in " << text;
        // A malformed entry is reported but still kept, so the caller compares against everything
        // the text said.
        out.push_back(entry);
        i = blank + 1;
    }
    return out;
}

// Both forms are asked about all 64 squares, including empty ones and those of the side not to
// move, where the text and the callback must agree on giving nothing.
TEST(MoveGeneratorCallback, SameDestinationsInTheSameOrderAsTheText) {
    long lists = 0;
    int failures = 0;
    board_fixture::for_each_random_position([&](const Position& p) {
        // Limits the output when something is badly broken. The count is looked at once per
        // position, so one position can still push it well past ten.
        if (failures > 10) return;
        for (int f = 1; f <= 8; ++f) {
            for (int r = 1; r <= 8; ++r) {
                const std::string square = square_name(f, r);
                const std::string text = piece_moves(p, square);
                // The piece letter expected in the head comes from the board, which ties the text
                // to the piece that really stands there.
                const std::vector<std::string> expected = entries_of(text, p.at(f, r).piece, square);
                std::vector<std::string> got;
                // The sink gets file and rank from 1 to 8 and either a promotion letter or a null
                // character. Returning true asks for the next entry, and the generator's own
                // result must then be true, also for a square without entries.
                const bool finished = generate_piece_moves(p, f, r, [&](int t, int u, char promotion) {
                    std::string entry = square_name(t, u);
                    if (promotion != '\0') entry += promotion;
                    got.push_back(entry);
                    return true;
                });
                if (!finished || got != expected) {
                    ++failures;
                    ADD_FAILURE() << describe(p) << " square " << square << ": text '" << text
                                  << "', callback gave " << ::testing::PrintToString(got)
                                  << (finished ? "" : " and reported a stop");
                    // The stop check below picks its entry from the list's length, which means
                    // little once the two lists differ.
                    continue;
                }
                // Also keeps the remainder below from dividing by zero. The stop point k lies
                // between 1 and the list length: e2 at the start gives 5 * 7 + 2 = 37, and 37 % 2
                // + 1 = 2, the last of its two entries.
                if (expected.empty()) continue;
                ++lists;
                // A sink that says stop at the k-th entry hears of no more.
                const std::size_t k = 1 + static_cast<std::size_t>(f * 7 + r) % expected.size();
                std::size_t calls = 0;
                // The sink returns false exactly on call k. A stop on the very last entry must be
                // reported as a stop too, although nothing was left to generate.
                const bool went_on = generate_piece_moves(p, f, r, [&](int, int, char) { return ++calls < k; });
                if (went_on || calls != k) {
                    ++failures;
                    ADD_FAILURE() << describe(p) << " square " << square << ": stop asked at entry " << k
                                  << ", sink called " << calls << " times, result " << went_on;
                }
            }
        }
    });
    // Guards against an empty success: if the walk gave few positions or the lists came out empty,
    // the comparisons above would pass without having tested much.
    EXPECT_GT(lists, 1000000) << "the random positions should hold many move lists";
}

// The pieces that list a square, worked out from the square, against a
// search of every piece's move list text for the square's name.
TEST(MoveGeneratorPiecesListing, EqualsTheSearchOfTheTexts) {
    long found = 0;
    int failures = 0;
    board_fixture::for_each_random_position(
        [&](const Position& p) {
            if (failures > 10) return;
            // The 64 texts are built once per position, because each of the 6 * 64 questions below
            // searches all of them. Index s counts rank within file: e2 is 4 * 8 + 1 = 33.
            std::string texts[64];
            for (int s = 0; s < 64; ++s) texts[s] = piece_moves(p, square_name(s / 8 + 1, s % 8 + 1));
            for (const char piece : std::string_view("KQRBNP")) {
                for (int to = 0; to < 64; ++to) {
                    const std::string name = square_name(to / 8 + 1, to % 8 + 1);
                    std::uint64_t expected = 0;
                    for (int s = 0; s < 64; ++s) {
                        // The first letter of the head names the piece, and the emptiness test
                        // must come first so that there is a letter to read.
                        if (texts[s].empty() || texts[s][0] != piece) continue;
                        // Starting at 4 skips the head, which holds the piece's own square. A name
                        // such as "d6" can match only at the start of an entry, as promotion
                        // letters are upper case. A square listed twice still sets a single bit.
                        if (texts[s].find(name, 4) != std::string::npos) expected |= std::uint64_t{1} << s;
                    }
                    const std::uint64_t got = pieces_listing(p, piece, to);
                    // Counts the listings seen, so that the check at the end can tell real
                    // agreement from two sets of empty masks.
                    found += std::popcount(got);
                    if (got != expected) {
                        ++failures;
                        // The masks are printed in hexadecimal, two digits to a file with the
                        // a-file lowest. A piece on e2, bit 33, shows as 200000000.
                        ADD_FAILURE() << describe(p) << " piece " << piece << " to " << name << ": got " << std::hex
                                      << got << ", the texts give " << expected;
                    }
                }
            }
        },
        600, 120, 3000);
    EXPECT_GT(found, 100000);
}

}  // namespace
}  // namespace vortak
