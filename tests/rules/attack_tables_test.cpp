// The slider reach worked out by one subtraction per line against the walk
// along each line to its first piece, on every square and many occupancies.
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

}  // namespace
}  // namespace vortak
