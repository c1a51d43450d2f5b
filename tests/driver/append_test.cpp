// Growing a database (-a): converting A and then appending B gives the
// database of A and B converted as one source, the old records the same
// bytes at the same offsets; a database that is not sound is refused; an
// append that reaches the format's limit with --split goes on into the next
// free database.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Runs the converter through run_in_child on files in a temporary folder and judges it by its exit
// code, its console text and the bytes of the .CBF and .CBI files it leaves there. A test writes
// its sources, builds a reference or an intact database, appends to it with run, and compares what
// it then reads back from disk. Targets are given in lower case and found again in upper case, so
// db becomes DB.CBF and DB.CBI. Bytes that an append may change have to be read before it runs.
class Append : public ::testing::Test {
protected:
    void SetUp() override {
        // When this fails, gtest skips the test body, so the clearing of dir_ in the first test
        // cannot start from an empty path.
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
    }
    ChildRun run(const std::vector<std::string>& args, int jobs = 1, std::int64_t limit = 0) {
        RunSettings settings;
        settings.jobs = jobs;
        settings.chunk_bytes = 3000;
        // A limit of 0 keeps the default of RunSettings; the split test passes a real one.
        if (limit > 0) settings.offset_limit = limit;
        return run_in_child(dir_, args, settings);
    }
    std::string corpus(const char* name) const { return read_bytes(fs::path(VORTAK_CORPUS_DIR) / name); }

    test_support::TempFolder folder_{"vortak-append"};
    fs::path dir_;
};

TEST_F(Append, AppendingGivesTheDatabaseOfTheSourcesAsOne) {
    // This game stands at both ends of the first source and at the start of the second, so two
    // failing games meet just where the append begins.
    const std::string failing(test_support::failing_game);
    struct Case {
        const char* label;
        std::string first, second;
    };
    const Case cases[] = {
        {"two files", corpus("Philidor.pgn"), corpus("London1851.pgn")},
        {"failed games in both", failing + corpus("WorldChamp1886.pgn") + failing, failing + corpus("Carlsen8games.pgn")},
        {"an empty database grows", "", corpus("lichess-export.pgn")},
        {"nothing to add", corpus("Philidor.pgn"), ""},
    };
    for (const Case& c : cases) {
        for (const int jobs : {1, 4}) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(jobs) + " jobs");
            // Each round starts with an empty folder, so a file left by the round before cannot
            // pass for a result of this one.
            for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
            write_bytes(dir_ / "a.pgn", c.first);
            write_bytes(dir_ / "b.pgn", c.second);
            // The two sources joined are the reference: their database must equal the one grown in
            // two steps under the same number of jobs.
            write_bytes(dir_ / "ab.pgn", c.first + c.second);
            ASSERT_EQ(run({"ab.pgn", "whole"}, jobs).exit_code, 0);
            ASSERT_EQ(run({"a.pgn", "db"}, jobs).exit_code, 0);
            // Read before the append, because the prefix check below needs the bytes as they were.
            const std::string old_games = read_bytes(dir_ / "DB.CBF");
            const ChildRun appended = run({"-a", "b.pgn", "db"}, jobs);
            EXPECT_EQ(appended.exit_code, 0) << appended.err;
            EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), read_bytes(dir_ / "WHOLE.CBF"));
            EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), read_bytes(dir_ / "WHOLE.CBI"));
            EXPECT_EQ(read_bytes(dir_ / "DB.CBF").substr(0, old_games.size()), old_games) << "old records moved";
            for (const char* left : {"DB.III", "DB.CBI.part", "DB.CBF.part", "DB.CBI.old"})
                EXPECT_FALSE(fs::exists(dir_ / left)) << left;
        }
    }
}

TEST_F(Append, WithoutADatabaseAnAppendCreatesIt) {
    write_bytes(dir_ / "a.pgn", corpus("Philidor.pgn"));
    ASSERT_EQ(run({"a.pgn", "ref"}).exit_code, 0);
    const ChildRun r = run({"--append", "a.pgn", "db"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The reference is converted again for its console text, which must be the same although the
    // two runs have different targets.
    EXPECT_EQ(r.out, run({"a.pgn", "ref"}).out);
    EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), read_bytes(dir_ / "REF.CBF"));
    EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), read_bytes(dir_ / "REF.CBI"));
}

