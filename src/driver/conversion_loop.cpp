/*
 * Turns a source of games into database records one at a time and keeps the error log and the
 * console counters in step. run_conversion_from asks loop_may_go_on before each game, lets
 * read_and_encode read, judge and encode it, and hands the outcome to take_game, which stores or
 * logs it and moves the totals in DriverState. Those totals feed the offset entries, the log
 * numbers and the counters line, so the order in which they change matters. Whichever step ends
 * the loop early leaves its reason in state.loop_end. The log is created at the first omitted game
 * and has to be closed with close_error_log.
 */
#include "driver/conversion_loop.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "chessbase/game_encoding.h"
#include "driver/database_files.h"
#include "driver/moves_listing.h"
#include "driver/report.h"
#include "files/names.h"
#include "pgn/movetext.h"
#include "platform/console.h"
#include "platform/stop_signal.h"

namespace vortak {

namespace {

constexpr int counters_column = 10;

// Ends the program with the log's own exit code, so callers need no path for a log that failed.
// `what` completes the sentence: "created", "written" or "closed".
[[noreturn]] void fail_log(const DriverState& state, const char* what, int error) {
    platform::fail_io(platform::exit_log_failure, "vortak: " + platform::shown_name(state.log_name) + ": the error log cannot be " +
                                                      what + ": " + std::strerror(error));
}

// The error log beside the database, when the source's folder cannot be
// written: the same file name in the database's folder.
std::string log_beside_database(const DriverState& state) {
    // The folder is joined without a separator, so target_dir has to end in a slash: "games/a.log"
    // with target_dir "out/" gives "out/a.log".
    const std::size_t slash = state.log_name.rfind('/');
    return state.target_dir + (slash == std::string::npos ? state.log_name : state.log_name.substr(slash + 1));
}

// A log named in the settings is tried at that place alone. The second place is tried for a
// derived name, when the source is a file and the folder refused the write; any other error ends
// the program.
void create_error_log(DriverState& state) {
    const bool named = !state.settings.log_name.empty();
    state.log_name = named ? state.settings.log_name : error_log_name(state);
    state.log_file = state.io.ops.create_for_writing(state.log_name);
    // Taken before the second attempt, so that the first error is the one reported when both
    // places fail.
    const int error = state.io.ops.take_pending_io_result();
    if (state.log_file < 0 && !named && !source_is_standard_input(state) && (error == EACCES || error == EROFS)) {
        // Read-only media: the log goes where the database goes.
        const std::string beside = log_beside_database(state);
        const int fd = state.io.ops.create_for_writing(beside);
        state.io.ops.take_pending_io_result();
        // Name and descriptor change together, and only on success; otherwise log_file is still
        // negative and the failure below names the first place.
        if (fd >= 0) {
            platform::report_failure(state.log_name, std::string(std::strerror(error)) + "; the error log is written to " +
                                                         platform::shown_name(beside));
            state.log_name = beside;
            state.log_file = fd;
            return;
        }
    }
    if (state.log_file < 0) fail_log(state, "created", error);
}

void write_log(DriverState& state, const std::string& line) {
    const auto* data = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t written = state.io.ops.write_block(state.log_file, data, line.size());
    const int error = state.io.ops.take_pending_io_result();
    // A short write that left no error code is reported as a full disk.
    if (written != line.size()) fail_log(state, "written", error != 0 ? error : ENOSPC);
}

}  // namespace

void CountersLine::show(const DriverState& state, bool force) {
    if (state.settings.quiet) return;
    // Off a terminal every counters line is written; on one a repaint may
    // wait while games go by quickly.
    std::chrono::steady_clock::time_point now{};
    if (terminal_) {
        // bytes_after_paint_ starts at the largest value, so the first call on a terminal differs
        // from the real count and paints at once.
        const bool screen_changed = platform::console_bytes_written() != bytes_after_paint_;
        now = std::chrono::steady_clock::now();
        if (!force && !screen_changed && now - last_paint_ < std::chrono::milliseconds(40)) {
            // Marks the skipped repaint, so that finish() knows the line on screen is behind the
            // totals.
            stale_ = true;
            return;
        }
    }
    platform::console_cursor_to_column(counters_column);
    platform::console_write(text_.of(state.games_examined, state.games_omitted));
    if (terminal_) {
        const double seconds = std::chrono::duration<double>(now - state.started).count();
        // -1 stands for a position that is not known; progress_text then leaves out the percentage
        // and the time left.
        const std::int64_t read = state.source_size > 0 ? platform::read_offset(state.source_reader.handle) : -1;
        platform::console_write(progress_text(read, state.source_size, state.games_examined, seconds));
        platform::console_write(platform::erase_to_line_end);
        platform::console_flush();
    }
    // Counted after the line's own output, so that a later difference means someone else wrote to
    // the console.
    bytes_after_paint_ = platform::console_bytes_written();
    last_paint_ = now;
    stale_ = false;
}

namespace {

void append_duration(std::string& text, double seconds) {
    // Rounded to whole seconds before it is split, so 59.7 gives "1:00" and not "0:60"; 3725 gives
    // "1:02:05".
    const auto total = static_cast<long long>(seconds + 0.5);
    char digits[32];
    if (total >= 3600) {
        std::snprintf(digits, sizeof digits, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(digits, sizeof digits, "%lld:%02lld", total / 60, total % 60);
    }
    text += digits;
}

}  // namespace

// The time left assumes the rest is read at the average speed so far. With 25 of 100 bytes read,
// 500 games and 2 seconds the text is "  25%  250 games/s  0:06 left", from 75 * 2 / 25. Should
// read pass size, the share stays at 100% and the time left at 0.
std::string progress_text(std::int64_t read, std::int64_t size, std::int32_t games, double seconds) {
    std::string text;
    const bool sized = size > 0 && read >= 0;
    if (sized) text += "  " + std::to_string(std::min<std::int64_t>(100, read * 100 / size)) + "%";
    // The first half second gives no rate worth showing.
    if (seconds < 0.5) return text;
    text += "  " + std::to_string(static_cast<long long>(games / seconds + 0.5)) + " games/s";
    if (sized && read > 0) {
        text += "  ";
        append_duration(text, static_cast<double>(std::max<std::int64_t>(0, size - read)) * seconds / static_cast<double>(read));
        text += " left";
    }
    return text;
}

// Does nothing unless a repaint was put off, so it may be called before any other output and again
// at the end.
void CountersLine::finish(const DriverState& state) {
    if (stale_) show(state, true);
}

GameClass classify_game(const GameRecord& game, bool input_ended) {
    // Tested before the failure flag: what follows the last game, with no moves in it, is not
    // counted as an omitted game even if reading it failed.
    if (input_ended && game.plies == 0) return GameClass::ignored;
    if (!game.failed) return GameClass::converted;
    return GameClass::omitted;
}

std::string log_line(std::int32_t number, std::string_view players) {
    // Holds the widest 32-bit number, 11 characters, with the four blanks and the terminator. A
    // number above six digits widens the line and is not cut.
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
    // to_chars writes no terminator, so the length comes from the end pointer it returns; the
    // buffer is used again for the second number.
    text.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, examined).ptr - digits));
    text += "  Games examined  ";
    text.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, omitted).ptr - digits));
    text += "  Games omitted";
}

