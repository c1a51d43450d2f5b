// A collection larger than one database (--split, under a lowered limit),
// and a run that writes only the lines that report a failure (--quiet).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cb_decoder.h"
#include "support/child_run.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using test_support::ChildRun;
using test_support::read_bytes;
using test_support::run_in_child;
using test_support::write_bytes;

// Runs the converter in a child process and compares the files and messages it leaves with those
// of a reference run. Before each test, SetUp converts a source with one failing game into a
// single database, WHOLE, and keeps its decoded games and its error log. The tests then convert
// the same source to other targets, with split, a lowered limit, a write budget or quiet set.
// Split parts are decoded and joined in order before the comparison, while quiet output is
// compared byte for byte. The log is named after the source, not the target, so its reference copy
// is read before another run starts.
class SplitAndQuiet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        source_ = test_support::london_with_a_failing_game();
        write_bytes(dir_ / "games.pgn", source_);
        RunSettings one;
        one.jobs = 1;
        reference_ = run_in_child(dir_, {"games.pgn", "whole"}, one);
        // A game that fails is left out and logged, but it does not fail the run, so 0 is the
        // right code here.
        ASSERT_EQ(reference_.exit_code, 0) << reference_.err;
        // The target was given as "whole"; the database files carry the name in upper case.
        whole_ = decode("WHOLE");
        log_ = read_bytes(dir_ / "games.log");
        ASSERT_GT(whole_.size(), 200u);
    }
    std::vector<cbtest::DecodedGame> decode(const std::string& base) const {
        const cbtest::DecodeResult d =
            cbtest::decode_database((dir_ / (base + ".CBI")).string(), (dir_ / (base + ".CBF")).string());
        // ASSERT_TRUE needs a function that returns void, so a failed decode is only recorded here
        // and the caller goes on with the games it got.
        EXPECT_TRUE(d.ok) << base << ": " << d.error;
        return d.games;
    }

    test_support::TempFolder folder_{"vortak-split"};
    fs::path dir_;
    std::string source_;
    ChildRun reference_;
    std::vector<cbtest::DecodedGame> whole_;
    std::string log_;
};

TEST_F(SplitAndQuiet, SplitDatabasesHoldTheGamesOfOneInOrder) {
    const std::int64_t whole_size = static_cast<std::int64_t>(fs::file_size(dir_ / "WHOLE.CBF"));
    for (const int jobs : {1, 4}) {
        for (const std::int64_t limit : {whole_size / 3, whole_size / 7, std::int64_t{400}}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs, limit " + std::to_string(limit));
            // The limits shrink within a round, so the run with 4 jobs at a third of the size
            // follows one at 400 bytes. Parts left from that run would be counted as parts of this
            // one, and an old log could hide a missing one.
            for (const auto& entry : fs::directory_iterator(dir_)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("DB", 0) == 0 || name == "games.log") fs::remove(entry.path());
            }
            RunSettings settings;
            settings.jobs = jobs;
            settings.chunk_bytes = 5000;
            settings.split = true;
            settings.offset_limit = limit;
            const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            // The parts, read in order, are the one database.
            std::vector<cbtest::DecodedGame> games;
            std::string listed;
            int parts = 0;
            // Parts are named DB, DB_2, DB_3 and so on, and the first gap ends the count. Games in
            // a part beyond a gap would be missed, which the size check below reports.
            for (int part = 1;; ++part) {
                const std::string base = part == 1 ? "DB" : "DB_" + std::to_string(part);
                if (!fs::exists(dir_ / (base + ".CBI"))) break;
                ++parts;
                const std::vector<cbtest::DecodedGame> in_part = decode(base);
                EXPECT_FALSE(in_part.empty()) << base;
                // The limit covers more than the game file: one is added for each game, and two
                // more. Under a limit of 400, a part with 10 games may have a CBF of at most 388
                // bytes.
                EXPECT_LE(static_cast<std::int64_t>(fs::file_size(dir_ / (base + ".CBF")) + in_part.size() + 2), limit)
                    << base << " passes the limit";
                games.insert(games.end(), in_part.begin(), in_part.end());
                listed += (listed.empty() ? "" : ", ") + (dir_ / base).string() + " (" + std::to_string(in_part.size()) +
                          " games)";
            }
            EXPECT_GT(parts, 1);
            // Must be an ASSERT, since the loop below indexes both vectors with the same g.
            ASSERT_EQ(games.size(), whole_.size());
            for (std::size_t g = 0; g < games.size(); ++g) {
                EXPECT_EQ(games[g].players, whole_[g].players) << g;
                EXPECT_EQ(games[g].moves, whole_[g].moves) << g;
            }
            EXPECT_EQ(run.err, "vortak: wrote " + std::to_string(parts) + " databases: " + listed + "\n");
            // The error log and the counters run on across the databases.
            EXPECT_EQ(read_bytes(dir_ / "games.log"), log_);
            EXPECT_NE(run.out.find("  Games examined  "), std::string::npos);
            // The decoded games lack the omitted one, so it is added back: 251 decoded games would
            // mean 252 examined and 1 omitted.
            EXPECT_TRUE(run.out.find(std::to_string(whole_.size() + 1) + "  Games examined  1  Games omitted") !=
                        std::string::npos);
        }
    }
}

