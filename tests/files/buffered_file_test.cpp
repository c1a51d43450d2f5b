// Buffered byte files: the 10000-byte buffer edges, 32-bit values stored
// most significant byte first, and the error indicators after failures.

#include "files/buffered_file.h"

#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// Byte i of a test file; 251 is prime, so no run repeats at a buffer edge.
unsigned char pattern_byte(std::size_t i) { return static_cast<unsigned char>(i % 251); }

// The range is half open and each byte depends on its position in the whole file. So
// pattern(10000, 20001) is what a full file holds from position 10000 on, and equal bounds give no
// bytes.
Bytes pattern(std::size_t from, std::size_t to) {
    Bytes bytes;
    for (std::size_t i = from; i < to; ++i) bytes.push_back(pattern_byte(i));
    return bytes;
}

// Replaces what the file held. The stream closes as the function returns, so a reader opened next
// sees all the bytes.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads raw bytes, white space included. A missing file gives an empty result just as an empty
// file does; where the difference matters the tests ask disk_size.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The size of a file on disk; -1 when it does not exist.
long long disk_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// Every test gets a scratch folder, indicators in their initial state and
// no write fault left behind.
class BufferedFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path().string();
        reset_indicators();
    }
    void TearDown() override {
        // A negative count takes the fault away. Zero would not: it means a disk with no room
        // left.
        io.ops.inject_write_fault_after(-1);
        reset_indicators();
    }
    void reset_indicators() {
        io.io_error = 0;
        io.io_failed = false;
        // Taking the pending result also clears it, so a result left by an earlier operation
        // cannot be latched by the first one in a test.
        io.ops.take_pending_io_result();
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    test_support::TempFolder folder_{"vortak-buffered"};
    std::string dir_;
    // Readers and writers are built on this one state, so the indicators outlive each of them and
    // carry over from one to the next within a test.
    IoState io;
};

// ------------------------------------------------------------------- reading

TEST_F(BufferedFile, ReaderReturnsEveryByteThenRaisesAtEndOnTheNextRead) {
    // Nothing, a single byte, one byte either side of the 10000-byte buffer, exactly two buffers,
    // and two buffers with a part of a third.
    const std::size_t sizes[] = {0, 1, 9999, 10000, 10001, 20000, 25001};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        const std::string name = path("in-" + std::to_string(size));
        write_file(name, pattern(0, size));

        BufferedReader reader(io);
        open_reader(reader, name);
        ASSERT_FALSE(io.io_failed);
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char c = read_byte(reader);
            // The end must not be announced early: at_end stays down even after the last byte, and
            // also when that byte is the last in a full buffer.
            ASSERT_FALSE(reader.at_end) << "read " << i + 1;
            ASSERT_EQ(c, pattern_byte(i)) << "read " << i + 1;
        }
        // This is the read after the last byte. For sizes such as 10000 it needs a refill that
        // finds nothing, which is an end and not an error.
        read_byte(reader);
        EXPECT_TRUE(reader.at_end);
        EXPECT_FALSE(io.io_failed);
        // Reads past the end keep finding nothing.
        for (int extra = 0; extra < 3; ++extra) {
            read_byte(reader);
            EXPECT_TRUE(reader.at_end);
            EXPECT_FALSE(io.io_failed);
        }
        close_reader(reader);
    }
}

TEST_F(BufferedFile, ReadLongTakesTheMostSignificantByteFirst) {
    struct Case {
        Bytes bytes;
        std::int32_t expected;
    };
    // The bytes are a two's complement number. 00 00 01 0A is 256 + 10 = 266, and C0 00 00 01 is
    // 3221225473 - 4294967296 = -1073741823.
    const Case cases[] = {
        {{0x00, 0x00, 0x01, 0x0A}, 266},
        {{0x00, 0x00, 0x00, 0x02}, 2},
        {{0x01, 0x02, 0x03, 0x04}, 0x01020304},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 2147483647},
        {{0x80, 0x00, 0x00, 0x00}, INT32_MIN},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0xC0, 0x00, 0x00, 0x01}, -1073741823},
    };
    for (const Case& c : cases) {
        const std::string name = path("long");
        write_file(name, c.bytes);
        BufferedReader reader(io);
        open_reader(reader, name);
        EXPECT_EQ(read_long(reader), c.expected);
        EXPECT_FALSE(reader.at_end);
        // One more read shows that read_long took exactly four bytes: had it taken three, this
        // read would still find a byte.
        read_byte(reader);
        EXPECT_TRUE(reader.at_end);
        close_reader(reader);
    }
}

