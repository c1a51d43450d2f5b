// One game as the bytes of a ChessBase game record: a 14-byte header, the
// players and source texts, one move code per half-move, and the three
// scrambling passes over header, texts and moves.
#pragma once
#include <cstdint>

#include "pgn/game_record.h"

namespace vortak {

// Header codes of the record.
std::int16_t year_code(std::int16_t year);
std::uint8_t result_code(const GameRecord& game);
std::uint8_t rating_code(std::int16_t rating);

// The three scrambling passes over a record already laid out in
// encoded_bytes (their own inverse: applying them twice restores the record).
void scramble_record(GameRecord& game);

// Fills encoded_length, encoded_bytes and the working fields. False when a
// move could not be numbered truly, so that the game must not be stored.
bool encode_cb_game(GameRecord& game);

}  // namespace vortak
