// The console: buffered standard output, one-line reads for the prompts, the
// cursor move of the counters line, and the keystroke test that stops a run.
// A console that cannot be written or read ends the program with a one-line
// report on standard error and one of the exit codes below.
#pragma once

#include "platform/one_copy_begin.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vortak::platform {

enum ExitCode : int {
    exit_ok = 0,               // the source was read to its end, or a key stopped the run
    exit_nothing_done = 1,     // no source, an output that cannot be made or would be the source
    exit_console_failure = 2,  // standard output could not be written, or standard input read
    exit_log_failure = 3,      // the error log could not be created, written or closed
    exit_delete_failure = 4,   // the temporary offset file could not be deleted
    exit_database_failure = 5, // the database could not be written; an existing one is left as it was
    exit_format_limit = 6,     // the format's limit was reached; the database holds the games before
    exit_read_failure = 7,     // the source could not be read to its end
    exit_unsound_database = 8, // a database checked and found damaged
    exit_wrong_call = 64,      // an unknown option
    exit_signal_base = 128,    // + the number of the signal that stopped the run
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes their place (screen text written
// into a database file). Called first, before any file is opened.
void open_standard_descriptors();

void console_write(std::string_view text);
void console_line(std::string_view text);  // text and a line end
void console_flush();
bool console_is_terminal();
// While one lives, what this thread writes to the console is appended to the
// text instead (the messages of a game read on a thread of its own, which
// the run writes out in game order).
class ConsoleCapture {
public:
    explicit ConsoleCapture(std::string& into);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    std::string* previous_;
};

// Everything written so far, in bytes (tells whether the screen changed).
std::uint64_t console_bytes_written();

// The terminal's request to clear the row from the cursor on.
inline constexpr std::string_view erase_to_line_end = "\x1b[K";

// Moves the cursor to a column (from 1) of the row that holds it. On a
// terminal: carriage return and a cursor-forward sequence; elsewhere a
// carriage return and blanks, so that files and pipes stay plain text.
void console_cursor_to_column(int column);

// Reads one line from standard input, without its line end. A closed input
// gives the empty line; a read error ends the program.
std::string console_read_line();

// On a terminal, ends the row that holds the cursor unless it is empty.
void console_end_line();

// Writes one line to standard error (standard output is flushed first; on a
// terminal the row that holds the cursor is ended first).
void report_error(std::string_view line);
// A name as a message shows it: control characters are written as escapes
// (\n, \r, \t, \x1b), so that the message stays one line.
std::string shown_name(std::string_view name);
// "vortak: NAME: reason" on standard error, the name shown as above.
void report_failure(std::string_view name, std::string_view reason);

// Ends the program at once: flushes what it can, removes the files named by
// remove_at_fatal_exit, writes the report line to standard error, restores
// the terminal and exits with the code.
[[noreturn]] void fail_io(int exit_code, std::string_view report);

// The temporary files that an ending at once must not leave behind.
void remove_at_fatal_exit(const std::string& name);
void keep_at_fatal_exit(const std::string& name);
// A file grown by the run that an ending at once cuts back to its size
// (size -1: none).
void cut_at_fatal_exit(const std::string& name, long long size);

// Keystroke test. keyboard_start puts a terminal into single-key mode (no
// echo, no Enter needed) and makes SIGINT, SIGTERM and SIGHUP count as a
// key; keyboard_stop restores the terminal (it also runs at every exit).
// With use_keys false only the signals count (standard input is the source).
void keyboard_start(bool use_keys = true);
void keyboard_stop();
bool key_waiting();
// Reads and drops the key that key_waiting saw (all its bytes).
void drop_waiting_key();

// Test hook: lets a test decide what key_waiting answers after n more calls.
void set_key_after_polls(long polls);

}  // namespace vortak::platform

#include "platform/one_copy_end.h"
