// What makes two stored games the same game: the players text, the year
// code, the result code and the move codes, as a game record holds them.
// The key is a run of bytes that two records share exactly when these
// fields are equal: the year code, the result code, the length of the
// players text, the players text itself (unscrambled: its scrambling
// depends on the length of the source text too), the half-moves plus one
// (two bytes) and the move bytes as stored. The move bytes are taken as
// the record holds them: their scrambling depends only on the number of
// half-moves, which the key holds, so equal stored bytes mean equal codes.
// The source text and the ratings are no part of the key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vortak {

// The longest key: the longest players text and the most half-moves a
// header can describe.
inline constexpr std::size_t MAX_GAME_KEY_LENGTH = 3 + 255 + 2 + 65534;

// Writes the key of a scrambled record of `length` bytes into `key` (room
// for MAX_GAME_KEY_LENGTH bytes) and returns its length; 0 when the record
// is shorter than a header or than its header describes. The record is
// given as bytes (read from a game file) or as the cells of an encoded
// game, of which the low eight bits count.
std::size_t game_key(const unsigned char* record, std::size_t length, unsigned char* key);
std::size_t game_key(const std::int16_t* cells, std::size_t length, unsigned char* key);

// The length of a record as its scrambled header describes it: 14, the two
// texts and the half-moves.
std::size_t described_record_length(const unsigned char* header);

}  // namespace vortak
