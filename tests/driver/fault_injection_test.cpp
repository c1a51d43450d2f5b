// Failures at every file call of a run: each call that a conversion makes
// (open, create, read, write, flush, close, rename, delete) is made to fail
// in turn, with and without an old database in the folder. Whatever fails,
// the run must end with an exit code of the table, leave the source alone,
// leave no temporary file behind, and leave on disk either the old database
// byte for byte (or none) or a new one whose every entry decodes.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "driver/main_routine.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "support/cb_decoder.h"
#include "support/child_run.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using platform::FileCall;
using platform::FaultPlan;
using test_support::read_bytes;
using test_support::write_bytes;
using test_support::ChildRun;
using test_support::run_in_child;

const char* kind_name(unsigned kind) {
    static const char* names[] = {"open", "create", "read", "write", "flush", "close", "rename", "remove"};
    return names[kind];
}

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        // Enough games for several buffers of source and game file, and one
        // game that fails, so that the error log is written too.
        source_ = test_support::london_with_a_failing_game();
        ASSERT_FALSE(source_.empty());
        write_bytes(dir_ / "games.pgn", source_);

        RunSettings one_job;
        one_job.jobs = 1;
        const ChildRun clean = run_in_child(dir_, {"games.pgn", "db"}, one_job);
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        clean_cbf_ = read_bytes(dir_ / "DB.CBF");
        clean_cbi_ = read_bytes(dir_ / "DB.CBI");
        clean_log_ = read_bytes(dir_ / "games.log");
        ASSERT_GT(clean_cbf_.size(), 20000u);
        const cbtest::DecodeResult decoded = cbtest::decode_database((dir_ / "DB.CBI").string(), (dir_ / "DB.CBF").string());
        ASSERT_TRUE(decoded.ok) << decoded.error;
        clean_games_ = decoded.games;
        remove_outputs();
    }

    void remove_outputs() {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename() != "games.pgn") fs::remove_all(entry.path());
        }
    }

    // What must hold after a run in which something failed.
    void check_after(const ChildRun& run, bool old_present, const std::string& what, bool delete_failed) {
        SCOPED_TRACE(what + ", exit " + std::to_string(run.exit_code) + ", stderr: " + run.err);
        ASSERT_FALSE(run.crashed);
        static const std::set<int> table = {0, 1, 3, 4, 5, 7};
        EXPECT_TRUE(table.count(run.exit_code)) << "an exit code outside the table";
        if (run.exit_code != 0) {
            EXPECT_FALSE(run.err.empty()) << "a failure with nothing on standard error";
        }
        EXPECT_EQ(read_bytes(dir_ / "games.pgn"), source_) << "the source changed";

        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename().string());
        for (const char* temporary : {"DB.CBF.part", "DB.CBI.part", "DB.III"}) {
            if (!left.count(temporary)) continue;
            // Only a delete that failed may leave its file behind.
            EXPECT_TRUE(delete_failed) << temporary << " left behind";
        }

        const bool has_index = left.count("DB.CBI") > 0;
        const bool new_database = run.exit_code == 0 || run.exit_code == 4 || run.exit_code == 7;
        if (!has_index) {
            EXPECT_FALSE(new_database) << "the run claims a database that is not there";
            return;
        }
        const std::string cbf = left.count("DB.CBF") ? read_bytes(dir_ / "DB.CBF") : std::string();
        const std::string cbi = read_bytes(dir_ / "DB.CBI");
        if (!new_database) {
            EXPECT_TRUE(old_present) << "a failed run left a database where there was none";
            EXPECT_EQ(cbf, kOldCbf) << "the old game file changed";
            EXPECT_EQ(cbi, kOldCbi) << "the old index changed";
            return;
        }
        if (run.exit_code != 7) {
            EXPECT_EQ(cbf, clean_cbf_);
            EXPECT_EQ(cbi, clean_cbi_);
            return;
        }
        // A source that could not be read to its end: the games before.
        const cbtest::DecodeResult decoded = cbtest::decode_database((dir_ / "DB.CBI").string(), (dir_ / "DB.CBF").string());
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_LE(decoded.games.size(), clean_games_.size());
        for (std::size_t g = 0; g < decoded.games.size(); ++g) {
            EXPECT_EQ(decoded.games[g].players, clean_games_[g].players) << "game " << g + 1;
            EXPECT_EQ(decoded.games[g].moves, clean_games_[g].moves) << "game " << g + 1;
        }
    }

    // An old database that no run of this source could make.
    const std::string kOldCbf = "old game file";
    const std::string kOldCbi = std::string("\0\0\0\1\0\0\0\2", 8);

    test_support::TempFolder folder_{"vortak-faults"};
    fs::path dir_;
    std::string source_;
    std::string clean_cbf_, clean_cbi_, clean_log_;
    std::vector<cbtest::DecodedGame> clean_games_;
};

