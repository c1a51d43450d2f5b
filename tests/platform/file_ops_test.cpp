// The file layer over the system calls: the pending result that every call
// leaves, the same-file test, failure reasons, the working directory and the
// full-disk hook.

#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "support/temp_folder.h"

namespace vortak::platform {
namespace {

namespace fs = std::filesystem;

// The stream is closed when the function returns, so the bytes are handed to the system before a
// test opens or measures the file. An existing file is replaced.
void write_text(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Asks the system directly and not FileOps, so the tests have a second witness of what reached the
// file. The answer -1 stands for a failed stat, which is how a test sees that a file is gone.
long long disk_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// A scratch folder that is also the working directory while the test runs.
class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        // The old directory is saved before the change, as TearDown needs it. After the change,
        // the bare file names in the tests refer to the scratch folder.
        saved_cwd_ = buf;
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path().string();
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
        ops.take_pending_io_result();
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT has left a test early, so a write limit is lifted here
        // even if the test never got to lift it.
        ops.inject_write_fault_after(-1);
        ops.take_pending_io_result();
        // The working directory belongs to the whole process, so later tests would otherwise start
        // in this folder. The members, folder_ among them, are destroyed only after TearDown.
        EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    }

    platform::FileOps ops;
    test_support::TempFolder folder_{"vortak-fileops"};
    std::string dir_;
    std::string saved_cwd_;
};

TEST_F(FileOpsTest, SameFileComparesDeviceAndInodeNotNames) {
    write_text("games.pgn", "1. e4 *\n");
    write_text("copy.pgn", "1. e4 *\n");
    // The hard link is a second name for the same inode and the symbolic link leads to it, while
    // copy.pgn has equal bytes in an inode of its own.
    ASSERT_EQ(::link("games.pgn", "hard.pgn"), 0);
    ASSERT_EQ(::symlink("games.pgn", "soft.pgn"), 0);
    ASSERT_EQ(::mkdir("sub", 0777), 0);
    struct Case {
        std::string a;
        std::string b;
        bool expected;
    };
    // Equal names are not enough: a missing file has no device and inode to compare, so it is not
    // even the same as itself. The GAMES.PGN row needs a file system that tells upper from lower
    // case.
    const Case cases[] = {
        {"games.pgn", "games.pgn", true},
        {"games.pgn", "./games.pgn", true},
        {"games.pgn", dir_ + "/games.pgn", true},
        {"games.pgn", "sub/../games.pgn", true},
        {"games.pgn", "hard.pgn", true},
        {"games.pgn", "soft.pgn", true},
        {"games.pgn", "copy.pgn", false},
        {"games.pgn", "GAMES.PGN", false},
        {"missing.pgn", "missing.pgn", false},
        {"games.pgn", "missing.pgn", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_file(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        // The answer must not depend on the order of the two names, so each pair is asked both
        // ways round.
        EXPECT_EQ(same_file(c.b, c.a), c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST_F(FileOpsTest, OpenFailureReasonIsEmptyOnlyForAReadableFile) {
    write_text("games.pgn", "x");
    ASSERT_EQ(::mkdir("sub", 0777), 0);
    EXPECT_EQ(open_failure_reason("games.pgn"), "");
    // These are a name that does not exist, a folder, a path that goes through a regular file as
    // if it were a folder, and the empty name.
    for (const char* name : {"missing.pgn", "sub", "games.pgn/x", ""}) {
        EXPECT_NE(open_failure_reason(name), "") << '"' << name << '"';
    }
    // The expected text comes from strerror and is not written out, because the wording depends on
    // the C library and the locale.
    EXPECT_EQ(open_failure_reason("missing.pgn"), std::strerror(ENOENT));
    // POSIX lets a plain open for reading succeed on a folder, so this reason has to come from a
    // check beyond the open itself.
    EXPECT_EQ(open_failure_reason("sub"), std::strerror(EISDIR));
}

TEST_F(FileOpsTest, OpenFailureReasonForAFileWithoutReadPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode";
    write_text("locked.pgn", "x");
    // The text is written first, since with mode 0000 write_text could not open the file either.
    ASSERT_EQ(::chmod("locked.pgn", 0000), 0);
    EXPECT_EQ(open_failure_reason("locked.pgn"), std::strerror(EACCES));
    EXPECT_FALSE(is_readable_file("locked.pgn"));
}

TEST_F(FileOpsTest, CurrentDirectoryIsTheWorkingDirectoryWithASlash) {
    EXPECT_EQ(current_directory(), dir_ + "/");
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(current_directory(), "/") << "the root must not get a second slash";
}

TEST_F(FileOpsTest, CurrentDirectoryOfALongPath) {
    // Deeper than the first guess of the name's length.
    std::string deep;
    // Each mkdir makes one level inside the folder of the round before, as mkdir makes no parents.
    // Twelve names of 40 letters with their slashes add 492 characters to the path, and the last
    // slash is the one current_directory must end with.
    for (int i = 0; i < 12; ++i) {
        deep += std::string(40, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0) << deep;
        deep += "/";
    }
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    EXPECT_EQ(current_directory(), dir_ + "/" + deep);
}

TEST_F(FileOpsTest, EveryCallLeavesItsResultPendingOnce) {
    write_text("games.pgn", "abc");
    int fd = ops.open_for_reading("missing.pgn");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(ops.take_pending_io_result(), ENOENT);
    EXPECT_EQ(ops.take_pending_io_result(), 0) << "taking the result clears it";

    // Creating a file does not create the folder it should lie in, hence "no such file" even for a
    // call that makes files.
    EXPECT_EQ(ops.create_for_writing("no-folder/x"), -1);
    EXPECT_EQ(ops.take_pending_io_result(), ENOENT);

    EXPECT_FALSE(ops.delete_file("missing.pgn"));
    EXPECT_EQ(ops.take_pending_io_result(), ENOENT);

    // A failure is planted before a call that succeeds; otherwise a call that left the pending
    // result alone would look the same as one that set it to 0.
    ops.set_pending_io_result(EIO);
    fd = ops.open_for_reading("games.pgn");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ops.take_pending_io_result(), 0) << "a success replaces an earlier failure";
    unsigned char data[8] = {};
    // The file has 3 bytes and the buffer room for 8: a short read is a success and gives the
    // count it got.
    EXPECT_EQ(ops.read_block(fd, data, sizeof data), 3u);
    EXPECT_EQ(ops.take_pending_io_result(), 0);
    ops.set_pending_io_result(EIO);
    EXPECT_EQ(ops.read_block(fd, data, sizeof data), 0u) << "the end of the file";
    EXPECT_EQ(ops.take_pending_io_result(), 0) << "the end of the file is no failure";
    ops.close_file(fd);
    EXPECT_EQ(ops.take_pending_io_result(), 0);

    ops.close_file(-1);
    EXPECT_EQ(ops.take_pending_io_result(), EBADF);

    EXPECT_TRUE(ops.delete_file("games.pgn"));
    EXPECT_EQ(ops.take_pending_io_result(), 0);
    EXPECT_EQ(disk_size("games.pgn"), -1);
}

TEST_F(FileOpsTest, CreateForWritingEmptiesAnExistingFile) {
    write_text("out.cbf", "old contents");
    const int fd = ops.create_for_writing("out.cbf");
    ASSERT_GE(fd, 0);
    // Measured before anything is written, so it is the opening that empties the file. Without
    // that, 3 new bytes over the 12 old ones would leave a size of 12.
    EXPECT_EQ(disk_size("out.cbf"), 0);
    const unsigned char data[] = {'n', 'e', 'w'};
    EXPECT_EQ(ops.write_block(fd, data, sizeof data), 3u);
    ops.close_file(fd);
    EXPECT_EQ(ops.take_pending_io_result(), 0);
    EXPECT_EQ(disk_size("out.cbf"), 3);
}

TEST_F(FileOpsTest, WriteFaultStopsWritesAfterTheBudget) {
    const int fd = ops.create_for_writing("full.cbf");
    ASSERT_GE(fd, 0);
    const unsigned char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    // Of the 13 bytes allowed, the first write takes 10, the second gets the 3 that remain and
    // fails, and the third gets none. A write cut short thus gives both a count and an error, and
    // the file ends at 13 bytes.
    ops.inject_write_fault_after(13);
    EXPECT_EQ(ops.write_block(fd, data, 10), 10u);
    EXPECT_EQ(ops.take_pending_io_result(), 0);
    EXPECT_EQ(ops.write_block(fd, data, 10), 3u) << "only the rest of the budget fits";
    EXPECT_EQ(ops.take_pending_io_result(), ENOSPC);
    EXPECT_EQ(ops.write_block(fd, data, 10), 0u);
    EXPECT_EQ(ops.take_pending_io_result(), ENOSPC);
    EXPECT_EQ(disk_size("full.cbf"), 13);

    ops.inject_write_fault_after(-1);
    // With the limit lifted the same handle goes on where it stopped: 13 and 10 make 23.
    EXPECT_EQ(ops.write_block(fd, data, 10), 10u);
    EXPECT_EQ(ops.take_pending_io_result(), 0);
    EXPECT_EQ(disk_size("full.cbf"), 23);
    ops.close_file(fd);
}

// The early writeback and the early flush are hints: whatever the handle (a
// pipe cannot be synchronised, which is no failure), they leave the pending
// result and the count of calls as they were, and the bytes as written; the
// flushes after them succeed.
TEST_F(FileOpsTest, WritebackAndEarlyFlushAreOnlyHints) {
    using Hint = void (*)(FileOps&, int);
    // The lambdas capture nothing, so they convert to plain function pointers, and ops has to be
    // passed in as an argument.
    const std::pair<const char*, Hint> hints[] = {
        {"writeback",
         [](FileOps& o, int handle) {
             o.start_writeback(handle, 0, 3);
             o.start_writeback(handle, 1, 1);
         }},
        {"early flush",
         [](FileOps& o, int handle) {
             o.start_flush(handle);
             o.start_flush(handle);
         }},
    };
    for (const auto& [name, hint] : hints) {
        SCOPED_TRACE(name);
        const int fd = ops.create_for_writing("out.cbf");
        ASSERT_GE(fd, 0);
        const unsigned char data[] = {'a', 'b', 'c'};
        EXPECT_EQ(ops.write_block(fd, data, sizeof data), 3u);
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        // With a failure already pending, a hint that cleared or replaced the result would be
        // noticed; with 0 pending, a cleared result would not.
        ops.set_pending_io_result(EIO);
        const long long calls = ops.calls_made();
        // The file's handle comes first and last, so the hints are also tried on it after the
        // handles that cannot be synchronised.
        for (const int handle : {fd, -1, pipe_ends[1], 999999, fd}) hint(ops, handle);
        EXPECT_EQ(ops.calls_made(), calls);
        EXPECT_EQ(ops.take_pending_io_result(), EIO);
        // This success replaces the planted EIO, and it adds 3 bytes to the 3 written before the
        // hints.
        EXPECT_EQ(ops.write_block(fd, data, sizeof data), 3u);
        // The system refuses to synchronise a pipe, but flush_file has to count that as a success.
        EXPECT_TRUE(ops.flush_file(pipe_ends[1]));
        EXPECT_TRUE(ops.flush_file(fd));
        EXPECT_EQ(ops.take_pending_io_result(), 0);
        ::close(pipe_ends[0]);
        ops.close_file(pipe_ends[1]);
        ops.close_file(fd);
        ops.close_file(999999);
        // A failure left by closing a number that is not open is taken here, so it does not carry
        // over into the next round.
        ops.take_pending_io_result();
        // Each round creates the file anew and so empties it, which is why the second round also
        // ends at 6 bytes and not at 12.
        EXPECT_EQ(disk_size("out.cbf"), 6);
    }
}

// The system reports a lost write once, to the first that asks: when an
// early flush met it, the handle's flush_file fails with that error, once;
// the handle's close forgets it, as the number may be given out again, and
// another handle's flush is not touched.
TEST_F(FileOpsTest, FailedEarlyFlushFailsTheFlushOfItsHandle) {
    const unsigned char data[] = {'a', 'b', 'c'};
    const int first = ops.create_for_writing("first.cbf");
    const int second = ops.create_for_writing("second.cbf");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(ops.write_block(first, data, sizeof data), 3u);
    EXPECT_EQ(ops.write_block(second, data, sizeof data), 3u);
    FaultPlan plan;
    plan.early_flush_error = EIO;
    ops.plan_fault(plan);
    ops.start_flush(first);
    ops.start_flush(second);  // only the first failure is kept
    // The plan is taken away before the flushes, so a failure they report can only be the one kept
    // from the early flush.
    ops.plan_fault(FaultPlan{});
    EXPECT_EQ(ops.take_pending_io_result(), 0) << "the failure waits for the flush";
    // The second handle is flushed first, to show that the kept failure waits for its own handle
    // and is not given to whichever flush comes next.
    EXPECT_TRUE(ops.flush_file(second));
    EXPECT_FALSE(ops.flush_file(first));
    EXPECT_EQ(ops.take_pending_io_result(), EIO);
    EXPECT_TRUE(ops.flush_file(first)) << "reported once";

    ops.plan_fault(plan);
    ops.start_flush(first);
    ops.plan_fault(FaultPlan{});
    // The close drops the kept failure without reporting it, so the pending result after it is 0.
    ops.close_file(first);
    EXPECT_EQ(ops.take_pending_io_result(), 0);
    ops.start_flush(second);
    EXPECT_TRUE(ops.flush_file(second)) << "the closed handle's failure is gone";
    ops.close_file(second);
    // A plan that makes flushes fail leaves the early ones alone.
    plan = FaultPlan{};
    plan.fail_at = 1;
    // Only flushes are in the plan, so creating third.cbf below neither fails nor uses up the
    // count of 1.
    plan.kinds = FaultPlan::bit(FileCall::flush);
    ops.plan_fault(plan);
    const int third = ops.create_for_writing("third.cbf");
    ASSERT_GE(third, 0);
    const long long calls = ops.calls_made();
    ops.start_flush(third);
    EXPECT_EQ(ops.calls_made(), calls);
    EXPECT_FALSE(ops.flush_file(third)) << "the planned failure is the first flush_file";
    EXPECT_TRUE(ops.flush_file(third));
    ops.close_file(third);
}

// Whether a handle is a regular file (which never waits) is asked once for
// the handle; once it is closed, the number may come back as a pipe, whose
// read waits and so gives way to a stop.
TEST_F(FileOpsTest, AReadGivesWayOnAPipeThatTookARegularFilesNumber) {
    write_text("games.pgn", "1. e4 *\n");
    const int fd = ops.open_for_reading("games.pgn");
    ASSERT_GE(fd, 0);
    unsigned char data[16];
    // This read makes ops deal with the number as a regular file; what it learned must be
    // forgotten at the close, or the read further down would not wait.
    EXPECT_EQ(ops.read_block(fd, data, sizeof data), 8u);
    ops.close_file(fd);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Makes the old number name the read end of the pipe, whichever numbers pipe itself gave out.
    ASSERT_EQ(::dup2(pipe_ends[0], fd), fd);
    // Without the wait, a read of the empty pipe would fail with EAGAIN.
    ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    // The flag is already set before the read starts, so the wait gives way at once and the test
    // cannot hang on the empty pipe.
    std::atomic<bool> stopping{true};
    ops.cancel_waits_on(&stopping);
    // The write end is still open, so the pipe is not at its end. No bytes together with EINTR is
    // how a stop differs from the end of a file, which leaves 0 pending.
    EXPECT_EQ(ops.read_block(fd, data, sizeof data), 0u);
    EXPECT_EQ(ops.take_pending_io_result(), EINTR);
    // The flag is local to this test while ops lives on into TearDown, so ops must let go of the
    // pointer before the flag is gone.
    ops.cancel_waits_on(nullptr);
    ::close(fd);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

TEST_F(FileOpsTest, IsReadableFileRejectsDirectoriesAndTheEmptyName) {
    // The file is left empty on purpose: it still counts as readable, so the answer must not
    // depend on getting a byte from it.
    write_text("games.pgn", "");
    ASSERT_EQ(::mkdir("sub", 0777), 0);
    EXPECT_TRUE(is_readable_file("games.pgn"));
    EXPECT_TRUE(is_readable_file("./games.pgn"));
    EXPECT_FALSE(is_readable_file("sub"));
    EXPECT_FALSE(is_readable_file("."));
    EXPECT_FALSE(is_readable_file(""));
    EXPECT_FALSE(is_readable_file("missing.pgn"));
}

}  // namespace
}  // namespace vortak::platform
