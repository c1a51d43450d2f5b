// The conversion loop in the test process: how a game is judged, the log
// line and counters text, and whole runs of the main routine stopped by the
// keystroke hook or by a full disk from the file layer's fault hook.

#include "driver/conversion_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/main_routine.h"
#include "files/buffered_file.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "support/cb_decoder.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using test_support::big_endian_longs;
using test_support::read_bytes;

// The kept text that counts up in place says what counters_text says, for
// runs of games that carry over nines, gain digits, omit games, start again
// or jump, up to the largest count.
TEST(ConversionLoopText, KeptCountersTextAgreesWithCountersText) {
    struct Step {
        std::int32_t examined, omitted;
    };
    std::vector<Step> steps;
    auto run = [&steps](std::int32_t from, std::int32_t to, std::int32_t omitted) {
        for (std::int64_t n = from; n <= to; ++n) steps.push_back({static_cast<std::int32_t>(n), omitted});
    };
    run(0, 1205, 0);
    run(1206, 1300, 1);
    steps.push_back({1300, 2});
    run(1301, 1310, 2);
    steps.push_back({0, 0});
    run(1, 20, 0);
    steps.push_back({99999, 7});
    run(100000, 100002, 7);
    steps.push_back({50, 7});
    steps.push_back({49, 7});
    run(2147483600, 2147483647, 0);
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        const auto examined = static_cast<std::int32_t>(rng() % 3 == 0 ? rng() % 2147483648u : rng() % 1000);
        const auto omitted = static_cast<std::int32_t>(rng() % 5);
        steps.push_back({examined, omitted});
        if (rng() % 2 && examined < 2147483647) steps.push_back({examined + 1, omitted});
    }
    CountersText kept;
    for (const Step& step : steps) {
        ASSERT_EQ(kept.of(step.examined, step.omitted), counters_text(step.examined, step.omitted))
            << step.examined << " " << step.omitted;
    }
}

// ---------------------------------------------------------------------------
// Judging a game that has just been read.

struct ClassifyCase {
    bool input_ended;
    std::int16_t plies;
    bool failed;
    GameClass expected;
};

TEST(ConversionLoopClassify, IgnoredOnlyAtTheEndWithoutAPlayedMove) {
    const ClassifyCase cases[] = {
        {true, 0, false, GameClass::ignored},    // empty lines after the last game
        {true, 0, true, GameClass::ignored},     // last game failing on its first move
        {true, 3, false, GameClass::converted},  // last game, read up to the end
        {true, 3, true, GameClass::omitted},     // last game failing later
        {false, 0, false, GameClass::converted}, // a game without moves in the middle
        {false, 0, true, GameClass::omitted},    // failing on its first move in the middle
        {false, 40, false, GameClass::converted},
        {false, 40, true, GameClass::omitted},
    };
    for (const ClassifyCase& c : cases) {
        GameRecord game;
        reset_game(game);
        game.plies = c.plies;
        game.failed = c.failed;
        EXPECT_EQ(classify_game(game, c.input_ended), c.expected)
            << "ended " << c.input_ended << " plies " << c.plies << " failed " << c.failed;
    }
}

// ---------------------------------------------------------------------------
// The error log's line and the counters text.

TEST(ConversionLoopText, LogLineHasTheNumberInSixThenFourBlanksThenThePlayers) {
    struct Case {
        std::int32_t number;
        std::string players;
        std::string expected;
    };
    const std::string longest(46, 'p');
    const Case cases[] = {
        {3, "White - Black", "     3    White - Black\r\n"},
        {1, "", "     1    \r\n"},
        {1, " - Black", "     1     - Black\r\n"},
        {999999, "X", "999999    X\r\n"},
        {1234567, "X", "1234567    X\r\n"},  // a wider number is not cut
        {42, longest, "    42    " + longest + "\r\n"},
    };
    for (const Case& c : cases) {
        GameRecord game;
        reset_game(game);
        game.players.assign(c.players);
        EXPECT_EQ(log_line(c.number, game), c.expected);
    }
}

TEST(ConversionLoopText, CountersTextIsBothNumbersWithoutPadding) {
    EXPECT_EQ(counters_text(0, 0), "0  Games examined  0  Games omitted");
    EXPECT_EQ(counters_text(12, 1), "12  Games examined  1  Games omitted");
    EXPECT_EQ(counters_text(2147483647, 2147483647), "2147483647  Games examined  2147483647  Games omitted");
}

// ---------------------------------------------------------------------------
// Whole runs of the main routine in this process. Its console output goes
// to a file while it runs; the reader's program-wide state and the test
// hooks are put back before and after each run.

