// The move generator that SAN resolution and the check tests use: where the
// piece on one square can move, in a fixed order. piece_moves returns the
// move list text; generate_piece_moves hands the same destinations, in the
// same order, to a callback, so that a search need not build the text.
#pragma once

#include <cstdint>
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

}  // namespace vortak
