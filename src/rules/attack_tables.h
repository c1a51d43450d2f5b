// Squares as bits (bit (file - 1) * 8 + (rank - 1), the board's own order):
// the knight's and the king's squares around each square, the eight lines
// from each square, and what a slider reaches along them.
#pragma once
#include <bit>
#include <cstdint>

#include "rules/position.h"

namespace vortak {

// Attack sets by board index (bit (f - 1) * 8 + (r - 1)): knight jumps,
// king steps, and the squares on each of the eight lines from a square.
struct AttackTables {
    std::uint64_t knight[64] = {};
    std::uint64_t king[64] = {};
    std::uint64_t ray[8][64] = {};
    static constexpr int line_step[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, 0}, {0, 1}};

    static constexpr std::uint64_t bit(int f, int r) { return std::uint64_t{1} << ((f - 1) * 8 + r - 1); }

    constexpr AttackTables() {
        constexpr int jumps[8][2] = {{-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}};
        for (int f = 1; f <= 8; ++f) {
            for (int r = 1; r <= 8; ++r) {
                const int i = (f - 1) * 8 + r - 1;
                for (const auto& j : jumps)
                    if (Position::on_board(f + j[0], r + j[1])) knight[i] |= bit(f + j[0], r + j[1]);
                for (int d = 0; d < 8; ++d) {
                    const int a = line_step[d][0], b = line_step[d][1];
                    if (Position::on_board(f + a, r + b)) king[i] |= bit(f + a, r + b);
                    for (int t = f + a, u = r + b; Position::on_board(t, u); t += a, u += b) ray[d][i] |= bit(t, u);
                }
            }
        }
    }
};

inline constexpr AttackTables tables;

// The squares a slider on the square reaches along the lines first to last:
// every square up to and including the first occupied one.
inline std::uint64_t slider_reach(int square, std::uint64_t occupied, int first, int last) {
    std::uint64_t reach = 0;
    for (int d = first; d < last; ++d) {
        std::uint64_t line = tables.ray[d][square];
        const std::uint64_t blockers = line & occupied;
        if (blockers != 0) {
            // Lines that go up the board index meet their first piece at the
            // lowest bit, the others at the highest.
            const int step = AttackTables::line_step[d][0] * 8 + AttackTables::line_step[d][1];
            const int stop = step > 0 ? std::countr_zero(blockers) : 63 - std::countl_zero(blockers);
            line ^= tables.ray[d][stop];
        }
        reach |= line;
    }
    return reach;
}

}  // namespace vortak
