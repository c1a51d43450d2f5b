#include "driver/conversion_loop.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "chessbase/game_encoding.h"
#include "driver/database_files.h"
#include "files/names.h"
#include "pgn/movetext.h"
#include "platform/console.h"

namespace vortak {

namespace {

constexpr int counters_column = 10;

[[noreturn]] void fail_log(const DriverState& state, const char* what, int error) {
    platform::fail_io(platform::exit_log_failure,
                      std::string("vortak: I/O error ") + what + " the error log " + state.log_name + ": " + std::strerror(error));
}

void create_error_log(DriverState& state) {
    state.log_name = state.source_name;
    strip_extension(state.log_name);
    state.log_name += ".log";
    state.log_file = ::open(state.log_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (state.log_file < 0) fail_log(state, "creating", errno);
}

void write_log(DriverState& state, const std::string& line) {
    const char* data = line.data();
    std::size_t size = line.size();
    while (size > 0) {
        const ssize_t n = ::write(state.log_file, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail_log(state, "writing", n < 0 ? errno : ENOSPC);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes the counters line. On a terminal a repaint may wait while games go
// by quickly, unless something else was written since the last one.
class CountersLine {
public:
    void show(const DriverState& state, bool force) {
        const bool screen_changed = platform::console_bytes_written() != bytes_after_paint_;
        const auto now = std::chrono::steady_clock::now();
        if (terminal_ && !force && !screen_changed && now - last_paint_ < std::chrono::milliseconds(40)) {
            stale_ = true;
            return;
        }
        platform::console_cursor_to_column(counters_column);
        text_.clear();
        append_counters_text(text_, state.games_examined, state.games_omitted);
        platform::console_write(text_);
        if (terminal_) platform::console_flush();
        bytes_after_paint_ = platform::console_bytes_written();
        last_paint_ = now;
        stale_ = false;
    }
    void finish(const DriverState& state) {
        if (stale_) show(state, true);
    }

private:
    std::string text_;  // kept, so that a repaint allocates nothing
    bool terminal_ = platform::console_is_terminal();
    bool stale_ = false;
    std::uint64_t bytes_after_paint_ = ~std::uint64_t{0};
    std::chrono::steady_clock::time_point last_paint_{};
};

}  // namespace

GameClass classify_game(const GameRecord& game, bool input_ended) {
    if (input_ended && game.plies == 0) return GameClass::ignored;
    if (!game.failed) return GameClass::converted;
    return GameClass::omitted;
}

std::string log_line(std::int32_t number, const GameRecord& game) {
    char head[16];
    std::snprintf(head, sizeof head, "%6d    ", static_cast<int>(number));
    std::string line(head);
    line += game.players.view();
    line += "\r\n";
    return line;
}

void append_counters_text(std::string& text, std::int32_t examined, std::int32_t omitted) {
    char digits[16];
    text.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, examined).ptr - digits));
    text += "  Games examined  ";
    text.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, omitted).ptr - digits));
    text += "  Games omitted";
}

std::string counters_text(std::int32_t examined, std::int32_t omitted) {
    std::string text;
    append_counters_text(text, examined, omitted);
    return text;
}

void run_conversion(DriverState& state) {
    GameRecord& game = state.game;
    CountersLine counters;
    reset_game(game);
    while (!io_failed && !state.source_reader.at_end && !platform::key_waiting()) {
        read_game(state.source_reader, game);
        GameClass kind = classify_game(game, state.source_reader.at_end);
        // A game whose moves cannot all be numbered is not stored: its
        // record would decode to other moves.
        if (kind == GameClass::converted && !encode_cb_game(game)) kind = GameClass::omitted;
        if (kind == GameClass::converted) {
            const auto length = static_cast<std::size_t>(game.encoded_length);
            state.cbf_bytes = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.cbf_bytes) +
                                                        static_cast<std::uint32_t>(game.encoded_length));
            state.games_converted += 1;
            write_long(state.offset_writer, next_offset_entry(state));
            for (std::size_t i = 0; i < length; ++i) write_byte(state.game_writer, game.encoded_bytes[i]);
            state.games_examined += 1;
        } else if (kind == GameClass::omitted) {
            state.games_omitted += 1;
            if (state.games_omitted == 1) create_error_log(state);
            write_log(state, log_line(state.games_examined + 1, game));
            state.games_examined += 1;
        }
        counters.show(state, false);
    }
    counters.finish(state);
}

void close_error_log(DriverState& state) {
    if (state.log_file < 0) return;
    const int fd = state.log_file;
    state.log_file = -1;
    if (::close(fd) != 0) fail_log(state, "closing", errno);
}

}  // namespace vortak