TEST_F(BufferedFile, ReadLongAcrossARefill) {
    // With 9998 bytes of filler, the first two bytes of the number end one buffer and the last
    // two, 01 and 0A, begin the next. The filler is not zero, so a byte taken from the wrong place
    // would change the value.
    Bytes bytes(9998, 0x55);
    const Bytes tail = {0x00, 0x00, 0x01, 0x0A};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    write_file(path("straddle"), bytes);
    BufferedReader reader(io);
    open_reader(reader, path("straddle"));
    for (int i = 0; i < 9998; ++i) read_byte(reader);
    EXPECT_EQ(read_long(reader), 266);
    EXPECT_FALSE(reader.at_end);
    close_reader(reader);
}

TEST_F(BufferedFile, ReadsFromTheBufferLeaveIoFailedAloneRefillsSetIt) {
    write_file(path("three"), {1, 2, 3});
    BufferedReader reader(io);
    open_reader(reader, path("three"));
    EXPECT_EQ(read_byte(reader), 1);  // the first refill, which succeeds
    EXPECT_FALSE(io.io_failed);
    // Raised by hand as a marker: only a read that goes to the system may lower it, so it shows
    // which reads did.
    io.io_failed = true;
    EXPECT_EQ(read_byte(reader), 2);
    EXPECT_EQ(read_byte(reader), 3);
    EXPECT_TRUE(io.io_failed) << "a byte served from the buffer changed io.io_failed";
    // Finding the end is a successful system read of zero bytes, hence the lowered flag beside the
    // raised at_end.
    read_byte(reader);  // this refill reaches the system and finds the end
    EXPECT_TRUE(reader.at_end);
    EXPECT_FALSE(io.io_failed) << "a successful refill must lower io.io_failed";
    close_reader(reader);
}

TEST_F(BufferedFile, ReaderOnAMissingFileOrDirectoryStaysUsable) {
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0777), 0);
    // Three names that cannot be read as a file: one that does not exist, one that is a folder,
    // and an empty one.
    for (const std::string& name : {path("missing.pgn"), path("folder"), std::string()}) {
        SCOPED_TRACE("name \"" + name + "\"");
        // An arbitrary value that the open must leave in place, although it raises io_failed.
        io.io_error = 7;
        BufferedReader reader(io);
        open_reader(reader, name);
        EXPECT_TRUE(io.io_failed);
        EXPECT_EQ(io.io_error, 7) << "a name that is no file must leave io.io_error alone";
        ASSERT_NE(reader.buffer, nullptr) << "the buffer is allocated also after a failure";
        for (int i = 0; i < 3; ++i) {
            // Lowered before each read, so that every one of the three must raise it anew and none
            // can pass on the flag of the last.
            io.io_failed = false;
            read_byte(reader);
            EXPECT_TRUE(reader.at_end);
            EXPECT_TRUE(io.io_failed) << "every refill of an unopened file fails";
            EXPECT_NE(io.io_error, 0);
        }
        close_reader(reader);
        // Closing releases the buffer even though no file was ever open behind it.
        EXPECT_EQ(reader.buffer, nullptr);
    }
}

TEST_F(BufferedFile, OpeningAfterAFailedOpenLowersIoFailed) {
    write_file(path("there"), {42});
    BufferedReader reader(io);
    open_reader(reader, path("not-there"));
    ASSERT_TRUE(io.io_failed);
    // The reader has to be closed after a failed open as well, since the open has allocated its
    // buffer.
    close_reader(reader);
    open_reader(reader, path("there"));
    EXPECT_FALSE(io.io_failed);
    EXPECT_EQ(read_byte(reader), 42);
    EXPECT_FALSE(reader.at_end);
    close_reader(reader);
}