// The view points into text_ and holds until the next call. From 1299 to 1300 the two nines become
// zeros and the 2 becomes 3. From 999 the carry runs off the front, leaving "000", and the text is
// rebuilt below. The initial -1 in examined_ makes the first call build it too.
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

// Also used by output_that_is_the_source to test for a clash before anything is created, so both
// have to derive the same name.
std::string error_log_name(const DriverState& state) {
    if (!state.settings.log_name.empty()) return state.settings.log_name;
    // Standard input has no folder: its log goes beside the database.
    if (source_is_standard_input(state)) return database_file(state, ".log");
    std::string name = state.source_name;
    strip_last_extension(name);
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

// A failed file is tested first and wins over a key or signal that came as well. A signal is
// noticed here through key_waiting(), and stop_signal() then tells it from a real key, which alone
// is dropped.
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

// The class may still change here: a cut game becomes ignored, and a converted one may turn out a
// duplicate. Only then are the totals moved, so a game that ends the loop at the format limit is
// not counted as examined.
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
            // EINTR counts as a stop only when a stop signal was really recorded; otherwise it is
            // a read failure like any other.
            state.loop_end = error == EINTR && platform::stop_signal() != 0 ? LoopEnd::signal : LoopEnd::read_failure;
        }
    }
    if (kind == GameClass::converted && is_duplicate(state, game.cells, game.length)) kind = GameClass::duplicate;
    if (kind == GameClass::converted) {
        auto passes_limit = [&] {
            // The value next_offset_entry would give once this game is stored, worked out in 64
            // bits because that function wraps at 32. With 1000 bytes, 10 games and a game of 50
            // it is 1000 + 50 + 10 + 1 + 2 = 1063.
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
            // start_next_database has reset the byte and game totals, so the second test measures
            // the game against the new database.
            if (!next || passes_limit()) {
                report_game(state, game, GameFate::left_out);
                state.loop_end = LoopEnd::format_limit;
                state.first_game_left_out = state.games_examined + 1;
                return false;
            }
        }
        remember_stored_game(state);
        const auto length = static_cast<std::size_t>(game.length);
        state.cbf_bytes += game.length;
        state.games_converted += 1;
        // Written after both totals have moved, so the entry marks the end of this game. With the
        // one from write_first_entry, a new database of N games gets N + 1 entries, the number
        // build_index copies. A failed write shows up in loop_may_go_on before the next game.
        write_long(state.offset_writer, next_offset_entry(state));
        write_low_bytes(state.game_writer, game.cells, length);
        state.games_examined += 1;
    } else if (kind == GameClass::omitted) {
        state.games_omitted += 1;
        if (state.log_file < 0) create_error_log(state);
        // Numbers restart with each source: with 100 games examined before it and 104 by now, this
        // game is logged as 5.
        write_log(state, log_line(state.games_examined + 1 - state.examined_before_source, game.players));
        state.games_examined += 1;
    } else if (kind == GameClass::duplicate) {
        state.games_duplicate += 1;
        state.games_examined += 1;
    }
    report_game(state, game, fate_of(kind, game.cut));
    counters.show(state, false);
    return !game.cut;
}

