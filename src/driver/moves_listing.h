// "vortak --moves FILE": reads every game as a conversion does and prints,
// for each game a conversion would examine, its number, ok or failed, the
// half-moves played and each played move in long form. No file is written.
#pragma once
#include <string>

#include "pgn/game_record.h"

namespace vortak {

// Why a game failed, and the source line where it arose.
std::string failure_reason(const GameFailure& failure);

// A game that the reader replayed and the encoder cannot number: failed,
// with the move the encoder stops at.
void note_unnumbered_move(GameRecord& game);

// The listing line of one game, without its line end; a failed game's line
// ends with " -- " and the reason.
std::string moves_line(std::int32_t number, const GameRecord& game);

int list_moves(const std::string& source_name);

}  // namespace vortak
