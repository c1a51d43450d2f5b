// SAN move resolution: one move token of the movetext becomes a long-form
// move, with the from-square found on the reader's board.
#pragma once

#include <string_view>

#include "pgn/game_record.h"
#include "rules/position.h"

namespace vortak {

// Resolves the token on the position (which is not changed). When no piece
// can make the move it writes "  Illegal Move!!" and sets game.failed.
MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game);

}  // namespace vortak
