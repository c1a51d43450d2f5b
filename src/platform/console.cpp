/*
 * Buffers the program's standard output, reads lines and single keys from the terminal, and ends
 * the process when input or output fails. Text gathers in one buffer that is written when it is
 * large, before a line is read and before an error is reported, so the streams stay in order. A
 * failed write or read goes to fail_io, which tidies the registered files, restores the terminal
 * and does not return. Starting the keyboard changes the terminal mode and catches stop signals;
 * stopping it undoes both.
 */
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/stop_signal.h"

namespace vortak::platform {

namespace {

std::string out_buffer;
std::uint64_t bytes_written = 0;
// Where this thread's console text goes instead of standard output.
thread_local std::string* capture = nullptr;
// -1 until the first query, then 0 or 1.
int stdout_is_tty = -1;
bool stdout_closed = false;
char last_written = '\n';  // the last byte written to standard output  // descriptor 1 was closed when the program started

bool keyboard_active = false;
// When false, waiting keys are ignored and key_waiting reports just stop signals and the poll
// countdown.
bool keys_count = true;
std::vector<std::string> fatal_exit_files;
std::string fatal_cut_file;
// A negative size means there is no file to cut.
long long fatal_cut_size = -1;
// True only while the terminal is in the changed mode, so saved_terminal is then valid to put
// back.
bool terminal_saved = false;
struct termios saved_terminal {};
long key_polls_left = -1;

// Repeats after a short write or an interrupting signal until all bytes are out. On false, errno
// still tells the cause and part of the data may have been written.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void restore_terminal() {
    if (terminal_saved) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_saved = false;
    }
}

void restore_at_exit() { restore_terminal(); }

}  // namespace

// Fills closed descriptors 0 to 2 with /dev/null, so that a file opened later cannot land on one
// of them and receive console text.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Standard output stays closed to the console: writing it fails.
        if (fd == STDOUT_FILENO) stdout_closed = true;
        // The lowest free descriptor is the one that is closed.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

bool console_is_terminal() {
    if (stdout_is_tty < 0) stdout_is_tty = ::isatty(STDOUT_FILENO) ? 1 : 0;
    return stdout_is_tty == 1;
}

void console_flush() {
    if (out_buffer.empty()) return;
    // The write's errno is saved before anything else can change it, and the buffer is emptied
    // before fail_io.
    if (stdout_closed || !write_all(STDOUT_FILENO, out_buffer.data(), out_buffer.size())) {
        const int err = stdout_closed ? EBADF : errno;
        out_buffer.clear();
        fail_io(exit_console_failure, std::string("vortak: standard output: cannot be written: ") + std::strerror(err));
    }
    out_buffer.clear();
}

// Captured text bypasses the buffer, the byte count and last_written. Other text counts as soon as
// it is buffered, and 65536 bytes or more force a flush.
void console_write(std::string_view text) {
    if (capture != nullptr) {
        capture->append(text);
        return;
    }
    out_buffer.append(text);
    bytes_written += text.size();
    if (!text.empty()) last_written = text.back();
    if (out_buffer.size() >= 1 << 16) console_flush();
}

void console_line(std::string_view text) {
    console_write(text);
    console_write("\n");
}

std::uint64_t console_bytes_written() { return bytes_written; }

// Captures nest: each one remembers the target before it, so they must end in reverse order, on
// the thread that began them, and the string must outlive its capture.
ConsoleCapture::ConsoleCapture(std::string& into) : previous_(capture) { capture = &into; }
ConsoleCapture::~ConsoleCapture() { capture = previous_; }

// Columns count from 1. For column 5 a terminal gets a carriage return and a move right by 4;
// other output gets a carriage return and four blanks.
void console_cursor_to_column(int column) {
    if (column < 1) column = 1;
    if (console_is_terminal()) {
        console_write("\r");
        if (column > 1) {
            char seq[24];
            std::snprintf(seq, sizeof seq, "\x1b[%dC", column - 1);
            console_write(seq);
        }
    } else {
        static constexpr std::string_view blanks = "\r                                ";
        const auto wanted = static_cast<std::size_t>(column);
        console_write(blanks.substr(0, wanted <= blanks.size() ? wanted : blanks.size()));
        for (std::size_t i = blanks.size(); i < wanted; ++i) console_write(" ");
    }
}

