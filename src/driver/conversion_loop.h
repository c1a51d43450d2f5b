// The main loop: one game at a time is read, classified as converted,
// omitted or ignored, written to the database or listed in the error log,
// and the counters line is rewritten. It ends at the end of the source, on
// a file error, or when a key is pressed.
#pragma once
#include <string>

#include "driver/driver_state.h"

namespace vortak {

enum class GameClass { ignored, converted, omitted };

// How the loop judges a game that has just been read.
GameClass classify_game(const GameRecord& game, bool input_ended);

// The error log line of an omitted game: its number right-aligned in 6,
// four blanks, the players; ended by CR LF.
std::string log_line(std::int32_t number, const GameRecord& game);

// The counters text written from column 10.
std::string counters_text(std::int32_t examined, std::int32_t omitted);
void append_counters_text(std::string& text, std::int32_t examined, std::int32_t omitted);

// The name of the error log: the source's name without its extension, and
// ".log".
std::string error_log_name(const DriverState& state);

// Converts the games; state.loop_end tells why the loop ended.
void run_conversion(DriverState& state);

// Closes the error log when one was created; a failure ends the program.
void close_error_log(DriverState& state);

}  // namespace vortak