TEST_F(BufferedFile, ClosedReaderIsResetAndCanBeOpenedAgain) {
    write_file(path("first"), pattern(0, 12000));
    write_file(path("second"), {9, 8, 7});
    BufferedReader reader(io);
    open_reader(reader, path("first"));
    // One read more than the file has bytes: 12001 reads, the last of which raises at_end.
    for (int i = 0; i <= 12000; ++i) read_byte(reader);
    ASSERT_TRUE(reader.at_end);
    ASSERT_FALSE(io.io_failed);
    close_reader(reader);
    EXPECT_EQ(reader.buffer, nullptr);
    // All three positions at -1 is the closed state; the next open starts from it.
    EXPECT_EQ(reader.buffer_base, -1);
    EXPECT_EQ(reader.last_pos, -1);
    EXPECT_EQ(reader.read_pos, -1);
    EXPECT_TRUE(reader.at_end) << "closing does not change at_end";
    EXPECT_FALSE(io.io_failed) << "closing does not change io.io_failed";

    open_reader(reader, path("second"));
    // Opening is what lowers at_end. A flag left from the first file would end the second before
    // its first byte.
    EXPECT_FALSE(reader.at_end);
    EXPECT_EQ(read_byte(reader), 9);
    EXPECT_EQ(read_byte(reader), 8);
    EXPECT_EQ(read_byte(reader), 7);
    EXPECT_FALSE(reader.at_end);
    read_byte(reader);
    EXPECT_TRUE(reader.at_end);
    close_reader(reader);
}

// A caller may look at the indicators after closing, so closing a reader must not wipe out the
// failure or the end that it met.
TEST_F(BufferedFile, CloseReaderLeavesIoFailedRaised) {
    BufferedReader reader(io);
    open_reader(reader, path("missing"));
    read_byte(reader);
    ASSERT_TRUE(io.io_failed);
    close_reader(reader);
    EXPECT_TRUE(io.io_failed);
    EXPECT_TRUE(reader.at_end);
}

// ------------------------------------------------------------------- writing

TEST_F(BufferedFile, WriterFlushesOnlyWhenTheByteAfterAFullBufferArrives) {
    struct Case {
        std::size_t count;
        long long on_disk_before_close;
    };
    // Before closing, the disk holds the largest multiple of 10000 that is below the count: 20000
    // bytes leave 10000 on disk, since the second full buffer still waits, and byte 20001 pushes
    // it out.
    const Case cases[] = {
        {0, 0},          {1, 0},          {9999, 0},       {10000, 0},
        {10001, 10000},  {20000, 10000},  {20001, 20000},  {30005, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " bytes written");
        const std::string name = path("out-" + std::to_string(c.count));
        BufferedWriter writer(io);
        create_writer(writer, name);
        ASSERT_FALSE(io.io_failed);
        EXPECT_EQ(disk_size(name), 0) << "the file is created empty at once";
        for (std::size_t i = 0; i < c.count; ++i) write_byte(writer, pattern_byte(i));
        // Measured before the close, which writes the waiting bytes and would hide when the
        // flushes took place.
        EXPECT_EQ(disk_size(name), c.on_disk_before_close);
        EXPECT_FALSE(io.io_failed);
        io.io_failed = true;  // closing reaches the system and must lower it
        close_writer(writer);
        EXPECT_FALSE(io.io_failed);
        // The close adds the part still in the buffer, so the file is complete whatever the count.
        EXPECT_EQ(read_file(name), pattern(0, c.count));
        EXPECT_EQ(writer.buffer, nullptr);
        EXPECT_EQ(writer.buffer_base, -1);
        EXPECT_EQ(writer.last_pos, -1);
    }
}

