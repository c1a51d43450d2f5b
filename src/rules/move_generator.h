// The move generator that SAN resolution and the check tests use: where the
// piece on one square can move, in a fixed order. piece_moves returns the
// move list text; generate_piece_moves hands the same destinations, in the
// same order, to a callback, so that a search need not build the text.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "rules/destinations.h"
#include "rules/position.h"

namespace vortak {

// Calls sink(file, rank, promotion) for each destination entry in list
// order; promotion is 0 for a plain entry or one of Q, R, B, N. The sink
// returns false to stop the generation, and so does this function then.
template <class Sink>
bool generate_piece_moves(const Position& pos, int f, int r, Sink&& sink) {
    if (!Position::on_board(f, r) || pos.illegal) return true;
    const Cell from = pos.at(f, r);
    if (from.empty() || from.colour != pos.side_colour()) return true;

    Destinations<Sink> add{pos, f, r, from.colour, sink};
    static constexpr int knight[8][2] = {{-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}, {1, 2}, {2, 1}, {2, -1}, {1, -2}};
    static constexpr int king[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
    static constexpr int bishop[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    static constexpr int rook[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};

    switch (from.piece) {
        case 'N':
            return add.singles(knight, 8);
        case 'K': {
            if (!add.singles(king, 8)) return false;
            auto free = [&](int file, int rank) { return pos.at(file, rank).colour == '.'; };
            auto rook_on = [&](int file, int rank, char colour) {
                const Cell c = pos.at(file, rank);
                return c.colour == colour && c.piece == 'R';
            };
            const int home = pos.white_to_move ? 1 : 8;
            const char colour = pos.white_to_move ? 'W' : 'B';
            if (f == 5 && r == home) {
                if (free(6, home) && free(7, home) && rook_on(8, home, colour) && !add.single(7, home)) return false;
                if (free(2, home) && free(3, home) && free(4, home) && rook_on(1, home, colour) && !add.single(3, home))
                    return false;
            }
            return true;
        }
        case 'B':
            return add.slides(bishop, 4);
        case 'R':
            return add.slides(rook, 4);
        case 'Q':
            return add.slides(king, 8);
        case 'P': {
            const bool white = from.colour == 'W';
            const int dir = white ? 1 : -1;
            const char enemy = white ? 'B' : 'W';
            const int next = r + dir;
            const bool last_rank = white ? next >= 8 : next <= 1;
            auto step_to = [&](int t, int u) { return last_rank ? add.promotion_group(t, u) : add.single(t, u); };
            if (pos.at(f, next).colour == '.' && !step_to(f, next))
                return false;
            for (int side : {-1, 1}) {
                const int t = f + side;
                if (pos.at(t, next).colour == enemy && !step_to(t, next))
                    return false;
            }
            for (int side : {-1, 1}) {
                const int t = f + side;
                const char passed[5] = {'P', file_letter(t), rank_digit(r + 2 * dir), file_letter(t), rank_digit(r)};
                if (pos.last_move.view() == std::string_view(passed, 5) && !add.single(t, next)) return false;
            }
            const int start = white ? 2 : 7;
            if (r == start && pos.at(f, r + dir).colour == '.' && pos.at(f, r + 2 * dir).colour == '.' &&
                !add.single(f, r + 2 * dir))
                return false;
            return true;
        }
        default:
            return true;
    }
}

// The move list text: a head (piece letter, square name, "-") and one entry
// per destination (square name, optional promotion letter, a blank); the
// empty text when there is no destination.
std::string piece_moves(const Position& position, std::string_view square);

// The squares of the pieces of that kind of the side to move whose
// piece_moves list holds the square (board index) `to`, worked out on the
// square sets: the destination seen from the other end.
std::uint64_t pieces_listing(const Position& position, char piece, int to);

// pieces_listing of the pawns `mine` of the side to move (White or not), for
// a square `to` off the side's first rank that holds no piece of its own:
// the pawn one rank behind it when it is empty, or two behind on the start
// rank with the square between empty; the pawns beside that one when it
// holds a piece, or when the latest move is the advance that passed it,
// told by the move's text (its length and five characters, read as one
// word). Worked out without a branch on the board.
template <bool White>
std::uint64_t pawns_listing(const Position& position, std::uint64_t mine, std::uint64_t occupied, int to) {
    constexpr int dir = White ? 1 : -1;
    const int rank = rank_of(to) + 1;
    const std::uint64_t target = square_bit(to), behind = square_bit(to - dir);
    const bool empty = (occupied & target) == 0;
    std::uint64_t latest;
    std::memcpy(&latest, &position.last_move, sizeof latest);
    // On the last rank the passed square would be off the board.
    const std::uint64_t passed =
        5 | std::uint64_t{'P'} << 8 | square_name((to + dir) & 63) << 16 | square_name(to - dir) << 32;
    const bool taken_in_passing = rank != (White ? 8 : 1) && (latest & 0xFFFFFFFFFFFFu) == passed;
    constexpr int start = White ? 2 : 7;
    const bool two_squares = rank == start + 2 * dir && (occupied & behind) == 0;
    const std::uint64_t all = ~std::uint64_t{0};
    const std::uint64_t ahead = (behind | (two_squares ? square_bit(to - 2 * dir) : 0)) & (empty ? all : 0);
    const std::uint64_t beside = ((behind >> 8) | (behind << 8)) & (!empty || taken_in_passing ? all : 0);
    return mine & (ahead | beside);
}

// The choice among the candidates (squares of the pieces that reach the
// destination), in visiting order: with a disambiguation the first that does
// not leave the king attacked; a lone candidate likewise when the
// destination is a square (lone_by_square); among several the first whose
// check answer matches the token's mark, else the last that does not leave
// the king attacked. -1 for none.
template <class LeavesAttacked, class Checks>
int choose_from(std::uint64_t candidates, bool disambiguated, bool lone_by_square, bool check_mark,
                const LeavesAttacked& leaves_attacked, const Checks& checks) {
    int found = -1;
    int fallback = -1;
    if (disambiguated) {
        for (std::uint64_t c = candidates; c != 0 && found < 0; c &= c - 1)
            if (!leaves_attacked(std::countr_zero(c))) found = std::countr_zero(c);
    } else if (lone_by_square && (candidates & (candidates - 1)) == 0) {
        // A lone candidate is taken whatever its check answer; with a square
        // as destination that test has nothing to say on the console.
        if (candidates != 0 && !leaves_attacked(std::countr_zero(candidates))) found = std::countr_zero(candidates);
    } else {
        for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
            const int square = std::countr_zero(c);
            if (leaves_attacked(square)) continue;
            if (checks(square) == check_mark) {
                found = square;
                break;
            }
            fallback = square;
        }
    }
    return found >= 0 ? found : fallback;
}

}  // namespace vortak
