// One whole game: the tag section, then the movetext cut into tokens, each
// move token resolved from its SAN text and played on the reader's board.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "files/buffered_file.h"
#include "pgn/game_record.h"
#include "pgn/reader_state.h"
#include "rules/position.h"

namespace vortak {

// Whether the text holds a result mark: "1-0", "0-1", "1/2" or "*".
bool is_result(std::string_view text);

// Whether the token can be a move: its first character is one of
// "PNBRQKabcdefghO".
bool is_move_token(std::string_view token);

// The first token of the line (the text before the first blank, full stop
// or comma), reading further lines when the line is empty; empty at the end
// of the input.
std::string_view first_token(ReaderState& state, BufferedReader& reader, MovetextLine& line);

// The first token, removed from the line together with the separator after it.
std::string_view take_token(ReaderState& state, BufferedReader& reader, MovetextLine& line);

void read_movetext(ReaderState& state, BufferedReader& reader, GameRecord& game, Position& position);

void read_game(ReaderState& state, BufferedReader& reader, GameRecord& game);
// The same; memory that cannot be had while the game is read ends the
// reading as a failure of the source (ENOMEM) instead of an exception.
void read_game_or_fail(ReaderState& state, BufferedReader& reader, GameRecord& game);

}  // namespace vortak
