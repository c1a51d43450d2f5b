// The castlings a replay's move ends, against the obvious rule: a move from
// or to e1 ends both of White's, from or to h1 the king's side, from or to
// a1 the queen's side, and the same on the eighth rank for Black. Every
// pair of squares, squares off the board among them, from every set of
// rights.
#include <gtest/gtest.h>

#include <array>

#include "chessbase/database_reader.h"

namespace vortak {
namespace {

std::array<bool, 4> by_the_rule(std::array<bool, 4> rights, const BoardEntry& e) {
    auto touched = [&](int f, int r) { return (e.from_file == f && e.from_rank == r) || (e.to_file == f && e.to_rank == r); };
    if (touched(5, 1)) rights[0] = rights[1] = false;
    if (touched(8, 1)) rights[0] = false;
    if (touched(1, 1)) rights[1] = false;
    if (touched(5, 8)) rights[2] = rights[3] = false;
    if (touched(8, 8)) rights[2] = false;
    if (touched(1, 8)) rights[3] = false;
    return rights;
}

TEST(CastlingRights, EndedAsTheRuleSays) {
    for (int rights = 0; rights < 16; ++rights) {
        for (int from = 0; from < 100; ++from) {
            for (int to = 0; to < 100; ++to) {
                // Files and ranks 0 to 9: the board and a square beyond each edge.
                const BoardEntry e{from / 10, from % 10, to / 10, to % 10, '\0'};
                Replay replay;
                for (std::size_t i = 0; i < 4; ++i) replay.castling[i] = (rights >> i & 1) != 0;
                const std::array<bool, 4> expected = by_the_rule(replay.castling, e);
                end_castlings(replay, e);
                ASSERT_EQ(replay.castling, expected) << from << " " << to << " rights " << rights;
            }
        }
    }
}

}  // namespace
}  // namespace vortak