TEST_F(FaultInjection, EveryCallOfARunFailsInTurn) {
    struct Fault {
        int error;
        bool short_write;
    };
    // One thread, and several: the reading threads have file calls of their own.
    for (const int jobs : {1, 4}) {
        RunSettings clean_settings;
        clean_settings.jobs = jobs;
        clean_settings.chunk_bytes = 4000;
        const ChildRun clean = run_in_child(dir_, {"games.pgn", "db"}, clean_settings);
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        ASSERT_EQ(read_bytes(dir_ / "DB.CBF"), clean_cbf_);
        for (unsigned kind = 0; kind < platform::file_call_kinds; ++kind) {
            const long long calls = clean.counts[kind];
            std::vector<Fault> faults = {{EIO, false}};
            if (kind == static_cast<unsigned>(FileCall::write)) faults = {{ENOSPC, false}, {EIO, false}, {0, true}};
            if (kind == static_cast<unsigned>(FileCall::flush) || kind == static_cast<unsigned>(FileCall::close))
                faults.push_back({ENOSPC, false});
            for (const Fault& fault : faults) {
                for (long long n = 1; n <= calls; ++n) {
                    for (const bool old_present : {false, true}) {
                        remove_outputs();
                        if (old_present) {
                            write_bytes(dir_ / "DB.CBF", kOldCbf);
                            write_bytes(dir_ / "DB.CBI", kOldCbi);
                        }
                        RunSettings settings = clean_settings;
                        settings.faults.fail_at = n;
                        settings.faults.kinds = FaultPlan::bit(static_cast<FileCall>(kind));
                        settings.faults.error = fault.error;
                        settings.faults.short_write = fault.short_write;
                        const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
                        const std::string what = std::to_string(jobs) + " jobs, " + kind_name(kind) + " call " +
                                                 std::to_string(n) + " of " + std::to_string(calls) +
                                                 (fault.short_write ? " (short)" : "") +
                                                 (fault.error == ENOSPC ? " (ENOSPC)" : "") +
                                                 (old_present ? ", old database present" : "");
                        check_after(run, old_present, what, kind == static_cast<unsigned>(FileCall::remove));
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

// A crash (SIGKILL) at any file call of a run, with and without an old
// database, and with --split: once the next command has looked at the
// database (here --verify), its names hold the old database or the new one
// byte for byte, and nothing of the run is left.
TEST_F(FaultInjection, AKillAtAnyCallLeavesTheOldOrTheNewDatabase) {
    const std::vector<std::uint32_t> entries = test_support::big_endian_longs(clean_cbi_);
    for (const bool split : {false, true}) {
        RunSettings clean_settings;
        clean_settings.jobs = 1;
        clean_settings.split = split;
        // With --split: three databases, the limit reached twice.
        if (split) clean_settings.offset_limit = entries[entries.size() / 3];
        remove_outputs();
        const ChildRun clean = run_in_child(dir_, {"games.pgn", "db"}, clean_settings);
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        std::map<std::string, std::string> new_files;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "games.pgn" && name != "games.log") new_files[name] = read_bytes(entry.path());
        }
        // The databases written: DB, then with --split DB_2, DB_3, ...
        std::vector<std::string> bases;
        for (const auto& [name, bytes] : new_files)
            if (name.ends_with(".CBF")) bases.push_back(name.substr(0, name.size() - 3));
        ASSERT_GE(bases.size(), split ? 3u : 1u);
        for (unsigned kind = 0; kind < platform::file_call_kinds; ++kind) {
            for (long long n = 1; n <= clean.counts[kind]; ++n) {
                for (const bool old_present : {false, true}) {
                    const std::string what = std::string(split ? "split, " : "") + kind_name(kind) + " call " +
                                             std::to_string(n) + (old_present ? ", old database present" : "");
                    SCOPED_TRACE(what);
                    remove_outputs();
                    std::map<std::string, std::string> old_files;
                    if (old_present) {
                        for (const auto& [name, bytes] : new_files) old_files[name] = kOldCbf + name;
                        for (const auto& [name, bytes] : old_files) write_bytes(dir_ / name, bytes);
                    }
                    RunSettings settings = clean_settings;
                    settings.faults.fail_at = n;
                    settings.faults.kinds = FaultPlan::bit(static_cast<FileCall>(kind));
                    settings.faults.kill = true;
                    const ChildRun killed = run_in_child(dir_, {"games.pgn", "db"}, settings);
                    EXPECT_TRUE(killed.crashed);
                    for (const std::string& base : bases) run_in_child(dir_, {"--verify", base.substr(0, base.size() - 1)}, {});
                    std::set<std::string> left;
                    for (const auto& entry : fs::directory_iterator(dir_)) {
                        const std::string name = entry.path().filename().string();
                        if (name != "games.pgn" && name != "games.log") left.insert(name);
                    }
                    // Each database is the old or the new one, whole.
                    for (const std::string& prefix : bases) {
                        const std::string cbf = prefix + "CBF", cbi = prefix + "CBI";
                        const bool is_new = left.count(cbf) && left.count(cbi) && read_bytes(dir_ / cbf) == new_files[cbf] &&
                                            read_bytes(dir_ / cbi) == new_files[cbi];
                        const bool is_old = old_present ? left.count(cbf) && left.count(cbi) &&
                                                              read_bytes(dir_ / cbf) == old_files[cbf] &&
                                                              read_bytes(dir_ / cbi) == old_files[cbi]
                                                        : !left.count(cbf) && !left.count(cbi);
                        EXPECT_TRUE(is_new || is_old) << prefix << " is neither the old nor the new database";
                        left.erase(cbf);
                        left.erase(cbi);
                    }
                    for (const std::string& name : left) ADD_FAILURE() << name << " left behind";
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// An append that fails at any file call leaves the old database byte for
// byte, or the grown one whole; one killed at any call leaves a database
// that --verify reads as the old or the grown one (saying what was left),
// and the next append restores it byte for byte and grows it.
TEST_F(FaultInjection, AnAppendThatFailsOrIsKilledAtAnyCallLosesNothing) {
    const std::string old_source = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn");
    write_bytes(dir_ / "old.pgn", old_source);
    write_bytes(dir_ / "both.pgn", old_source + source_);
    write_bytes(dir_ / "none.pgn", "");
    RunSettings one_job;
    one_job.jobs = 1;
    ASSERT_EQ(run_in_child(dir_, {"both.pgn", "grown"}, one_job).exit_code, 0);
    const std::string grown_cbf = read_bytes(dir_ / "GROWN.CBF"), grown_cbi = read_bytes(dir_ / "GROWN.CBI");
    ASSERT_EQ(run_in_child(dir_, {"old.pgn", "db"}, one_job).exit_code, 0);
    const std::string old_cbf = read_bytes(dir_ / "DB.CBF"), old_cbi = read_bytes(dir_ / "DB.CBI");
    const ChildRun clean = run_in_child(dir_, {"-a", "games.pgn", "db"}, one_job);
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    ASSERT_EQ(read_bytes(dir_ / "DB.CBF"), grown_cbf);
    auto lay_old = [&] {
        for (const char* name : {"DB.CBF", "DB.CBI", "DB.III", "DB.CBI.part", "DB.CBI.old", "games.log"}) fs::remove(dir_ / name);
        write_bytes(dir_ / "DB.CBF", old_cbf);
        write_bytes(dir_ / "DB.CBI", old_cbi);
    };
    auto is_old = [&] { return read_bytes(dir_ / "DB.CBF") == old_cbf && read_bytes(dir_ / "DB.CBI") == old_cbi; };
    auto is_grown = [&] { return read_bytes(dir_ / "DB.CBF") == grown_cbf && read_bytes(dir_ / "DB.CBI") == grown_cbi; };
    auto nothing_left = [&] {
        for (const char* name : {"DB.III", "DB.CBI.part", "DB.CBI.old", "DB.CBF.part", "DB.CBF.old"})
            EXPECT_FALSE(fs::exists(dir_ / name)) << name << " left behind";
    };
    for (unsigned kind = 0; kind < platform::file_call_kinds; ++kind) {
        for (long long n = 1; n <= clean.counts[kind]; ++n) {
            for (const bool kill : {false, true}) {
                const std::string what = std::string(kill ? "killed at " : "failed at ") + kind_name(kind) + " call " +
                                         std::to_string(n);
                SCOPED_TRACE(what);
                lay_old();
                RunSettings settings = one_job;
                settings.faults.fail_at = n;
                settings.faults.kinds = FaultPlan::bit(static_cast<FileCall>(kind));
                settings.faults.error = ENOSPC;
                settings.faults.kill = kill;
                const ChildRun run = run_in_child(dir_, {"-a", "games.pgn", "db"}, settings);
                if (!kill) {
                    ASSERT_FALSE(run.crashed);
                    if (run.exit_code == 7) {
                        // The source failed: the games before the failure are added.
                        EXPECT_EQ(read_bytes(dir_ / "DB.CBF").substr(0, old_cbf.size()), old_cbf);
                        const cbtest::DecodeResult decoded =
                            cbtest::decode_database((dir_ / "DB.CBI").string(), (dir_ / "DB.CBF").string());
                        EXPECT_TRUE(decoded.ok) << decoded.error;
                        EXPECT_GE(decoded.games.size(), 6u);
                    } else {
                        const bool grown = run.exit_code == 0 || run.exit_code == 4;
                        EXPECT_TRUE(grown ? is_grown() : is_old()) << "exit " << run.exit_code << ": " << run.err;
                    }
                    // Only a delete that failed may leave its file behind.
                    if (kind != static_cast<unsigned>(FileCall::remove)) nothing_left();
                    continue;
                }
                EXPECT_TRUE(run.crashed);
                const ChildRun verified = run_in_child(dir_, {"--verify", "db"}, {});
                EXPECT_EQ(verified.exit_code, 0) << verified.err;
                const bool looks_old = verified.out == "DB: 6 games, sound\n";
                EXPECT_TRUE(looks_old || verified.out == "DB: 257 games, sound\n") << verified.out;
                const ChildRun next = run_in_child(dir_, {"-a", "none.pgn", "db"}, one_job);
                EXPECT_EQ(next.exit_code, 0) << next.err;
                EXPECT_TRUE(looks_old ? is_old() : is_grown()) << "the next append did not restore the database";
                nothing_left();
                if (looks_old) {
                    EXPECT_EQ(run_in_child(dir_, {"-a", "games.pgn", "db"}, one_job).exit_code, 0);
                    EXPECT_TRUE(is_grown());
                }
                if (HasFailure()) return;
            }
        }
    }
}

// The kinds of calls a conversion makes, and how each failure ends.
TEST_F(FaultInjection, EachFailureEndsWithItsExitCode) {
    struct Case {
        FileCall kind;
        long long nth;
        int error;
        int exit_code;
        std::string stderr_start;
    };
    const Case cases[] = {
        {FileCall::open, 1, EACCES, 1, "vortak: games.pgn: "},
        {FileCall::read, 2, EIO, 7, "vortak: games.pgn: cannot be read past byte 10000: Input/output error"},
        {FileCall::write, 1, ENOSPC, 3, "vortak: games.log: the error log cannot be written: No space left on device"},
        {FileCall::write, 2, ENOSPC, 5, "vortak: "},
        {FileCall::flush, 1, EIO, 5, "vortak: "},
        {FileCall::rename, 1, EXDEV, 5, "vortak: "},
        {FileCall::remove, 1, EPERM, 4, "vortak: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kind_name(static_cast<unsigned>(c.kind)));
        remove_outputs();
        RunSettings settings;
        settings.jobs = 1;
        settings.faults.fail_at = c.nth;
        settings.faults.kinds = FaultPlan::bit(c.kind);
        settings.faults.error = c.error;
        const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.err.rfind(c.stderr_start, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// A game file of more than a megabyte is made durable as it is written; when
// that fails, the run fails as when the flush at the end does: exit code 5,
// one line, and no database (with one job and with several).
TEST_F(FaultInjection, AFailedEarlyFlushLeavesNoDatabase) {
    std::string big;
    const std::string corpus = test_support::corpus_text();
    while (big.size() < 12u * 1024 * 1024) big += corpus;
    write_bytes(dir_ / "big.pgn", big);
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        for (const char* name : {"DB.CBF", "DB.CBI", "big.log"}) fs::remove(dir_ / name);
        RunSettings settings;
        settings.jobs = jobs;
        settings.faults.early_flush_error = EIO;
        const ChildRun run = run_in_child(dir_, {"big.pgn", "db"}, settings);
        EXPECT_EQ(run.exit_code, 5) << run.err;
        EXPECT_NE(run.err.find("Input/output error"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (const char* name : {"DB.CBF", "DB.CBI", "DB.CBF.part", "DB.CBI.part", "DB.III"})
            EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    }
    fs::remove(dir_ / "big.pgn");
}

// The format stores values up to 2147483647: the game whose closing entry
// would pass the limit is left out, and the database of the games before it
// is put in place. The limit is lowered here to reach it.
TEST_F(FaultInjection, TheFormatsLimitEndsTheRunWithSix) {
    const std::vector<std::uint32_t> entries = test_support::big_endian_longs(clean_cbi_);
    ASSERT_GT(entries.size(), 12u);
    // entries[g] is the closing entry of converted game g (entries[0] is the count).
    for (const std::uint32_t fitting : {0u, 1u, 10u}) {
        SCOPED_TRACE(fitting);
        remove_outputs();
        RunSettings settings;
        settings.jobs = 1 + static_cast<int>(fitting % 3);
        settings.chunk_bytes = 3000;
        settings.offset_limit = entries[fitting + 1];  // exactly the closing entry of the last game that fits
        const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
        EXPECT_EQ(run.exit_code, 6) << run.err;
        // The second game of the source fails, so the game left out has the
        // number fitting + 2 from the third game on.
        const std::uint32_t left_out = fitting == 0 ? 1 : fitting + 2;
        EXPECT_EQ(run.err, "vortak: " + (dir_ / "DB.CBF").string() + ": game " + std::to_string(left_out) +
                               " would pass the format's limit of 2147483647 bytes and was left out; the database "
                               "holds the first " +
                               std::to_string(fitting) + " games\n");
        const cbtest::DecodeResult decoded = cbtest::decode_database((dir_ / "DB.CBI").string(), (dir_ / "DB.CBF").string());
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.games.size(), fitting);
        for (std::size_t g = 0; g < fitting; ++g) EXPECT_EQ(decoded.games[g].moves, clean_games_[g].moves);
        EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), clean_cbf_.substr(0, entries[fitting + 1] - fitting - 2));
        EXPECT_FALSE(fs::exists(dir_ / "DB.III"));
        EXPECT_FALSE(fs::exists(dir_ / "DB.CBF.part"));
    }
}

// A real file system that fills up: a small tmpfs, where the test may
// mount one (as root); skipped elsewhere.
TEST_F(FaultInjection, RealFullFileSystemLeavesNoDatabase) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path small = dir_ / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    const ChildRun run = run_in_child(dir_, {"games.pgn", "small/db"}, {});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename().string());
    ::umount(small.c_str());
    EXPECT_EQ(run.exit_code, 5) << run.err;
    EXPECT_NE(run.err.find("No space left on device: the database was not written"), std::string::npos) << run.err;
    EXPECT_EQ(left, std::vector<std::string>{}) << "temporary files left on the full file system";
}

}  // namespace
}  // namespace vortak
