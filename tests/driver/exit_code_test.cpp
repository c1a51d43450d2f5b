// How runs of the built program end: the exit code of every kind of end,
// each from a real run in a temporary folder, the line on standard error,
// and what a signal or a kill leaves on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "driver/process_runner.h"
#include "support/cb_decoder.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_bytes;
using vortak_test::ProcessOptions;
using vortak_test::ProcessResult;

std::string game(const std::string& white, const std::string& movetext) {
    return "[White \"" + white + "\"]\n[Black \"B\"]\n\n" + movetext + "\n\n";
}

const std::string kGood = "1. e4 e5 2. Nf3 Nc6 1-0";
const std::string kBad = "1. e4 e5 2. Ke3 1-0";

std::string corpus_text(int copies) {
    const std::string one = test_support::corpus_text();
    std::string text;
    for (int i = 0; i < copies; ++i) text += one;
    return text;
}

class ExitCodes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
    }
    ProcessResult run(ProcessOptions options) {
        options.working_dir = dir_.string();
        ProcessResult r = vortak_test::run_process(VORTAK_BINARY, options);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        return r;
    }
    ProcessResult run(std::vector<std::string> args) {
        ProcessOptions options;
        options.args = std::move(args);
        return run(options);
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The number of games of a database whose index fits its game file and
    // whose records all decode; -1 when it does not.
    long games_in(const std::string& base) const {
        const cbtest::DecodeResult d =
            cbtest::decode_database((dir_ / (base + ".CBI")).string(), (dir_ / (base + ".CBF")).string());
        if (!d.ok) {
            ADD_FAILURE() << base << ": " << d.error;
            return -1;
        }
        return static_cast<long>(d.games.size());
    }

    test_support::TempFolder folder_{"vortak-exit"};
    fs::path dir_;
};

TEST_F(ExitCodes, EveryEndHasItsCodeAndItsLine) {
    write_bytes(dir_ / "good.pgn", game("A", kGood) + game("C", kGood));
    write_bytes(dir_ / "X.CBF", game("A", kGood));
    fs::create_directory(dir_ / "bad.log");
    write_bytes(dir_ / "bad.pgn", game("A", kGood) + game("C", kBad));
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit_code;
        std::string stderr_text;  // the whole of standard error; "" for nothing
    };
    const Case cases[] = {
        {"a whole conversion", {"good.pgn", "db0"}, 0, ""},
        {"no source", {"missing", "db1"}, 1, "vortak: missing.pgn: No such file or directory\n"},
        {"no target folder", {"good.pgn", "none/db"}, 1, "vortak: none/db: no such folder\n"},
        {"output would be the source", {"X.CBF", "x"}, 1, ""},
        {"the log cannot be created", {"bad.pgn", "db3"}, 3, ""},
        {"an unknown option", {"--frobnicate"}, 64,
         "vortak: unrecognized option '--frobnicate'\nTry 'vortak --help'.\n"},
        {"an unknown short option", {"-x", "db"}, 64, "vortak: unrecognized option '-x'\nTry 'vortak --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (!c.stderr_text.empty()) {
            EXPECT_EQ(r.err, c.stderr_text);
        }
        if (c.exit_code == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_FALSE(r.err.empty());
        }
        if (c.exit_code == 64) {
            EXPECT_EQ(r.out, "") << "nothing on standard output for a wrong call";
        }
    }
    EXPECT_EQ(games_in("DB0"), 2);
    // Only the whole conversion left a database.
    EXPECT_EQ(listing(), (std::vector<std::string>{"DB0.CBF", "DB0.CBI", "X.CBF", "bad.log", "bad.pgn", "good.pgn"}));
}

TEST_F(ExitCodes, AFileThatStartsWithADashIsASource) {
    write_bytes(dir_ / "-games.pgn", game("A", kGood));
    const ProcessResult r = run({"-games", "db"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(games_in("DB"), 1);
}

// The number of jobs, in each way of giving it, changes no byte written.
TEST_F(ExitCodes, JobsOptionsGiveTheSameBytes) {
    write_bytes(dir_ / "games.pgn", read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Capablanca.pgn") +
                                        game("A", kBad) + read_bytes(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn"));
    const ProcessResult reference = run({"--jobs", "1", "games.pgn", "one"});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const std::string cbf = read_bytes(dir_ / "ONE.CBF");
    const std::string cbi = read_bytes(dir_ / "ONE.CBI");
    const std::string log = read_bytes(dir_ / "games.log");
    const std::vector<std::vector<std::string>> ways = {
        {"-j", "2", "games.pgn", "db"}, {"-j3", "games.pgn", "db"}, {"--jobs=8", "games.pgn", "db"},
        {"--jobs", "64", "games.pgn", "db"}, {"games.pgn", "db"}, {"-j", "4", "--", "games.pgn", "db"}};
    for (const auto& args : ways) {
        SCOPED_TRACE(args[0]);
        fs::remove(dir_ / "games.log");
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, reference.out);
        EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), cbf);
        EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), cbi);
        EXPECT_EQ(read_bytes(dir_ / "games.log"), log);
    }
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"-j", "0", "games.pgn"}, {"--jobs", "x", "games.pgn"}, {"-j"}, {"--jobs=-2"}}) {
        SCOPED_TRACE(wrong[0]);
        const ProcessResult r = run(wrong);
        EXPECT_EQ(r.exit_code, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Try 'vortak --help'."), std::string::npos) << r.err;
    }
}

