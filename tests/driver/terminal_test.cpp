// A conversion on a terminal: the counters line moves the cursor with an
// escape sequence, a single key (no Enter) stops the run after the game in
// progress with a complete index, and the terminal gets its mode back.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using test_support::big_endian_longs;
using test_support::read_bytes;
using test_support::TempFolder;

// The tests run the program on a pseudo-terminal, where it behaves as it does for a person at a
// keyboard, and collect everything it draws. The runner waits until counters show on the screen,
// then sends one key or one signal if asked, reads on until the program closes its side, and
// finally takes the terminal modes and the exit code. The tests compare the collected screen, the
// modes and the database files with what a stopped or a completed run must leave.
struct TerminalRun {
    bool started = false;  // false where no pseudo-terminal can be had
    std::string screen;
    int exit_code = -1;
    tcflag_t local_modes_after = 0;
};

// Runs the program on a pseudo-terminal in the folder; once the screen shows
// the first counters, types one key, or sends the signal when one is given.
TerminalRun run_on_terminal(const fs::path& folder, const std::string& source, const std::string& target,
                            int signal_number = 0, bool interrupt = true) {
    TerminalRun run;
    int master = -1;
    // The child gets the other side of the terminal as its standard input, output and error and as
    // its controlling terminal; the parent keeps only the master side.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // The child leaves with _exit, so it runs none of the exit handlers and flushes none of
        // the buffers it inherited from the test process.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execl(VORTAK_BINARY, "vortak", source.c_str(), target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // No child exists here. With started still false, the tests skip instead of failing.
    if (pid < 0) return run;
    run.started = true;
    // Set once the key or signal has gone out, so that it is sent a single time; a failed attempt
    // leaves it false and the next pass tries again.
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        // The wait is only 50 ms, so the deadline and the test for the counters are looked at even
        // while the program draws nothing.
        if (::poll(&p, 1, 50) > 0) {
            char data[4096];
            const ssize_t n = ::read(master, data, sizeof data);
            // Linux reports the closed far side of a pseudo-terminal as an error and not as an end
            // of file, so both count as the end.
            if (n <= 0) break;  // the program has ended and closed the terminal
            run.screen.append(data, static_cast<std::size_t>(n));
        }
        // Once the counters are on the screen the conversion is under way. A key or signal sent
        // earlier could arrive before the program is ready for it.
        if (interrupt && !typed && run.screen.find("Games examined") != std::string::npos) {
            if (signal_number != 0) {
                typed = ::kill(pid, signal_number) == 0;
            } else {
                // An arrow key: three bytes, all of which the run takes.
                typed = ::write(master, "\x1b[A", 3) == 3;
            }
        }
    }
    termios modes{};
    // The modes belong to the terminal and outlast the program, so they can be read after it has
    // ended, but only while the master side is open.
    if (::tcgetattr(master, &modes) == 0) run.local_modes_after = modes.c_lflag;
    int status = 0;
    // The exit code stays -1 when a signal kills the program outright, which separates that from a
    // run that catches the signal and exits by itself.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    ::close(master);
    return run;
}

TEST(Terminal, AKeyStopsTheRunWithACompleteIndexAndTheTerminalIsRestored) {
    TempFolder folder("vortak-terminal");
    ASSERT_TRUE(folder.ok());
    std::string games;
    for (int copy = 0; copy < 30; ++copy) games += read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Capablanca.pgn");
    test_support::write_bytes(folder.path() / "many.pgn", games);

    const TerminalRun run = run_on_terminal(folder.path(), "many.pgn", "many");
    if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(run.exit_code, 0) << run.screen;
    EXPECT_NE(run.screen.find("\r\x1b[9C"), std::string::npos) << "cursor moved by an escape sequence";
    EXPECT_NE(run.screen.find("Index entries\r\nvortak: stopped: the database holds the first "), std::string::npos)
        << "the message on a line of its own: " << run.screen;
    EXPECT_EQ(run.screen.find("^["), std::string::npos) << "the key was not echoed";
    EXPECT_EQ(run.screen.find("\r         1  Games"), std::string::npos) << "no blanks in place of the cursor move";
    EXPECT_TRUE(run.local_modes_after & ICANON) << "line mode back";
    EXPECT_TRUE(run.local_modes_after & ECHO) << "echo back";

    const std::vector<std::uint32_t> index = big_endian_longs(read_bytes(folder.path() / "MANY.CBI"));
    const auto game_file_size = fs::file_size(folder.path() / "MANY.CBF");
    ASSERT_GE(index.size(), 2u);
    const std::uint32_t converted = index[0] - 1;
    EXPECT_LT(converted, 30u * 597u) << "the key stopped the run before the end";
    EXPECT_EQ(index.size(), converted + 2u);
    EXPECT_EQ(index.back(), game_file_size + converted + 2u) << "closing entry matches the game file";
    EXPECT_FALSE(fs::exists(folder.path() / "MANY.III"));
}

