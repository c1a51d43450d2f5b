// The switch from an old database to a new one, the settling of what a
// killed run left at each point of it, and the lock that keeps a second run
// away.
#include "driver/put_in_place.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/file_ops.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using platform::FaultPlan;
using platform::FileCall;
using platform::FileOps;
using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

using Folder = std::map<std::string, std::string>;  // file name -> bytes

// Each test gets a fixture of its own, and with it an empty folder. A test lays out a set of
// files, runs the code on names(), and compares the whole folder with an expected map, so a file
// too many fails it just as a missing or changed one does.
class PutInPlace : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, which matters because lay() deletes
    // everything in the folder that path() gives.
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }

    DatabaseNames names() const { return {(folder_.path() / "DB").string()}; }
    // Emptying the folder first lets one test run many cases without files of the last case
    // leaking into the next. remove_all on a symbolic link removes the link, not its target.
    void lay(const Folder& files) {
        for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove_all(entry.path());
        for (const auto& [name, bytes] : files) write_bytes(folder_.path() / name, bytes);
    }
    Folder contents() const {
        Folder files;
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            files[entry.path().filename().string()] = read_bytes(entry.path());
        return files;
    }

    TempFolder folder_{"vortak-put-in-place"};
};

const Folder kOld = {{"DB.CBF", "old games"}, {"DB.CBI", "old index"}};
const Folder kNew = {{"DB.CBF", "new games"}, {"DB.CBI", "new index"}};