std::string console_read_line() {
    console_flush();
    std::string line;
    for (;;) {
        char c;
        // One byte at a time, so that input after the line break stays unread for the next reader.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EBADF) break;  // no standard input at all: an empty answer
            fail_io(exit_console_failure, std::string("vortak: standard input: cannot be read: ") + std::strerror(errno));
        }
        // End of input also ends the line, so a caller cannot tell it from an empty line.
        if (n == 0 || c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void console_end_line() {
    if (console_is_terminal() && last_written != '\n') console_write("\n");
}

void report_error(std::string_view line) {
    // On a terminal a message starts on a line of its own.
    if (capture == nullptr) console_end_line();
    console_flush();
    std::string text(line);
    text.push_back('\n');
    write_all(STDERR_FILENO, text.data(), text.size());
}

// Makes control bytes visible, so a name cannot break the line or steer the terminal: byte 0x1b
// becomes the four characters \x1b. Bytes from 0x80 up pass unchanged, and a backslash is not
// doubled.
std::string shown_name(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            case '\t': shown += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\x%02x", byte);
                    shown += code;
                } else {
                    shown.push_back(c);
                }
        }
    }
    return shown;
}

void report_failure(std::string_view name, std::string_view reason) {
    report_error("vortak: " + shown_name(name) + ": " + std::string(reason));
}

void fail_io(int exit_code, std::string_view report) {
    // Written directly, since console_flush would call back here on failure. After a console
    // failure the text is dropped.
    if (!out_buffer.empty() && exit_code != exit_console_failure && !stdout_closed) {
        write_all(STDOUT_FILENO, out_buffer.data(), out_buffer.size());
    }
    out_buffer.clear();
    if (!fatal_cut_file.empty() && fatal_cut_size >= 0) {
        // O_NOFOLLOW makes the open fail on a symbolic link, and the cut is then skipped.
        const int fd = ::open(fatal_cut_file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(fatal_cut_size)) == 0) ::fsync(fd);
        if (fd >= 0) ::close(fd);
    }
    for (const std::string& name : fatal_exit_files) ::unlink(name.c_str());
    fatal_exit_files.clear();
    std::string text(report);
    text.push_back('\n');
    write_all(STDERR_FILENO, text.data(), text.size());
    restore_terminal();
    // _Exit runs no atexit handlers, which is why the terminal is restored just before.
    std::_Exit(exit_code);
}

void remove_at_fatal_exit(const std::string& name) {
    if (std::find(fatal_exit_files.begin(), fatal_exit_files.end(), name) == fatal_exit_files.end())
        fatal_exit_files.push_back(name);
}

// There is one slot: a later call replaces the earlier file and size.
void cut_at_fatal_exit(const std::string& name, long long size) {
    fatal_cut_file = name;
    fatal_cut_size = size;
}

void keep_at_fatal_exit(const std::string& name) {
    fatal_exit_files.erase(std::remove(fatal_exit_files.begin(), fatal_exit_files.end(), name), fatal_exit_files.end());
}

void keyboard_start(bool use_keys) {
    if (keyboard_active) return;
    keyboard_active = true;
    keys_count = use_keys;
    catch_stop_signals();
    // Only a run in the foreground owns the keyboard; changing the terminal
    // from the background would stop the process.
    if (use_keys && ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() &&
        ::tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
        struct termios raw = saved_terminal;
        // Keys arrive without Enter and are not echoed. ISIG is left as it was, so the interrupt
        // key can still raise its signal.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            terminal_saved = true;
            std::atexit(restore_at_exit);
        }
    }
}

void keyboard_stop() {
    restore_terminal();
    if (!keyboard_active) return;
    keyboard_active = false;
    release_stop_signals();
}

bool key_waiting() {
    // With a count of 2, two calls look at the real state and every later one returns true.
    if (key_polls_left >= 0) {
        if (key_polls_left == 0) return true;
        --key_polls_left;
    }
    if (stop_signal() != 0) return true;
    if (!terminal_saved || !keys_count) return false;
    struct pollfd p {};
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    // A zero timeout makes this a look without waiting; the key stays unread until
    // drop_waiting_key or a read takes it.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void drop_waiting_key() {
    if (!terminal_saved) return;
    // A key may send several bytes (an arrow key sends three); those that
    // have arrived go with it.
    for (;;) {
        struct pollfd p {};
        p.fd = STDIN_FILENO;
        p.events = POLLIN;
        if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
        char bytes[64];
        if (::read(STDIN_FILENO, bytes, sizeof bytes) <= 0) return;
    }
}

// A negative count turns the countdown off. An earlier stop signal is cleared, as it would make
// key_waiting true at once.
void set_key_after_polls(long polls) {
    key_polls_left = polls;
    clear_stop_signal();
}

}  // namespace vortak::platform