// Counters that wait for their repaint are brought up to date before a
// game's console line, and the run ends with a line end.
TEST(Terminal, CountersAreCurrentBeforeAMessageAndTheRunEndsWithALineEnd) {
    TempFolder folder("vortak-terminal");
    ASSERT_TRUE(folder.ok());
    std::string games = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn");
    games += test_support::failing_game;
    test_support::write_bytes(folder.path() / "late.pgn", games);
    const TerminalRun run = run_on_terminal(folder.path(), "late.pgn", "late", 0, false);
    if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(run.exit_code, 0) << run.screen;
    const std::size_t message = run.screen.find("  Illegal Move!!");
    ASSERT_NE(message, std::string::npos);
    const std::size_t counters = run.screen.rfind("Games examined", message);
    ASSERT_NE(counters, std::string::npos);
    const std::size_t start = run.screen.rfind("\x1b[9C", counters) + 4;
    EXPECT_TRUE(run.screen.substr(start, message - start).starts_with("251  Games examined  0  Games omitted  "))
        << "the counters before the message are those of the games before it";
    EXPECT_NE(run.screen.find("%\x1b[K"), std::string::npos) << "the share of the source read, then the row cleared";
    // The index is one line that counts up, on a row of its own, in place of
    // the dots, and the run ends with a line end.
    EXPECT_EQ(run.screen.find("Games omitted."), std::string::npos) << "no dots";
    EXPECT_NE(run.screen.find("\r\n\r\x1b[9C1  Index entries"), std::string::npos) << run.screen;
    EXPECT_TRUE(run.screen.ends_with("\r\x1b[9C252  Index entries\r\n")) << run.screen;
}

TEST(Terminal, ASignalStopsTheRunWithItsCodeAndTheTerminalIsRestored) {
    TempFolder folder("vortak-terminal");
    ASSERT_TRUE(folder.ok());
    std::string games;
    for (int copy = 0; copy < 30; ++copy) games += read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Capablanca.pgn");
    test_support::write_bytes(folder.path() / "many.pgn", games);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const TerminalRun run = run_on_terminal(folder.path(), "many.pgn", "many", signal_number);
        if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
        // The shell's convention for a run ended by a signal: SIGINT gives 130, SIGTERM 143 and
        // SIGHUP 129.
        EXPECT_EQ(run.exit_code, 128 + signal_number) << run.screen;
        EXPECT_NE(run.screen.find("vortak: stopped: the database holds the first "), std::string::npos) << run.screen;
        EXPECT_TRUE(run.local_modes_after & ICANON) << "line mode back";
        EXPECT_TRUE(run.local_modes_after & ECHO) << "echo back";
        const std::vector<std::uint32_t> index = big_endian_longs(read_bytes(folder.path() / "MANY.CBI"));
        ASSERT_GE(index.size(), 2u);
        EXPECT_LT(index[0] - 1, 30u * 597u) << "the signal stopped the run before the end";
        // The index has the count of games plus two entries, so its size can stand for that sum in
        // the closing entry.
        EXPECT_EQ(index.back(), fs::file_size(folder.path() / "MANY.CBF") + index.size()) << "closing entry";
        EXPECT_FALSE(fs::exists(folder.path() / "MANY.III"));
    }
}

}  // namespace
}  // namespace vortak
