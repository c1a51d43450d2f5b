// The encoder counts the entries of the pieces before the moving one without
// generating them; on many positions that count must equal the number of
// entries in the piece's move list text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chessbase/move_numbering.h"
#include "rules/move_codes.h"
#include "rules/move_generator.h"
#include "rules/position.h"

namespace vortak {
namespace {

int entries_in_text(const std::string& text) {
    int blanks = 0;
    for (const char c : text) blanks += c == ' ';
    return blanks;  // every entry ends with one blank, the head has none
}

std::string square_name(int f, int r) { return {file_letter(f), rank_digit(r)}; }

void expect_counts_agree(const Position& position, const std::string& where) {
    for (int f = 1; f <= 8; ++f) {
        for (int r = 1; r <= 8; ++r) {
            const std::string text = cb_piece_moves(position, square_name(f, r));
            ASSERT_EQ(count_cb_entries(position, f, r), entries_in_text(text)) << where << " square " << square_name(f, r)
                                                                              << " list \"" << text << "\"";
        }
    }
}

TEST(EntryCount, AgreesWithTheListTextOnRandomGames) {
    std::mt19937 random(20261222);
    for (int game = 0; game < 600; ++game) {
        Position position;
        setup_position(position);
        for (int ply = 0; ply < 160 && !position.illegal; ++ply) {
            expect_counts_agree(position, "game " + std::to_string(game) + " ply " + std::to_string(ply));
            // Any destination of any piece of the side to move, also one the
            // rules would refuse for the king's sake: odd boards find odd cases.
            std::vector<std::string> moves;
            for (int f = 1; f <= 8; ++f) {
                for (int r = 1; r <= 8; ++r) {
                    const std::string text = cb_piece_moves(position, square_name(f, r));
                    for (std::size_t i = 4; i + 2 < text.size() + 1; ) {
                        std::string move = text.substr(0, 3) + text.substr(i, 2);
                        std::size_t next = i + 3;
                        if (text[i + 2] != ' ') {
                            move += text[i + 2];
                            next = i + 4;
                        }
                        moves.push_back(move);
                        i = next;
                    }
                }
            }
            if (moves.empty()) break;
            make_move(position, moves[random() % moves.size()]);
        }
    }
}

TEST(EntryCount, FrozenOrEmptySquaresHaveNone) {
    Position position;
    setup_position(position);
    EXPECT_EQ(count_cb_entries(position, 5, 4), 0);  // empty square
    EXPECT_EQ(count_cb_entries(position, 5, 7), 0);  // the other side's pawn
    EXPECT_EQ(count_cb_entries(position, 0, 1), 0);  // off the board
    EXPECT_EQ(count_cb_entries(position, 7, 1), 2);  // Ng1: f3 h3
    position.illegal = true;
    EXPECT_EQ(count_cb_entries(position, 7, 1), 0);
}


// The sliders' count on sets of every density, also sets no game reaches
// (open squares that are occupied, sliders of both kinds on one square),
// each slider standing on a square that is not empty as on a board: the two
// ways of counting against a walk of each slider's eight lines square by
// square.
unsigned walked_slider_entries(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open) {
    constexpr int lines[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    unsigned n = 0;
    for (int square = 0; square < 64; ++square) {
        for (int d = 0; d < 8; ++d) {
            if (((d < 4 ? diagonal : straight) >> square & 1) == 0) continue;
            for (int f = square / 8 + lines[d][0], r = square % 8 + lines[d][1]; f >= 0 && f < 8 && r >= 0 && r < 8;
                 f += lines[d][0], r += lines[d][1]) {
                n += static_cast<unsigned>(open >> (f * 8 + r) & 1);
                if ((empty >> (f * 8 + r) & 1) == 0) break;
            }
        }
    }
    return n;
}

TEST(SliderEntries, EveryWayAgreesWithTheWalk) {
    std::mt19937_64 random(2026u);
    int four_lane_runs = 0;
    for (int i = 0; i < 200000; ++i) {
        // Sparse and dense sets: each an and or an or of random words.
        auto set = [&] {
            switch (random() % 4) {
                case 0: return random() & random() & random();
                case 1: return random() & random();
                case 2: return random();
                default: return random() | random();
            }
        };
        const std::uint64_t diagonal = set(), straight = set(), open = set();
        const std::uint64_t empty = set() & ~(diagonal | straight);
        const unsigned walked = walked_slider_entries(diagonal, straight, empty, open);
        ASSERT_EQ(slider_entries_by_rays(diagonal, straight, empty, open), walked)
            << std::hex << diagonal << " " << straight << " " << empty << " " << open;
        ASSERT_EQ(slider_entries_two_lanes(diagonal, straight, empty, open), walked)
            << std::hex << diagonal << " " << straight << " " << empty << " " << open;
        ASSERT_EQ(slider_entries(diagonal, straight, empty, open), walked)
            << std::hex << diagonal << " " << straight << " " << empty << " " << open;
        unsigned four = 0;
        if (slider_entries_four_lanes(diagonal, straight, empty, open, four)) {
            ++four_lane_runs;
            ASSERT_EQ(four, walked) << std::hex << diagonal << " " << straight << " " << empty << " " << open;
        }
    }
    if (four_lane_runs == 0) GTEST_SKIP() << "this processor has no AVX2: the four-lane count was not run";
}

}  // namespace
}  // namespace vortak
