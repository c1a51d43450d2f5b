// The two look-ahead tests of SAN resolution. Each answers as if the move
// were played on a private copy of the position; the caller's position never
// changes.
#pragma once

#include <string_view>

#include "rules/position.h"

namespace vortak {

// Whether the move (long form, played without normalisation) leaves the
// mover's king on a square that a piece of the other side other than a pawn
// reaches.
bool leaves_king_attacked(const Position& position, std::string_view move);
// Whether after the move (normalised and played) the other side's king
// stands on a square that the mover's pieces, pawns included, reach.
bool gives_check(const Position& position, std::string_view move);

// The same two answers for a long-form move given by its squares (board
// indices) and its promotion letter (one of Q, R, B, N, or 0 for none),
// worked out on the square sets alone. The board must be able to play the
// move: the position is not frozen and may_move_to holds for the squares.
bool move_leaves_king_attacked(const Position& position, int from, int to, char promotion);

// The answer of move_leaves_king_attacked for a move of the side `mover`
// (0 White, 1 Black) that touches only `from` and `to` (no castling, no en
// passant), after which its king stands on `king`: whether the other side,
// less what stood on `to`, reaches that square with a piece other than a
// pawn.
bool king_reached_after_plain_move(const Position& position, int mover, int king, int from, int to);

bool move_gives_check(const Position& position, int from, int to, char promotion);

// Whether the king of that colour (0 White, 1 Black; the first in the board
// index order when there are several) stands on a square that a piece of
// the other side, pawns included, reaches; false without one.
bool king_reached_by_any(const Position& position, int colour);
// king_reached_by_any of the mover's colour after the move (board indices,
// promotion letter or 0), played as apply_move plays it: castling takes the
// corner's piece along, a pawn's move onto an empty square of another file
// takes the pawn it passes. The board must be able to play the move.
bool move_leaves_king_reached(const Position& position, int from, int to, char promotion);

// Whether a piece of the attacker colour reaches the square by its own
// moves (pawns only when asked), judged on the position as it stands.
bool square_reached_by(const Position& position, int file, int rank, char attacker, bool with_pawns);

}  // namespace vortak
