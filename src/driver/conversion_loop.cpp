#include "driver/conversion_loop.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "chessbase/game_encoding.h"
#include "driver/database_files.h"
#include "files/names.h"
#include "pgn/movetext.h"
#include "platform/console.h"
#include "platform/stop_signal.h"

namespace vortak {

namespace {

constexpr int counters_column = 10;

[[noreturn]] void fail_log(const DriverState& state, const char* what, int error) {
    platform::fail_io(platform::exit_log_failure,
                      std::string("vortak: I/O error ") + what + " the error log " + state.log_name + ": " + std::strerror(error));
}

void create_error_log(DriverState& state) {
    state.log_name = error_log_name(state);
    state.log_file = state.io.ops.create_for_writing(state.log_name);
    const int error = state.io.ops.take_pending_io_result();
    if (state.log_file < 0) fail_log(state, "creating", error);
}

void write_log(DriverState& state, const std::string& line) {
    const auto* data = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t written = state.io.ops.write_block(state.log_file, data, line.size());
    const int error = state.io.ops.take_pending_io_result();
    if (written != line.size()) fail_log(state, "writing", error != 0 ? error : ENOSPC);
}

}  // namespace

void CountersLine::show(const DriverState& state, bool force) {
    if (state.settings.quiet) return;
    // Off a terminal every counters line is written; on one a repaint may
    // wait while games go by quickly.
    std::chrono::steady_clock::time_point now{};
    if (terminal_) {
        const bool screen_changed = platform::console_bytes_written() != bytes_after_paint_;
        now = std::chrono::steady_clock::now();
        if (!force && !screen_changed && now - last_paint_ < std::chrono::milliseconds(40)) {
            stale_ = true;
            return;
        }
    }
    platform::console_cursor_to_column(counters_column);
    platform::console_write(text_.of(state.games_examined, state.games_omitted));
    if (terminal_) platform::console_flush();
    bytes_after_paint_ = platform::console_bytes_written();
    last_paint_ = now;
    stale_ = false;
}

void CountersLine::finish(const DriverState& state) {
    if (stale_) show(state, true);
}

GameClass classify_game(const GameRecord& game, bool input_ended) {
    if (input_ended && game.plies == 0) return GameClass::ignored;
    if (!game.failed) return GameClass::converted;
    return GameClass::omitted;
}

std::string log_line(std::int32_t number, std::string_view players) {
    char head[16];
    std::snprintf(head, sizeof head, "%6d    ", static_cast<int>(number));
    std::string line(head);
    line += players;
    line += "\r\n";
    return line;
}

std::string log_line(std::int32_t number, const GameRecord& game) { return log_line(number, game.players.view()); }

void append_counters_text(std::string& text, std::int32_t examined, std::int32_t omitted) {
    char digits[16];
    text.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, examined).ptr - digits));
    text += "  Games examined  ";
    text.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, omitted).ptr - digits));
    text += "  Games omitted";
}

std::string_view CountersText::of(std::int32_t examined, std::int32_t omitted) {
    if (omitted == omitted_ && examined_ >= 0 && examined == examined_ + 1) {
        // The number of games examined opens the text: its last digit goes
        // up, carried over any nines; a number that gains a digit is
        // written anew.
        std::size_t at = digits_;
        while (at != 0 && text_[at - 1] == '9') text_[--at] = '0';
        if (at != 0) {
            ++text_[at - 1];
            examined_ = examined;
            return text_;
        }
    }
    text_.clear();
    append_counters_text(text_, examined, omitted);
    digits_ = text_.find(' ');
    examined_ = examined;
    omitted_ = omitted;
    return text_;
}

std::string counters_text(std::int32_t examined, std::int32_t omitted) {
    std::string text;
    append_counters_text(text, examined, omitted);
    return text;
}

std::string error_log_name(const DriverState& state) {
    // Standard input has no folder: its log goes beside the database.
    if (source_is_standard_input(state)) return database_file(state, ".log");
    std::string name = state.source_name;
    strip_extension(name);
    name += ".log";
    return name;
}

namespace {

// Whether a file of the database has failed: the loop then ends before the
// next game.
bool database_failed(const DriverState& state) {
    return state.io.io_failed || state.offset_writer.failure || state.game_writer.failure;
}

}  // namespace

