// The two look-ahead tests of SAN resolution. Each plays the move on a
// private copy of the position; the caller's position never changes.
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

// The square of the king of that colour (the last in the order a1, b1, ...,
// h8, though no move ever makes a second one); false when there is none.
bool find_king(const Position& position, char colour, int& file, int& rank);

// Whether a piece leaving (ff, fr) for (tf, tr) opens the line from the
// king's square (kf, kr) to a queen, rook or bishop of the attacker colour.
bool opens_line_to_king(const Position& position, int kf, int kr, int ff, int fr, int tf, int tr, char attacker);

// Whether a piece of the attacker colour reaches the square by its own
// moves (pawns only when asked), judged on the position as it stands.
bool square_reached_by(const Position& position, int file, int rank, char attacker, bool with_pawns);

}  // namespace vortak
