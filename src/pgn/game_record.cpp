/*
 * Readies one GameRecord for the next game by resetting its counts, texts and flags in place.
 */
#include "pgn/game_record.h"

namespace vortak {

// The moves, move_lines, codes and encoded_bytes arrays and encoded_length keep their old
// contents; codes slots past coded_plies are stale.
void reset_game(GameRecord& game) {
    game.plies = 0;
    game.white_elo = 0;
    game.black_elo = 0;
    game.year = 0;
    game.round = 0;
    game.move_count = 0;
    game.plies_plus_one = 0;
    game.players_length = 0;
    game.source_length = 0;
    game.white.clear();
    game.black.clear();
    game.tournament.clear();
    game.event.clear();
    game.site.clear();
    game.players.clear();
    game.source_text.clear();
    game.result.clear();
    game.failed = false;
    game.foreign_start = false;
    game.failure = GameFailure{};
    game.codes_clean = false;
    game.coded_plies = 0;
    game.dropped = 0;
    game.first_line = 0;
}

}  // namespace vortak
