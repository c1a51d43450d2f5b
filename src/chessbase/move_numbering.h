// ChessBase move codes: each move is stored as its ordinal in a fixed
// enumeration of the moves of the side to move, counted from 1 and modulo
// 256. The enumeration walks the squares a1, a2, ..., h8 and lists each
// piece's destinations in the order of cb_piece_moves, which is the
// encoder's own generator (not the one that resolves SAN moves).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pgn/game_record.h"
#include "rules/destinations.h"
#include "rules/move_codes.h"
#include "rules/position.h"

namespace vortak {

// Calls sink(file, rank, promotion) for each entry of the piece on (f, r) in
// the order of cb_piece_moves; promotion is 0 or one of Q, R, B, N. The sink
// returns false to stop; the function then returns false too.
template <class Sink>
bool generate_cb_piece_moves(const Position& pos, int f, int r, Sink&& sink) {
    if (!Position::on_board(f, r) || pos.illegal) return true;
    const Cell from = pos.at(f, r);
    if (from.empty() || from.colour != pos.side_colour()) return true;
    Destinations<Sink> add{pos, f, r, from.colour, sink};
    static constexpr int knight[8][2] = {{-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}};
    static constexpr int king[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    static constexpr int bishop[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    static constexpr int rook[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    static constexpr int queen[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    switch (from.piece) {
        case 'N':
            return add.singles(knight, 8);
        case 'K': {
            if (!add.singles(king, 8)) return false;
            const int home = pos.white_to_move ? 1 : 8;
            const char colour = pos.white_to_move ? 'W' : 'B';
            if (f != 5 || r != home) return true;
            auto free = [&](int file) { return pos.at(file, home).colour == '.'; };
            auto rook_at = [&](int file) {
                const Cell c = pos.at(file, home);
                return c.colour == colour && c.piece == 'R';
            };
            if (rook_at(8) && free(6) && free(7) && !add.single(7, home)) return false;
            if (rook_at(1) && free(2) && free(4) && free(3) && !add.single(3, home)) return false;
            return true;
        }
        case 'B':
            return add.slides(bishop, 4);
        case 'R':
            return add.slides(rook, 4);
        case 'Q':
            return add.slides(queen, 8);
        case 'P': {
            const bool white = from.colour == 'W';
            const int dir = white ? 1 : -1;
            const char enemy = white ? 'B' : 'W';
            const int next = r + dir;
            const bool last_rank = white ? next >= 8 : next <= 1;
            const int ep_rank = white ? 5 : 4;
            auto step_to = [&](int t) { return last_rank ? add.promotion_group(t, next) : add.single(t, next); };
            if (r == (white ? 2 : 7) && pos.at(f, r + dir).colour == '.' && pos.at(f, r + 2 * dir).colour == '.' &&
                !add.single(f, r + 2 * dir))
                return false;
            if (pos.at(f, next).colour == '.' && !step_to(f)) return false;
            if (pos.at(f - 1, next).colour == enemy && !step_to(f - 1)) return false;
            if (pos.at(f + 1, next).colour == enemy && !step_to(f + 1)) return false;
            if (r == ep_rank && pos.ep_file == f - 1 && !add.single(f - 1, next)) return false;
            // The phantom entry: an a-pawn on its fifth rank lists h6 (h3 for
            // Black) when no two-square advance was just made.
            if (f == 1 && r == ep_rank && pos.ep_file == 0 && !sink(8, next, '\0')) return false;
            if (r == ep_rank && pos.ep_file == f + 1 && !add.single(f + 1, next)) return false;
            return true;
        }
        default:
            return true;
    }
}

// The move list text of the encoder's generator: a head (piece letter,
// square name, "-") and one entry per destination; empty when there is none.
std::string cb_piece_moves(const Position& position, std::string_view square);

// The code of one move, found by the search that the messages call
// do_cb_move; the move is then played on the position. ok is cleared when
// the move cannot be numbered truly: the board refuses it (" Error in
// move2cb!!", code 0) or the enumeration does not hold it ("Error in
// do_cb_move!!!", the count of every entry).
std::uint8_t move2cb(Position& position, std::string_view move, bool& ok);

// Writes one code per half-move from cell first_cell on and sets
// encoded_length; false when some move could not be numbered truly. The
// codes that the reader found on its board are taken when it found one for
// every half-move; otherwise the moves are replayed with move2cb.
bool encode_cb_moves(GameRecord& game, int first_cell);
// The same by replaying every move with move2cb, whatever the reader found.
bool replay_cb_moves(GameRecord& game, int first_cell);

}  // namespace vortak