TEST_F(BufferedFile, WriteByteStoresTheLowEightBits) {
    BufferedWriter writer(io);
    create_writer(writer, path("low"));
    // Only the remainder modulo 256 counts, for negative values too: 0x1FF and -1 both give FF,
    // while 256 and -256 both give 00.
    for (int value : {0x41, 0x1FF, -1, 256, 0x12345678, -256}) write_byte(writer, value);
    close_writer(writer);
    EXPECT_EQ(read_file(path("low")), (Bytes{0x41, 0xFF, 0xFF, 0x00, 0x78, 0x00}));
}

// write_low_bytes against write_byte of each value: runs of random lengths
// that cross the buffer's edge, on a disk with room and on one that fills
// up part of the way (the short write, the failure and the offset kept).
TEST_F(BufferedFile, WriteLowBytesIsWriteByteOfEachValue) {
    // -1 is a disk with room. The others run out inside the first buffer, exactly at its edge, and
    // inside the third.
    for (const long long budget : {-1LL, 4000LL, 10000LL, 23456LL}) {
        SCOPED_TRACE("room for " + std::to_string(budget) + " bytes");
        // The seed comes from the budget, so every execution of the test sees the same runs;
        // adding 7 keeps it positive for -1.
        std::mt19937 random(static_cast<unsigned>(budget + 7));
        std::vector<std::vector<std::int16_t>> runs;
        // More than four buffers of data in all, so several flushes happen and each limited disk
        // is sure to fill.
        for (std::size_t total = 0; total < 45000;) {
            // About a third of the runs hold none to three values, and the rest up to 2999. Empty
            // runs must change nothing, and the long ones cross the buffer's edge at varying
            // places.
            std::vector<std::int16_t> run(random() % 3 == 0 ? random() % 4 : random() % 3000);
            for (auto& v : run) v = static_cast<std::int16_t>(random());
            total += run.size();
            runs.push_back(std::move(run));
        }
        // Writes the same runs by either method, each time with a state of its own, so the fault
        // budget and the indicators of one pass do not reach the other. Returns those indicators
        // with the failure offset and the buffer position as text, to be compared in one step.
        auto write = [&](const std::string& name, bool by_runs) {
            IoState state;
            state.ops.inject_write_fault_after(budget);
            BufferedWriter writer(state);
            create_writer(writer, name);
            for (const auto& run : runs) {
                if (by_runs) {
                    write_low_bytes(writer, run.data(), run.size());
                } else {
                    for (const std::int16_t v : run) write_byte(writer, v);
                }
            }
            // Taken before the close, because closing writes and latches again and could cover a
            // difference between the two methods.
            const std::string seen = std::to_string(state.io_failed) + " " + std::to_string(state.io_error) + " " +
                                     std::to_string(writer.failure.offset) + " " + std::to_string(writer.last_pos);
            close_writer(writer);
            return seen;
        };
        const std::string one_by_one = write(path("bytes"), false);
        EXPECT_EQ(write(path("runs"), true), one_by_one);
        EXPECT_EQ(read_file(path("runs")), read_file(path("bytes")));
        if (budget >= 0) {
            // The write that meets the limit stores what still fits and later ones store nothing,
            // so the file ends exactly at the budget.
            EXPECT_EQ(disk_size(path("bytes")), budget);
        }
    }
}