// A database whose layout does not hold is not grown: exit 1, one line that
// says why, and nothing changed.
TEST_F(Append, ADatabaseThatIsNotSoundIsNotGrown) {
    write_bytes(dir_ / "a.pgn", corpus("Philidor.pgn"));
    ASSERT_EQ(run({"a.pgn", "good"}).exit_code, 0);
    // The index holds big-endian longs: the count of entries, one entry per game and a closing
    // entry. The entry of game g is the offset of its record plus g + 1, so entry 1 is 0 + 2 = 2.
    const std::string games = read_bytes(dir_ / "GOOD.CBF"), index = read_bytes(dir_ / "GOOD.CBI");
    std::string wrong_count = index, wrong_first = index, short_record = index;
    // Byte 3 is the low byte of the count, which goes from 7 to 8 while the index still holds
    // seven entries.
    wrong_count[3] = static_cast<char>(wrong_count[3] + 1);
    wrong_first[7] = 3;
    // Entry 2 becomes 2 + 5 = 7, which puts record 2 at byte 7 - 3 = 4. Record 1 is then four
    // bytes long, too short for a 14-byte header. The three upper bytes are cleared next, so that
    // the whole entry is 7.
    short_record[11] = static_cast<char>(short_record[7] + 5);
    short_record[10] = 0, short_record[9] = 0, short_record[8] = 0;
    struct Case {
        const char* label;
        std::string games, index;
        const char* reason;
    };
    const Case cases[] = {
        {"the game file is longer", games + "x", index, "the closing entry ends the games at byte"},
        {"the game file is shorter", games.substr(1), index, "the closing entry ends the games at byte"},
        {"the count is wrong", games, wrong_count, "the count gives 8 entries, the index holds 7"},
        {"entry 1 is not 2", games, wrong_first, "entry 1 is 3, not 2"},
        {"a record shorter than a header", games, short_record, "which no header describes"},
        {"an index of three bytes", games, index.substr(0, 3), "too few for a count and an entry"},
    };
    write_bytes(dir_ / "b.pgn", corpus("WorldChamp1886.pgn"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_bytes(dir_ / "DB.CBF", c.games);
        write_bytes(dir_ / "DB.CBI", c.index);
        const ChildRun r = run({"-a", "b.pgn", "db"});
        EXPECT_EQ(r.exit_code, 1);
        // Searching backwards from position 0 matches only at the very start, so nothing may be
        // printed before this line.
        EXPECT_EQ(r.err.rfind("vortak: db: not a sound database (", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("); vortak --verify db tells more\n")) << r.err;
        EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), c.games);
        EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), c.index);
        EXPECT_FALSE(fs::exists(dir_ / "DB.III"));
    }
    // The game file of the last case stays, which leaves games without an index.
    fs::remove(dir_ / "DB.CBI");
    const ChildRun no_index = run({"-a", "b.pgn", "db"});
    EXPECT_EQ(no_index.exit_code, 1);
    EXPECT_NE(no_index.err.find("it has no index"), std::string::npos) << no_index.err;
}

// An append that reaches the format's limit with --split goes on into the
// next database that is free, past those an earlier split left.
TEST_F(Append, AtTheLimitAnAppendGoesOnIntoTheNextFreeDatabase) {
    write_bytes(dir_ / "a.pgn", corpus("Philidor.pgn"));
    write_bytes(dir_ / "b.pgn", corpus("London1851.pgn"));
    ASSERT_EQ(run({"a.pgn", "db"}).exit_code, 0);
    // A game file alone, with no index beside it, is enough to make the second name count as
    // taken.
    write_bytes(dir_ / "DB_2.CBF", "kept");
    const std::string old_games = read_bytes(dir_ / "DB.CBF");
    // The limit lies 8000 bytes past the old games, so what does not fit of b.pgn has to go on in
    // DB_3.
    const auto limit = static_cast<std::int64_t>(old_games.size()) + 8000;
    const ChildRun r = run({"-a", "--split", "b.pgn", "db"}, 1, limit);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir_ / "DB_2.CBF"), "kept");
    EXPECT_TRUE(fs::exists(dir_ / "DB_3.CBF"));
    EXPECT_EQ(read_bytes(dir_ / "DB.CBF").substr(0, old_games.size()), old_games);
    EXPECT_NE(r.err.find("databases: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DB_3 ("), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vortak