// A disk that fills up in a later database of a split run: no database of
// the run is put in place, every old one stays as it was, and the line says
// so truthfully.
TEST_F(SplitAndQuiet, AFailureInALaterDatabaseLeavesEveryOldOneAsItWas) {
    const std::int64_t whole_size = static_cast<std::int64_t>(fs::file_size(dir_ / "WHOLE.CBF"));
    // Written once, before the loop, so the round with 3 jobs also depends on the first round
    // having left them alone.
    for (const char* name : {"DB.CBF", "DB.CBI", "DB_2.CBF", "DB_2.CBI"}) write_bytes(dir_ / name, std::string("old ") + name);
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        RunSettings settings;
        settings.jobs = jobs;
        settings.split = true;
        // For a reference of 60000 bytes the limit is 20000 and the budget 30000, so writing fails
        // about halfway through the second database.
        settings.offset_limit = whole_size / 3;
        // Room for the first database and part of the second.
        settings.write_budget = whole_size / 3 + whole_size / 6;
        const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
        EXPECT_EQ(run.exit_code, 5) << run.err;
        EXPECT_NE(run.err.find("No space left on device: no database was written"), std::string::npos) << run.err;
        // One line end means one message, however many jobs were running when the space ran out.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (const char* name : {"DB.CBF", "DB.CBI", "DB_2.CBF", "DB_2.CBI"})
            EXPECT_EQ(read_bytes(dir_ / name), std::string("old ") + name) << name;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".III") || name.ends_with(".old")) << name;
        }
    }
}

// Passing the limit without split gives exit code 6, distinct from the 5 of a full disk, and no
// second database is begun.
TEST_F(SplitAndQuiet, WithoutSplitTheLimitEndsTheRun) {
    RunSettings settings;
    settings.jobs = 1;
    settings.offset_limit = 2000;
    const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
    EXPECT_EQ(run.exit_code, 6) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "DB_2.CBI"));
}

TEST_F(SplitAndQuiet, QuietWritesOnlyTheLinesThatReportAFailure) {
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        RunSettings settings;
        settings.jobs = jobs;
        settings.quiet = true;
        const ChildRun run = run_in_child(dir_, {"games.pgn", "quiet"}, settings);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // The comparison is exact, so a counters line or any other progress text would fail it.
        EXPECT_EQ(run.out, "  Illegal Move!!\n");
        EXPECT_EQ(read_bytes(dir_ / "QUIET.CBF"), read_bytes(dir_ / "WHOLE.CBF"));
        EXPECT_EQ(read_bytes(dir_ / "QUIET.CBI"), read_bytes(dir_ / "WHOLE.CBI"));
    }
    // A source that cannot be found is a failure too, so quiet must let its line through, on
    // standard output.
    RunSettings settings;
    settings.quiet = true;
    EXPECT_EQ(run_in_child(dir_, {"missing.pgn", "x"}, settings).out, "missing.pgn Does not exist\n");
}

}  // namespace
}  // namespace vortak