TEST_F(BufferedFile, WriteLongStoresTheMostSignificantByteFirst) {
    struct Case {
        std::int32_t value;
        Bytes expected;
    };
    // The reverse of reading: 266 is 1 * 256 + 10 and is stored as 00 00 01 0A.
    const Case cases[] = {
        {266, {0x00, 0x00, 0x01, 0x0A}},
        {2, {0x00, 0x00, 0x00, 0x02}},
        {0, {0x00, 0x00, 0x00, 0x00}},
        {0x01020304, {0x01, 0x02, 0x03, 0x04}},
        {2147483647, {0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        BufferedWriter writer(io);
        // The same name is used for each value; creating the writer replaces the file, so no bytes
        // of the last value remain.
        create_writer(writer, path("long"));
        write_long(writer, c.value);
        close_writer(writer);
        EXPECT_EQ(read_file(path("long")), c.expected) << "value " << c.value;
    }
}

TEST_F(BufferedFile, LongsAcrossTheBufferEdgeReadBackUnchanged) {
    // 9998 bytes, then longs: the first one straddles the first flush.
    const std::int32_t values[] = {266, 2147483647, 1, 0x01020304, 70000};
    BufferedWriter writer(io);
    create_writer(writer, path("mixed"));
    // Leaves two free places in the buffer, so the number 266 is split after its two zero bytes.
    for (int i = 0; i < 9998; ++i) write_byte(writer, 0xAA);
    for (std::int32_t v : values) write_long(writer, v);
    close_writer(writer);
    ASSERT_FALSE(io.io_failed);
    // 9998 bytes and five numbers of four bytes make 10018; a number lost or doubled at the flush
    // would change this.
    EXPECT_EQ(disk_size(path("mixed")), 9998 + 4 * 5);

    BufferedReader reader(io);
    open_reader(reader, path("mixed"));
    // Fatal, since one lost byte would put every later read out of step.
    for (int i = 0; i < 9998; ++i) ASSERT_EQ(read_byte(reader), 0xAA);
    for (std::int32_t v : values) EXPECT_EQ(read_long(reader), v);
    EXPECT_FALSE(reader.at_end);
    read_byte(reader);
    EXPECT_TRUE(reader.at_end);
    close_reader(reader);
}

TEST_F(BufferedFile, CreateWriterReplacesAnExistingFile) {
    const std::string name = path("games.cbf");
    write_file(name, pattern(0, 15000));
    // A second hard link keeps the old contents reachable. Cutting the file to zero length would
    // empty both names, while deleting it first leaves this one whole.
    ASSERT_EQ(::link(name.c_str(), path("second-name").c_str()), 0);

    BufferedWriter writer(io);
    create_writer(writer, name);
    EXPECT_FALSE(io.io_failed);
    EXPECT_EQ(disk_size(name), 0);
    write_byte(writer, 'n');
    write_byte(writer, 'e');
    write_byte(writer, 'w');
    close_writer(writer);
    EXPECT_FALSE(io.io_failed);
    EXPECT_EQ(read_file(name), (Bytes{'n', 'e', 'w'}));
    // The old file is deleted, not overwritten: another name of it keeps its bytes.
    EXPECT_EQ(read_file(path("second-name")), pattern(0, 15000));
}

TEST_F(BufferedFile, FailedCreateCarriesTheErrnoAndWritesNothing) {
    write_file(path("plain"), {1});
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0777), 0);
    // A folder without write permission. Root is not held back by it, which is why that case is
    // marked.
    ASSERT_EQ(::mkdir(path("locked").c_str(), 0555), 0);
    struct Case {
        std::string name;
        int expected_errno;
        bool needs_permission_checks;
    };
    // A missing folder, a plain file used as a folder, a folder given as the file itself, and a
    // folder that may not be written to; each has its own error number.
    const Case cases[] = {
        {path("no-such-folder/games.cbf"), ENOENT, false},
        {path("plain/games.cbf"), ENOTDIR, false},
        {path("folder"), EISDIR, false},
        {path("locked/games.cbf"), EACCES, true},
    };
    for (const Case& c : cases) {
        if (c.needs_permission_checks && ::geteuid() == 0) continue;  // root writes anywhere
        SCOPED_TRACE(c.name);
        BufferedWriter writer(io);
        create_writer(writer, c.name);
        EXPECT_TRUE(io.io_failed);
        EXPECT_EQ(io.io_error, c.expected_errno);
        ASSERT_NE(writer.buffer, nullptr) << "the buffer is allocated also after a failure";

        // The buffer still fills; the flush it leads to fails.
        io.io_failed = false;
        // Exactly one full buffer. No system call is due yet, so the failed create shows no
        // further effect until the next byte.
        for (int i = 0; i < 10000; ++i) write_byte(writer, 'x');
        EXPECT_FALSE(io.io_failed);
        // The 10001st byte forces the flush, which fails for want of a file; the byte itself then
        // waits in the buffer.
        write_byte(writer, 'y');
        EXPECT_TRUE(io.io_failed);
        io.io_failed = false;
        close_writer(writer);
        EXPECT_TRUE(io.io_failed) << "the waiting byte could not be written";
        EXPECT_EQ(writer.buffer, nullptr);
    }
    // The failed attempts must leave no trace: no folder made, the plain file as it was, and the
    // folder still empty.
    EXPECT_EQ(disk_size(path("no-such-folder")), -1);
    EXPECT_EQ(read_file(path("plain")), Bytes{1});
    EXPECT_TRUE(fs::is_empty(path("folder")));
}