// The outcome holds pointers and views into `game`, so it has to be used up before the next game
// is read into the same record.
GameOutcome read_and_encode(ReaderState& reader_state, BufferedReader& source, GameRecord& game) {
    read_game_or_fail(reader_state, source, game);
    GameOutcome outcome;
    outcome.kind = classify_game(game, source.at_end);
    outcome.cut = static_cast<bool>(source.failure);
    // A game whose moves cannot all be numbered is not stored: its record
    // would decode to other moves.
    if (!outcome.cut && outcome.kind == GameClass::converted && !encode_cb_game(game)) {
        outcome.kind = GameClass::omitted;
        note_unnumbered_move(game);
    }
    outcome.cells = game.encoded_bytes.data();
    outcome.length = game.encoded_length;
    outcome.players = game.players.view();
    outcome.failure = game.failure;
    outcome.first_line = game.first_line;
    outcome.dropped = game.dropped;
    return outcome;
}

void run_conversion(DriverState& state) { run_conversion_from(state, state.source_reader, state.reader); }

void run_conversion_from(DriverState& state, BufferedReader& source, ReaderState& reader_state) {
    GameRecord& game = state.game;
    CountersLine counters;
    reset_game(game);
    // Stands unless loop_may_go_on or take_game puts another reason in its place.
    state.loop_end = LoopEnd::source_end;
    // On a terminal a game's console lines wait until its counters are up to
    // date; elsewhere they go out as they come (the same bytes either way).
    const bool hold_messages = platform::console_is_terminal();
    // Lives outside the loop body because outcome.messages is a view of it that take_game still
    // reads.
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
        // take_game looks for the cause of a cut in state.source_reader, so a failure of another
        // reader is copied there first.
        if (outcome.cut && &source != &state.source_reader) state.source_reader.failure = source.failure;
        if (!take_game(state, counters, outcome)) break;
    }
    counters.finish(state);
}

void close_error_log(DriverState& state) {
    if (state.log_file < 0) return;
    const int fd = state.log_file;
    // Cleared before the close, so that a second call finds nothing to do.
    state.log_file = -1;
    state.io.ops.close_file(fd);
    const int error = state.io.ops.take_pending_io_result();
    if (error != 0) fail_log(state, "closed", error);
}

}  // namespace vortak
