// The main loop: one game at a time is read, classified as converted,
// omitted or ignored, written to the database or listed in the error log,
// and the counters line is rewritten. It ends at the end of the source, on
// a file error, or when a key is pressed.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/driver_state.h"
#include "platform/console.h"

namespace vortak {

enum class GameClass { ignored, converted, omitted };

// How the loop judges a game that has just been read.
GameClass classify_game(const GameRecord& game, bool input_ended);

// The error log line of an omitted game: its number right-aligned in 6,
// four blanks, the players; ended by CR LF.
std::string log_line(std::int32_t number, const GameRecord& game);
std::string log_line(std::int32_t number, std::string_view players);

// The counters text written from column 10.
std::string counters_text(std::int32_t examined, std::int32_t omitted);
void append_counters_text(std::string& text, std::int32_t examined, std::int32_t omitted);

// The name of the error log: the source's name without its extension, and
// ".log".
std::string error_log_name(const DriverState& state);

// append_counters_text's text, kept from one call to the next: when only the
// games examined went up by one, as after nearly every game, its digits are
// counted up in place.
class CountersText {
public:
    std::string_view of(std::int32_t examined, std::int32_t omitted);

private:
    std::string text_;  // kept, so that a repaint allocates nothing
    std::int32_t examined_ = -1;
    std::int32_t omitted_ = -1;
    std::size_t digits_ = 0;  // of the games examined, at the start
};

// What a terminal's counters line shows after the counters: the share of
// the source read (when its size is known), games per second and the time
// left; the rate waits for the first half second.
std::string progress_text(std::int64_t read, std::int64_t size, std::int32_t games, double seconds);

// Writes the counters line. On a terminal a repaint may wait while games go
// by quickly, unless something else was written since the last one.
class CountersLine {
public:
    void show(const DriverState& state, bool force);
    void finish(const DriverState& state);

private:
    CountersText text_;
    bool terminal_ = platform::console_is_terminal();
    bool stale_ = false;
    std::uint64_t bytes_after_paint_ = ~std::uint64_t{0};
    std::chrono::steady_clock::time_point last_paint_{};
};

// One game as the loop takes it, read on this thread or another.
struct GameOutcome {
    GameClass kind = GameClass::ignored;
    bool cut = false;  // the source failed while the game was read
    const std::int16_t* cells = nullptr;  // the encoded record of a converted game
    std::int32_t length = 0;
    std::string_view players;
    std::string_view messages;  // console lines of a game read on another thread
};

// Reads one game, judges it and encodes it when it is converted.
GameOutcome read_and_encode(ReaderState& reader_state, BufferedReader& source, GameRecord& game);

// The loop's test before a game: a failed database file or a key or signal
// ends it (state.loop_end says which). With signals_stop false a signal
// that has come does not end it here.
bool loop_may_go_on(DriverState& state, bool signals_stop = true);

// The loop's work after a game has been read: its record and offset entry,
// or its log line, and the counters line. False when the loop ends here.
bool take_game(DriverState& state, CountersLine& counters, const GameOutcome& game);

// Converts the games; state.loop_end tells why the loop ended.
void run_conversion(DriverState& state);
// The same loop over another reader (its state given): a run that goes on
// reading one game after the other from there.
void run_conversion_from(DriverState& state, BufferedReader& source, ReaderState& reader_state);

// Closes the error log when one was created; a failure ends the program.
void close_error_log(DriverState& state);

}  // namespace vortak