// A text followed by a number ("KEY" and 7 give "KEY7").
std::string numbered(const char* text, long long number) {
    std::string result = text;
    result += std::to_string(number);
    return result;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Captured {
    int exit_code = -1;
    std::string out;
    std::string err;
    // False when the console took the test program's output for a terminal
    // before (it decides once): the counters line may then skip repaints.
    bool plain_counters = true;
};

class ConversionLoopRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        fs::copy_file(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn", dir_ / "london.pgn");
        fs::permissions(dir_ / "london.pgn", fs::perms::owner_read | fs::perms::owner_write);
        restore_hooks();
    }
    void TearDown() override {
        restore_hooks();
    }

    static void restore_hooks() { platform::set_key_after_polls(-1); }

    // Runs the main routine on london.pgn into the database named target,
    // with the keystroke hook and the write fault set as given (-1: off).
    Captured convert(const std::string& target, long key_after_polls, long long fault_after_bytes) {
        restore_hooks();
        platform::set_key_after_polls(key_after_polls);
        RunSettings settings;
        settings.write_budget = fault_after_bytes;

        platform::console_flush();
        std::fflush(stdout);
        std::fflush(stderr);
        const std::string out_name = (dir_ / "stdout.txt").string();
        const std::string err_name = (dir_ / "stderr.txt").string();
        const int out_fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err_fd = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Standard input from an empty file: no terminal, so only the hook
        // can report a key.
        const std::string in_name = (dir_ / "stdin.txt").string();
        std::ofstream(in_name).close();
        const int in_fd = ::open(in_name.c_str(), O_RDONLY | O_CLOEXEC);
        const int saved_in = ::dup(0);
        const int saved_out = ::dup(1);
        const int saved_err = ::dup(2);
        Captured result;
        if (out_fd < 0 || err_fd < 0 || in_fd < 0 || saved_in < 0 || saved_out < 0 || saved_err < 0) {
            ADD_FAILURE() << "cannot redirect the console";
            return result;
        }
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        result.plain_counters = !platform::console_is_terminal();
        result.exit_code = main_routine({(dir_ / "london.pgn").string(), (dir_ / target).string()}, settings);
        platform::console_flush();
        ::dup2(saved_in, 0);
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);
        for (int fd : {in_fd, out_fd, err_fd, saved_in, saved_out, saved_err}) ::close(fd);
        restore_hooks();

        result.out = read_bytes(out_name);
        result.err = read_bytes(err_name);
        for (const std::string& name : {in_name, out_name, err_name}) fs::remove(name);
        return result;
    }

    cbtest::DecodeResult decode(const std::string& base) const {
        return cbtest::decode_database((dir_ / (base + ".CBI")).string(), (dir_ / (base + ".CBF")).string());
    }

    test_support::TempFolder folder_{"vortak-loop"};
    fs::path dir_;
};

// A game far longer than any real one (a comment line of 40 MB) is no
// game's worth to wait for: a key pressed while it is read stops the run
// inside it, with the games before it kept.
TEST_F(ConversionLoopRun, KeyStopsTheRunInsideAGameOfManyMegabytes) {
    const std::string game = "[Event \"e\"]\n\n1. e4 e5 2. Nf3 Nc6 1-0\n\n";
    test_support::write_bytes(dir_ / "london.pgn", game + game + "[Event \"long\"]\n\n1. d4 {" + std::string(40 << 20, 'x') +
                                         "} d5 *\n\n" + game);
    const Captured whole = convert("whole", -1, -1);
    ASSERT_EQ(whole.exit_code, 0);
    ASSERT_EQ(decode("WHOLE").games.size(), 4u);
    // The loop looks for a key before each of the first three games; the
    // next look is the reader's, inside the long line.
    const Captured run = convert("key", 3, -1);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "vortak: stopped: the database holds the first 2 games\n");
    const cbtest::DecodeResult stopped = decode("KEY");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.games.size(), 2u);
}

