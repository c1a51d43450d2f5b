// The slider reach worked out by one subtraction per line against the walk
// along each line to its first piece, on every square and many occupancies;
// the lines through a square and the squares between two, against the walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "rules/attack_tables.h"

namespace vortak {
namespace {

TEST(AttackTablesSliderReach, OneSubtractionPerLineEqualsTheWalk) {
    std::mt19937_64 random(20250101u);
    for (int round = 0; round < 20000; ++round) {
        // Sparse, dense and middling boards.
        std::uint64_t occupied = random();
        if (round % 3 == 0) occupied &= random() & random();
        if (round % 3 == 1) occupied |= random();
        for (int square = 0; square < 64; ++square) {
            ASSERT_EQ(diagonal_reach(square, occupied), slider_reach(square, occupied, 0, 4))
                << "square " << square << " occupied " << std::hex << occupied;
            ASSERT_EQ(straight_reach(square, occupied), slider_reach(square, occupied, 4, 8))
                << "square " << square << " occupied " << std::hex << occupied;
            ASSERT_EQ(queen_reach(square, occupied), slider_reach(square, occupied, 0, 8));
        }
    }
}

TEST(AttackTablesSliderReach, EmptyAndFullBoards) {
    for (int square = 0; square < 64; ++square) {
        for (const std::uint64_t occupied : {std::uint64_t{0}, ~std::uint64_t{0}, square_bit(square)}) {
            EXPECT_EQ(queen_reach(square, occupied), slider_reach(square, occupied, 0, 8)) << square;
        }
        // On a full board a slider reaches exactly its neighbours.
        EXPECT_EQ(queen_reach(square, ~std::uint64_t{0}), tables.king[square]) << square;
    }
}


// Nothing between two squares is the walk's answer: a slider on one square
// reaches the other on a board holding only the between squares' pieces.
TEST(AttackTablesBetween, NothingBetweenIsWhatTheWalkReaches) {
    std::mt19937_64 random(7u);
    for (int round = 0; round < 300; ++round) {
        const std::uint64_t occupied = round == 0 ? 0 : random() & random();
        for (int a = 0; a < 64; ++a) {
            const std::uint64_t diagonal = slider_reach(a, occupied, 0, 4), straight = slider_reach(a, occupied, 4, 8);
            ASSERT_EQ(tables.diagonal_lines[a], slider_reach(a, 0, 0, 4));
            ASSERT_EQ(tables.straight_lines[a], slider_reach(a, 0, 4, 8));
            for (int b = 0; b < 64; ++b) {
                const bool on_a_line = ((tables.diagonal_lines[a] | tables.straight_lines[a]) >> b & 1) != 0;
                const bool reached = (((diagonal | straight) >> b) & 1) != 0;
                if (on_a_line)
                    ASSERT_EQ((tables.between[a][b] & occupied) == 0, reached) << a << " " << b << " " << std::hex << occupied;
                else
                    ASSERT_EQ(tables.between[a][b], 0u) << a << " " << b;
            }
        }
    }
}

}  // namespace
}  // namespace vortak