// A source that cannot be read: the kernel answers EIO for the first page
// of a process's own memory file, which is no mapping.
TEST_F(ExitCodes, ASourceThatCannotBeReadEndsWithSeven) {
    if (::access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc here";
    const ProcessResult r = run({"/proc/self/mem", "db"});
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_EQ(r.err,
              "vortak: /proc/self/mem: cannot be read past byte 0: Input/output error; the database holds the first 0 "
              "games\n");
    EXPECT_EQ(games_in("DB"), 0);
}

TEST_F(ExitCodes, AFullFileSystemEndsWithFiveAndLeavesTheOldDatabase) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path small = dir_ / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=200k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    write_bytes(dir_ / "one.pgn", game("A", kGood));
    write_bytes(dir_ / "many.pgn", corpus_text(2));
    const ProcessResult first = run({"one.pgn", "small/db"});
    const std::string old_cbf = read_bytes(small / "DB.CBF");
    const std::string old_cbi = read_bytes(small / "DB.CBI");
    const ProcessResult full = run({"many.pgn", "small/db"});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::string cbf_after = read_bytes(small / "DB.CBF");
    const std::string cbi_after = read_bytes(small / "DB.CBI");
    ::umount(small.c_str());
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(full.exit_code, 5) << full.err;
    EXPECT_EQ(full.err, "vortak: small/DB.CBF.part: No space left on device: the database was not written\n");
    EXPECT_EQ(left, (std::vector<std::string>{"DB.CBF", "DB.CBI"}));
    EXPECT_EQ(cbf_after, old_cbf);
    EXPECT_EQ(cbi_after, old_cbi);
}

// A source that stalls (a pipe with no more to give): a signal still stops
// the run, and the database holds every game that arrived whole.
TEST_F(ExitCodes, ASignalStopsARunThatWaitsForInput) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const fs::path fifo = dir_ / "stalled.pgn";
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Held open for writing, so the reader waits instead of ending.
        const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        const std::string games = game("A", kGood) + game("C", kGood) + game("E", kGood);
        ASSERT_EQ(::write(writer, games.data(), games.size()), static_cast<ssize_t>(games.size()));

        ProcessOptions options;
        options.args = {"stalled.pgn", "db"};
        options.signal_number = signal_number;
        options.signal_after_time = std::chrono::milliseconds(400);
        const ProcessResult r = run(options);
        ::close(writer);
        EXPECT_TRUE(r.signal_sent);
        EXPECT_EQ(r.exit_code, 128 + signal_number) << r.err;
        EXPECT_EQ(r.err, "vortak: stopped: the database holds the first 3 games\n");
        EXPECT_EQ(games_in("DB"), 3);
        EXPECT_EQ(listing(), (std::vector<std::string>{"DB.CBF", "DB.CBI", "stalled.pgn"}));
    }
}

// Signals at random moments of a long run: the run either ends before the
// signal or is stopped by it; either way the database on disk is whole. A
// signal that comes once the run has finished may end the process.
TEST_F(ExitCodes, SignalsAtRandomMomentsLeaveAWholeDatabase) {
    write_bytes(dir_ / "big.pgn", corpus_text(12));
    std::mt19937 gen(8191u);
    for (int round = 0; round < 6; ++round) {
        const int signal_number = std::vector<int>{SIGINT, SIGTERM, SIGHUP}[gen() % 3];
        const auto delay = std::chrono::milliseconds(gen() % 250);
        SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " + std::to_string(delay.count()) + " ms");
        ProcessOptions options;
        options.args = {"-j", round % 2 == 0 ? "1" : "4", "big.pgn", "db"};
        options.signal_number = signal_number;
        options.signal_after_time = delay;
        const ProcessResult r = run(options);
        if (r.term_signal == signal_number) {
            // Before the run caught signals, or after it had finished: a
            // database on disk is the last whole one.
            if (fs::exists(dir_ / "DB.CBI")) games_in("DB");
            for (const char* temporary : {"DB.III", "DB.CBF.part", "DB.CBI.part"}) fs::remove(dir_ / temporary);
            continue;
        }
        const long games = games_in("DB");
        if (r.exit_code == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exit_code, 128 + signal_number) << r.err;
            EXPECT_EQ(r.err, "vortak: stopped: the database holds the first " + std::to_string(games) + " games\n");
        }
        EXPECT_EQ(listing(), (std::vector<std::string>{"DB.CBF", "DB.CBI", "big.pgn"}));
    }
}

// A killed run cannot clean up: it leaves the old database whole and only
// its temporary files, which the next run replaces.
TEST_F(ExitCodes, AKilledRunLeavesTheOldDatabaseWhole) {
    write_bytes(dir_ / "one.pgn", game("A", kGood));
    write_bytes(dir_ / "big.pgn", corpus_text(24));
    ASSERT_EQ(run({"one.pgn", "db"}).exit_code, 0);
    const std::string old_cbf = read_bytes(dir_ / "DB.CBF");
    const std::string old_cbi = read_bytes(dir_ / "DB.CBI");

    ProcessOptions options;
    options.args = {"-j", "1", "big.pgn", "db"};  // one thread: slow enough to be killed on the way
    options.signal_number = SIGKILL;
    options.signal_after_time = std::chrono::milliseconds(60);
    const ProcessResult killed = run(options);
    if (killed.term_signal != SIGKILL) GTEST_SKIP() << "the run ended before the kill";
    EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), old_cbf);
    EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), old_cbi);
    for (const std::string& name : listing()) {
        const bool expected = name == "DB.CBF" || name == "DB.CBI" || name == "big.pgn" || name == "one.pgn" ||
                              name == "DB.III" || name == "DB.CBF.part" || name == "DB.CBI.part";
        EXPECT_TRUE(expected) << name;
    }
    // The next run replaces the leftovers.
    ASSERT_EQ(run({"one.pgn", "db"}).exit_code, 0);
    EXPECT_EQ(listing(), (std::vector<std::string>{"DB.CBF", "DB.CBI", "big.pgn", "one.pgn"}));
}

}  // namespace
}  // namespace vortak