TEST_F(ConversionLoopRun, KeyStopsTheRunAfterTheGameInProgress) {
    const Captured full = convert("full", -1, -1);
    ASSERT_EQ(full.exit_code, 0);
    const cbtest::DecodeResult reference = decode("FULL");
    ASSERT_TRUE(reference.ok) << reference.error;
    ASSERT_GT(reference.games.size(), 10u);

    for (const long polls : {0L, 1L, 7L}) {
        SCOPED_TRACE(polls);
        const std::string base = numbered("KEY", polls);
        const Captured run = convert(base, polls, -1);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "vortak: stopped: the database holds the first " + std::to_string(polls) + " games\n");
        // One counters line per game read, none for the key that stops it.
        if (run.plain_counters) {
            EXPECT_EQ(count_of(run.out, "  Games examined  "), static_cast<std::size_t>(polls));
        }
        if (polls > 0) {
            EXPECT_TRUE(run.out.ends_with(counters_text(static_cast<std::int32_t>(polls), 0) + "."));
        } else {
            EXPECT_TRUE(run.out.ends_with("\n\n."));
        }

        const std::vector<std::uint32_t> index = big_endian_longs(read_bytes(dir_ / (base + ".CBI")));
        ASSERT_EQ(index.size(), static_cast<std::size_t>(polls) + 2);
        EXPECT_EQ(index[0], static_cast<std::uint32_t>(polls) + 1);
        EXPECT_EQ(index.back(), fs::file_size(dir_ / (base + ".CBF")) + index.size());
        const cbtest::DecodeResult stopped = decode(base);
        ASSERT_TRUE(stopped.ok) << stopped.error;
        ASSERT_EQ(stopped.games.size(), static_cast<std::size_t>(polls));
        for (std::size_t g = 0; g < stopped.games.size(); ++g) {
            EXPECT_EQ(stopped.games[g].players, reference.games[g].players);
            EXPECT_EQ(stopped.games[g].moves, reference.games[g].moves);
        }
        EXPECT_FALSE(fs::exists(dir_ / (base + ".III")));
    }
}

TEST_F(ConversionLoopRun, FullDiskEndsTheLoopAfterTheGameWhoseWriteFailedAndWritesNoDatabase) {
    const Captured full = convert("full", -1, -1);
    ASSERT_EQ(full.exit_code, 0);
    // S(g), the game file's size before game g, from the complete index.
    const std::vector<std::uint32_t> index = big_endian_longs(read_bytes(dir_ / "FULL.CBI"));
    ASSERT_GE(index.size(), 3u);
    std::vector<std::uint64_t> before_game;  // before_game[g - 1] = S(g)
    for (std::size_t g = 1; g < index.size(); ++g) before_game.push_back(index[g] - g - 1);

    struct Case {
        long long budget;
        std::uint64_t failing_byte;  // the byte whose write flushes the buffer that no longer fits
    };
    // The game file is flushed 10000 bytes at a time, when byte 10001,
    // 20001, ... arrives; the first flush that does not fit fails.
    const Case cases[] = {{15000, 20001}, {20000, 30001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        ASSERT_GT(before_game.back(), c.failing_byte) << "the source is too small for this budget";
        // The game that holds the failing byte is the last one examined.
        std::size_t last_game = 1;
        while (before_game[last_game] < c.failing_byte) ++last_game;

        const std::string base = numbered("FULL", c.budget);
        const Captured run = convert(base, -1, c.budget);
        EXPECT_EQ(run.exit_code, 5);
        EXPECT_EQ(run.err, (dir_ / (base + ".CBF.part")).string().insert(0, "vortak: ") +
                               ": No space left on device: the database was not written\n");
        EXPECT_EQ(run.out.find("IO-error"), std::string::npos);
        if (run.plain_counters) {
            EXPECT_EQ(count_of(run.out, "  Games examined  "), last_game);
        }
        const std::string tail =
            counters_text(static_cast<std::int32_t>(last_game), 0) + std::string(1 + last_game / 50, '.');
        EXPECT_TRUE(run.out.ends_with(tail)) << "expected the end " << tail;
        for (const char* extension : {".CBF", ".CBI", ".III", ".CBF.part", ".CBI.part"}) {
            EXPECT_FALSE(fs::exists(dir_ / (base + extension))) << extension;
        }
    }
}

}  // namespace
}  // namespace vortak

namespace vortak {
namespace {

// The terminal's counters line after the counters: share read, rate, time left.
TEST(ProgressText, ShareRateAndTimeLeft) {
    struct Case {
        std::int64_t read, size;
        std::int32_t games;
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, 1000, 0, 0.0, "  0%"},
        {250, 1000, 10, 0.4, "  25%"},  // no rate in the first half second
        {250, 1000, 500, 2.0, "  25%  250 games/s  0:06 left"},
        {1000, 1000, 500, 2.0, "  100%  250 games/s  0:00 left"},
        {1200, 1000, 500, 2.0, "  100%  250 games/s  0:00 left"},  // a file that grew
        {1, 7200, 1, 1.0, "  0%  1 games/s  1:59:59 left"},
        {10, 1000, 3, 1.0, "  1%  3 games/s  1:39 left"},
        {-1, -1, 600, 3.0, "  200 games/s"},  // a pipe: no size
        {0, 1000, 0, 1.0, "  0%  0 games/s"},  // nothing read yet: no time left
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progress_text(c.read, c.size, c.games, c.seconds), c.text) << c.read << " of " << c.size;
    }
}

}  // namespace
}  // namespace vortak