// Every state the switch passes through (and those a failed run passes
// through on its way out), and the database the names hold once settled.
TEST_F(PutInPlace, SettlingEveryStateOfASwitchGivesTheOldOrTheNewDatabase) {
    struct Case {
        const char* label;
        Folder before;
        Folder after;
    };
    // The third rename decides. After step 1 DB.CBF is still the old games, which the DB.CBF.part
    // beside it shows, so the old index goes back. After step 3 that part file is gone and DB.CBF
    // is the new games, so DB.CBI.part becomes the index and the .old files go.
    const Case cases[] = {
        {"nothing left", kOld, kOld},
        {"no database at all", {}, {}},
        {"killed while writing", {{"DB.CBF", "old games"}, {"DB.CBI", "old index"}, {"DB.CBF.part", "new g"}}, kOld},
        {"killed while building the index",
         {{"DB.CBF", "old games"}, {"DB.CBI", "old index"}, {"DB.CBF.part", "new games"}, {"DB.CBI.part", "new i"}},
         kOld},
        {"after step 1",
         {{"DB.CBF", "old games"}, {"DB.CBI.old", "old index"}, {"DB.CBF.part", "new games"}, {"DB.CBI.part", "new index"}},
         kOld},
        {"after step 2",
         {{"DB.CBF.old", "old games"}, {"DB.CBI.old", "old index"}, {"DB.CBF.part", "new games"}, {"DB.CBI.part", "new index"}},
         kOld},
        {"after step 3",
         {{"DB.CBF", "new games"}, {"DB.CBF.old", "old games"}, {"DB.CBI.old", "old index"}, {"DB.CBI.part", "new index"}},
         kNew},
        {"after step 4", {{"DB.CBF", "new games"}, {"DB.CBI", "new index"}, {"DB.CBF.old", "old games"}, {"DB.CBI.old", "old index"}},
         kNew},
        {"during step 6", {{"DB.CBF", "new games"}, {"DB.CBI", "new index"}, {"DB.CBI.old", "old index"}}, kNew},
        {"first database, after step 3", {{"DB.CBF", "new games"}, {"DB.CBI.part", "new index"}}, kNew},
        {"first database, killed while writing", {{"DB.CBF.part", "new games"}, {"DB.CBI.part", "new i"}}, {}},
        {"a failed run on its way out", {{"DB.CBF", "old games"}, {"DB.CBI", "old index"}, {"DB.CBF.part", "new games"}},
         kOld},
        {"a new index that is left alone beside the index", {{"DB.CBF", "old games"}, {"DB.CBI", "old index"}, {"DB.CBI.part", "x"}},
         kOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        lay(c.before);
        FileOps ops;
        // With false the call only reports. Its answer is kept to be compared with that of the
        // call that does the work.
        const Leftovers told = settle_database(ops, names(), false);
        EXPECT_EQ(contents(), c.before) << "telling changes nothing";
        const Leftovers done = settle_database(ops, names(), true);
        EXPECT_EQ(done.what, told.what);
        // The result is true exactly when there was something to settle, which in this table means
        // that before and after differ.
        EXPECT_EQ(static_cast<bool>(done), c.before != c.after);
        EXPECT_EQ(contents(), c.after);
        EXPECT_FALSE(settle_database(ops, names(), true)) << "settled once for all";
    }
}

// The switch goes forward, or, when any of its renames fails, puts the old
// database back.
TEST_F(PutInPlace, AFailedStepOfTheSwitchPutsTheOldDatabaseBack) {
    const Folder ready = {{"DB.CBF", "old games"}, {"DB.CBI", "old index"}, {"DB.CBF.part", "new games"}, {"DB.CBI.part", "new index"}};
    for (const bool old_present : {true, false}) {
        Folder start = ready;
        if (!old_present) start.erase("DB.CBF"), start.erase("DB.CBI");
        // With an old database its two files are first moved aside and then the two new ones moved
        // in, four renames. Without one only the last two remain.
        const long long renames = old_present ? 4 : 2;
        for (long long n = 1; n <= renames; ++n) {
            SCOPED_TRACE(std::to_string(n) + (old_present ? "" : ", no old database"));
            lay(start);
            FileOps ops;
            // Only renames are counted, so n picks the step that fails. With n = 3 both old files
            // are already aside and must come back; with n = 4 the new games already bear the
            // final name and must return to DB.CBF.part as well.
            ops.plan_fault({.fail_at = n, .kinds = FaultPlan::bit(FileCall::rename), .error = EIO});
            SwitchSteps steps;
            SwitchFailure failure;
            EXPECT_FALSE(switch_forward(ops, names(), steps, failure));
            EXPECT_EQ(failure.error, EIO);
            EXPECT_TRUE(failure.restored);
            EXPECT_EQ(contents(), start) << "back as it was, the new files under their temporary names";
        }
        lay(start);
        FileOps ops;
        SwitchSteps steps;
        SwitchFailure failure;
        ASSERT_TRUE(switch_forward(ops, names(), steps, failure));
        // The steps filled in by switch_forward are handed on here. Afterwards no .old file may be
        // left, since kNew holds just the two final names.
        switch_finish(ops, names(), steps);
        EXPECT_EQ(contents(), kNew);
    }
}

TEST_F(PutInPlace, OneRunAtATimeHoldsTheLock) {
    FileOps ops;
    // Both locks live in one process, so the lock must conflict between two holders there too;
    // record locks owned by the process would let the second one in.
    DatabaseLock first, second;
    ASSERT_EQ(first.take(ops, names()), 0);
    EXPECT_EQ(second.take(ops, names()), EWOULDBLOCK);
    EXPECT_FALSE(second.held());
    ASSERT_TRUE(first.release(ops));
    EXPECT_FALSE(fs::exists(names().offsets())) << "no lock file stays";
    EXPECT_EQ(second.take(ops, names()), 0);
    // Let go before the fork, or the child could not take the lock.
    second.drop();

    // A run that ended without letting go (killed): the system dropped its
    // lock, and its file is taken over.
    const pid_t pid = ::fork();
    // The child leaves by _exit, so no destructor runs and the lock file stays behind, as after a
    // kill. Its exit code carries the outcome, because a failed expectation in the child would not
    // reach the parent's test.
    if (pid == 0) {
        FileOps child_ops;
        DatabaseLock held;
        ::_exit(held.take(child_ops, names()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Shows that the next take really meets a leftover file.
    EXPECT_TRUE(fs::exists(names().offsets()));
    DatabaseLock after;
    EXPECT_EQ(after.take(ops, names()), 0);
}

// A link at the lock's name is replaced, never followed.
TEST_F(PutInPlace, ALinkAtTheLocksNameIsReplaced) {
    const fs::path victim = folder_.path() / "victim";
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a victim");
        // Also removes the victim of the first round, so that the link of the second one points at
        // nothing.
        lay({});
        if (!dangling) write_bytes(victim, "precious");
        fs::create_symlink(victim, names().offsets());
        FileOps ops;
        DatabaseLock lock;
        ASSERT_EQ(lock.take(ops, names()), 0);
        // Had take() opened the file through the link, these 7 bytes would land in the victim.
        ASSERT_EQ(::write(lock.handle(), "entries", 7), 7);
        EXPECT_FALSE(fs::is_symlink(names().offsets()));
        if (!dangling) {
            EXPECT_EQ(read_bytes(victim), "precious");
        }
        // In the dangling round, a victim that exists now would mean that the link was followed
        // and its target created.
        EXPECT_EQ(fs::exists(victim), !dangling);
        EXPECT_TRUE(lock.release(ops));
    }
}

}  // namespace
}  // namespace vortak