TEST_F(BufferedFile, ShortFlushDropsTheRestAndTheNextFlushClearsIoFailed) {
    const std::string name = path("full-disk");
    BufferedWriter writer(io);
    create_writer(writer, name);
    ASSERT_FALSE(io.io_failed);
    io.ops.inject_write_fault_after(4000);
    // The last byte forces out the full buffer. Of its 10000 bytes 4000 fit, the other 6000 are
    // dropped, and byte 10001 starts the new buffer.
    for (std::size_t i = 0; i < 10001; ++i) write_byte(writer, pattern_byte(i));
    EXPECT_TRUE(io.io_failed);
    EXPECT_EQ(io.io_error, ENOSPC);
    EXPECT_EQ(disk_size(name), 4000);

    // Room again: the 10001st byte and those after it follow the 4000
    // written ones directly; the next full flush succeeds and says so.
    io.ops.inject_write_fault_after(-1);
    // These 9999 bytes join the waiting one and fill the buffer to exactly 10000, so nothing is
    // written yet and the old failure stays visible.
    for (std::size_t i = 10001; i < 20000; ++i) write_byte(writer, pattern_byte(i));
    EXPECT_TRUE(io.io_failed) << "bytes stored in the buffer must not change io.io_failed";
    EXPECT_EQ(disk_size(name), 4000);
    // Forces the second flush, which succeeds: 4000 + 10000 = 14000 bytes on disk. A caller that
    // looks at io_failed only now would not learn of the lost bytes.
    write_byte(writer, pattern_byte(20000));
    EXPECT_FALSE(io.io_failed);
    EXPECT_EQ(io.io_error, 0);
    EXPECT_EQ(disk_size(name), 14000);
    close_writer(writer);
    EXPECT_FALSE(io.io_failed);

    // The file holds positions 0 to 3999 and then 10000 to 20000; the 6000 between them are gone,
    // with no gap in their place.
    Bytes expected = pattern(0, 4000);
    const Bytes rest = pattern(10000, 20001);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(read_file(name), expected);
}

TEST_F(BufferedFile, ShortWriteAtCloseRaisesIoFailedUnlessNothingWaits) {
    BufferedWriter writer(io);
    create_writer(writer, path("partial"));
    for (int i = 0; i < 5; ++i) write_byte(writer, 'a' + i);
    // Set only after the five bytes went into the buffer, so the close is the first to meet the
    // limit, and two of the five fit.
    io.ops.inject_write_fault_after(2);
    close_writer(writer);
    EXPECT_TRUE(io.io_failed);
    // io.io_error was latched again after the file was closed, which succeeded.
    EXPECT_EQ(io.io_error, 0);
    EXPECT_EQ(read_file(path("partial")), (Bytes{'a', 'b'}));

    // The disk is still full, but a writer with nothing waiting writes nothing.
    io.ops.inject_write_fault_after(0);
    // Creating an empty file writes no bytes, so it succeeds even with no room.
    create_writer(writer, path("nothing"));
    ASSERT_FALSE(io.io_failed);
    close_writer(writer);
    EXPECT_FALSE(io.io_failed);
    EXPECT_EQ(disk_size(path("nothing")), 0);
}