bool loop_may_go_on(DriverState& state, bool signals_stop) {
    if (database_failed(state)) {
        state.loop_end = LoopEnd::write_failure;
        return false;
    }
    if (!signals_stop && platform::stop_signal() != 0) return true;
    if (platform::key_waiting()) {
        if (platform::stop_signal() != 0) {
            state.loop_end = LoopEnd::signal;
        } else {
            platform::drop_waiting_key();
            state.loop_end = LoopEnd::key;
        }
        return false;
    }
    return true;
}

bool take_game(DriverState& state, CountersLine& counters, const GameOutcome& game) {
    if (!game.messages.empty()) {
        // A counters line that waits for its repaint is brought up to date
        // before any other line.
        counters.finish(state);
        platform::console_write(game.messages);
    }
    GameClass kind = game.kind;
    if (game.cut) {
        // The text of this game was cut by the failure: it is neither
        // converted nor logged.
        kind = GameClass::ignored;
        const int error = state.source_reader.failure.error;
        if (error == ECANCELED) {
            // The reader saw a key in a game far longer than any real one.
            platform::drop_waiting_key();
            state.loop_end = LoopEnd::key;
        } else {
            state.loop_end = error == EINTR && platform::stop_signal() != 0 ? LoopEnd::signal : LoopEnd::read_failure;
        }
    }
    if (kind == GameClass::converted) {
        auto passes_limit = [&] {
            const std::int64_t closing_entry =
                std::int64_t{state.cbf_bytes} + game.length + std::int64_t{state.games_converted} + 1 + 2;
            return closing_entry > state.settings.offset_limit;
        };
        if (passes_limit()) {
            // With --split the game opens the next database, unless it
            // would not fit even into an empty one.
            const bool next = state.settings.split && state.games_converted > 0;
            if (next && !start_next_database(state)) {
                state.loop_end = LoopEnd::write_failure;
                return false;
            }
            if (!next || passes_limit()) {
                state.loop_end = LoopEnd::format_limit;
                state.first_game_left_out = state.games_examined + 1;
                return false;
            }
        }
        const auto length = static_cast<std::size_t>(game.length);
        state.cbf_bytes += game.length;
        state.games_converted += 1;
        write_long(state.offset_writer, next_offset_entry(state));
        write_low_bytes(state.game_writer, game.cells, length);
        state.games_examined += 1;
    } else if (kind == GameClass::omitted) {
        state.games_omitted += 1;
        if (state.games_omitted == 1) create_error_log(state);
        write_log(state, log_line(state.games_examined + 1, game.players));
        state.games_examined += 1;
    }
    counters.show(state, false);
    return !game.cut;
}

GameOutcome read_and_encode(ReaderState& reader_state, BufferedReader& source, GameRecord& game) {
    read_game_or_fail(reader_state, source, game);
    GameOutcome outcome;
    outcome.kind = classify_game(game, source.at_end);
    outcome.cut = static_cast<bool>(source.failure);
    // A game whose moves cannot all be numbered is not stored: its record
    // would decode to other moves.
    if (!outcome.cut && outcome.kind == GameClass::converted && !encode_cb_game(game)) outcome.kind = GameClass::omitted;
    outcome.cells = game.encoded_bytes.data();
    outcome.length = game.encoded_length;
    outcome.players = game.players.view();
    return outcome;
}

void run_conversion(DriverState& state) { run_conversion_from(state, state.source_reader, state.reader); }

void run_conversion_from(DriverState& state, BufferedReader& source, ReaderState& reader_state) {
    GameRecord& game = state.game;
    CountersLine counters;
    reset_game(game);
    state.loop_end = LoopEnd::source_end;
    // On a terminal a game's console lines wait until its counters are up to
    // date; elsewhere they go out as they come (the same bytes either way).
    const bool hold_messages = platform::console_is_terminal();
    std::string messages;
    while (!source.at_end && loop_may_go_on(state)) {
        messages.clear();
        GameOutcome outcome;
        if (hold_messages) {
            platform::ConsoleCapture capture(messages);
            outcome = read_and_encode(reader_state, source, game);
            outcome.messages = messages;
        } else {
            outcome = read_and_encode(reader_state, source, game);
        }
        if (outcome.cut && &source != &state.source_reader) state.source_reader.failure = source.failure;
        if (!take_game(state, counters, outcome)) break;
    }
    counters.finish(state);
}

void close_error_log(DriverState& state) {
    if (state.log_file < 0) return;
    const int fd = state.log_file;
    state.log_file = -1;
    state.io.ops.close_file(fd);
    const int error = state.io.ops.take_pending_io_result();
    if (error != 0) fail_log(state, "closing", error);
}

}  // namespace vortak
