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

// Whether a piece of the attacker colour reaches the square by its own
// moves (pawns only when asked), judged on the position as it stands.
bool square_reached_by(const Position& position, int file, int rank, char attacker, bool with_pawns);

}  // namespace vortak