TEST_F(BufferedFile, ClosedWriterCanBeCreatedAgain) {
    BufferedWriter writer(io);
    create_writer(writer, path("one"));
    // One full buffer goes out on the way and 500 bytes at the close. The second file must then
    // hold its own four bytes alone, with nothing left over from these.
    for (std::size_t i = 0; i < 10500; ++i) write_byte(writer, pattern_byte(i));
    close_writer(writer);
    create_writer(writer, path("two"));
    write_long(writer, 266);
    close_writer(writer);
    EXPECT_FALSE(io.io_failed);
    EXPECT_EQ(read_file(path("one")), pattern(0, 10500));
    EXPECT_EQ(read_file(path("two")), (Bytes{0x00, 0x00, 0x01, 0x0A}));
}

// A durable writer hands its bytes to the disk a megabyte at a time as it
// goes: files of several megabytes, one after the other through the same
// writer, hold exactly what was written, and the indicators stay clear.
TEST_F(BufferedFile, DurableWriterOfSeveralMegabytesKeepsEveryByte) {
    BufferedWriter writer(io);
    // Set once, before the first create, and used for all three files, so closing and creating
    // must keep working with it on.
    writer.durable = true;
    // Three megabytes and a part, exactly one megabyte, and a size that is a multiple neither of
    // the megabyte nor of a power of two near it; the largest comes first, so its counts would
    // spoil the shorter files if they were carried over.
    for (const std::size_t size : {std::size_t{3} * 1024 * 1024 + 777, std::size_t{1} << 20, std::size_t{1500000}}) {
        const std::string name = path("durable" + std::to_string(size));
        create_writer(writer, name);
        for (std::size_t i = 0; i < size; ++i) write_byte(writer, pattern_byte(i));
        close_writer(writer);
        EXPECT_FALSE(io.io_failed);
        EXPECT_FALSE(writer.failure);
        EXPECT_EQ(read_file(name), pattern(0, size)) << size;
    }
}

// A durable file is made durable as it is written; a failure met on the way
// is the writer's failure at its close, with the error the system gave.
TEST_F(BufferedFile, DurableWriterReportsAFailedEarlyFlush) {
    platform::FaultPlan plan;
    // Makes the flush that is asked for during writing fail with an input/output error; the writes
    // themselves still work.
    plan.early_flush_error = EIO;
    io.ops.plan_fault(plan);
    BufferedWriter writer(io);
    writer.durable = true;
    // Past two megabytes, so the early flush is sure to come up before the close.
    const std::size_t size = std::size_t{2} * 1024 * 1024 + 10;
    create_writer(writer, path("lost"));
    for (std::size_t i = 0; i < size; ++i) write_byte(writer, pattern_byte(i));
    EXPECT_FALSE(writer.failure) << "nothing is known until the close";
    close_writer(writer);
    EXPECT_TRUE(writer.failure);
    // The failure must keep the planned error, although the close does further work after the
    // early flush went wrong.
    EXPECT_EQ(writer.failure.error, EIO);
    // A writer that is not durable asks for no flush.
    BufferedWriter plain(io);
    // Uses the same state, on which this test has not taken the plan back, so a flush asked for by
    // this writer could meet the fault.
    create_writer(plain, path("plain"));
    for (std::size_t i = 0; i < size; ++i) write_byte(plain, pattern_byte(i));
    close_writer(plain);
    EXPECT_FALSE(plain.failure);
    EXPECT_EQ(read_file(path("plain")), pattern(0, size));
}

// ---------------------------------------------------------- latch_io_result

TEST_F(BufferedFile, LatchTakesThePendingResultOnce) {
    io.ops.set_pending_io_result(13);
    latch_io_result(io);
    EXPECT_EQ(io.io_error, 13);
    // Nothing is pending now, and the latch stores that as 0 over the 13. So io_error tells of the
    // latest latched result, not of the first failure, and must be read before the next one.
    latch_io_result(io);
    EXPECT_EQ(io.io_error, 0);
}

}  // namespace
}  // namespace vortak
