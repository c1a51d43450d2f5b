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
// For the four lines through a square (a file, a rank and the two
// diagonals) also the squares of the line below and above the square's own
// bit, which let a slider's reach be found without walking the line.
struct AttackTables {
    std::uint64_t knight[64] = {};
    std::uint64_t king[64] = {};
    std::uint64_t ray[8][64] = {};
    // Lines: 0 the diagonal (-1, -1)/(+1, +1), 1 the other diagonal
    // (+1, -1)/(-1, +1), 2 the rank (-1, 0)/(+1, 0), 3 the file (0, -1)/(0, +1).
    std::uint64_t line_below[4][64] = {};
    std::uint64_t line_above[4][64] = {};
    // The squares of the two diagonals through a square, and of its rank and
    // file (the square itself in neither); the squares strictly between two
    // squares of one line (none for two squares on no common line).
    std::uint64_t diagonal_lines[64] = {};
    std::uint64_t straight_lines[64] = {};
    std::uint64_t between[64][64] = {};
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
                    std::uint64_t passed = 0;
                    for (int t = f + a, u = r + b; Position::on_board(t, u); t += a, u += b) {
                        ray[d][i] |= bit(t, u);
                        between[i][(t - 1) * 8 + u - 1] = passed;
                        passed |= bit(t, u);
                    }
                    (a != 0 && b != 0 ? diagonal_lines : straight_lines)[i] |= ray[d][i];
                }
                // Each line is made of two opposite rays, one going down the
                // board index and one going up.
                constexpr int halves[4][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
                for (int l = 0; l < 4; ++l) {
                    for (const int d : halves[l]) {
                        const int step = line_step[d][0] * 8 + line_step[d][1];
                        (step < 0 ? line_below : line_above)[l][i] |= ray[d][i];
                    }
                }
            }
        }
    }
};

inline constexpr AttackTables tables;

// The squares a slider on the square reaches along the lines first to last:
// every square up to and including the first occupied one. Walks each line
// to its first piece; the twin of the reach functions below.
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

// The squares of one line that a slider on the square reaches: the nearest
// piece below the square's bit and the nearest above it bound a run of bits
// that one subtraction produces (2 * lowest piece above - highest piece
// below, both taken as the square's bit when there is none).
inline std::uint64_t line_reach(int square, std::uint64_t occupied, int line) {
    const std::uint64_t below = occupied & tables.line_below[line][square];
    const std::uint64_t above = occupied & tables.line_above[line][square];
    const std::uint64_t from_highest_below = ~std::uint64_t{0} << (63 - std::countl_zero(below | 1));
    const std::uint64_t lowest_above = above & (~above + 1);
    return (tables.line_below[line][square] | tables.line_above[line][square]) & (2 * lowest_above + from_highest_below);
}

// What a bishop, a rook and a queen on the square reach: slider_reach over
// lines 0 to 4, 4 to 8 and 0 to 8.
inline std::uint64_t diagonal_reach(int square, std::uint64_t occupied) {
    return line_reach(square, occupied, 0) | line_reach(square, occupied, 1);
}
inline std::uint64_t straight_reach(int square, std::uint64_t occupied) {
    return line_reach(square, occupied, 2) | line_reach(square, occupied, 3);
}
inline std::uint64_t queen_reach(int square, std::uint64_t occupied) {
    return diagonal_reach(square, occupied) | straight_reach(square, occupied);
}

// Those of the sliders that reach the square: each on a line through it
// with nothing between (the sliders off its lines are left out first).
// There are seldom more than one or two to look at.
inline std::uint64_t sliders_reaching(int square, std::uint64_t occupied, std::uint64_t diagonal_sliders,
                                      std::uint64_t straight_sliders) {
    const std::uint64_t sliders =
        (tables.diagonal_lines[square] & diagonal_sliders) | (tables.straight_lines[square] & straight_sliders);
    std::uint64_t reaching = 0;
    for (std::uint64_t s = sliders; s != 0; s &= s - 1) {
        const int at = std::countr_zero(s);
        if ((tables.between[square][at] & occupied) == 0) reaching |= square_bit(at);
    }
    return reaching;
}

// Whole ranks and files of the board index.
inline constexpr std::uint64_t rank_squares(int rank) { return std::uint64_t{0x0101010101010101} << (rank - 1); }
inline constexpr std::uint64_t file_squares(int file) { return std::uint64_t{0xFF} << (8 * (file - 1)); }

}  // namespace vortak
