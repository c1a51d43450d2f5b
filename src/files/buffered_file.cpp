/*
 * Moves bytes between files and 10000-byte buffers, keeping the indicators in IoState and each
 * file's first failure in step. Positions are absolute offsets: buffer[0] stands at buffer_base
 * and last_pos is the last byte held, so last_pos == buffer_base - 1 means an empty buffer. Reads
 * go through fetch, which draws on the supply if one is set and on the handle otherwise; writes go
 * through write_out and then judge_transfer. A reader or writer must be opened before use, since
 * opening allocates the buffer and closing frees it. A file call leaves a pending result that has
 * to be latched before the next call replaces it.
 */
#include "files/buffered_file.h"

#include <cerrno>
#include <cstring>

#include "files/names.h"

namespace vortak {

namespace {

constexpr int bad_handle = EBADF;  // the file never opened

// The sequence number comes from the run's shared counter, so the failures of different files can
// be put in order of time. A later failure of the same file neither replaces the first nor uses up
// a number.
void keep_first(IoState& io, FileFailure& failure, int error, FilePosition offset) {
    if (failure) return;
    failure.error = error;
    failure.offset = offset;
    failure.sequence = ++io.failures;
}

}  // namespace

std::string FileFailure::describe() const {
    if (!reason.empty()) return reason;
    // A value of -1 is no errno, so without a reason it is described by the text for EIO.
    return std::strerror(error > 0 ? error : EIO);
}

void latch_io_result(IoState& io) { io.io_error = static_cast<std::int16_t>(io.ops.take_pending_io_result()); }

void open_reader(BufferedReader& reader, const std::string& name) {
    IoState& io = *reader.io;
    reader.name = name;
    reader.supply = nullptr;
    reader.failure = {};
    io.io_failed = false;
    reader.handle = -1;
    // A missing file raises io_failed alone: no open is tried, and io_error keeps its earlier
    // value.
    if (!file_exists(name)) {
        io.io_failed = true;
    } else {
        reader.handle = io.ops.open_for_reading(name);
        latch_io_result(io);
        if (io.io_error != 0) io.io_failed = true;
    }
    reader.buffer_base = 0;
    reader.last_pos = -1;
    reader.read_pos = -1;
    reader.at_end = false;
    reader.ended = false;
    // Allocated even when the opening failed, because refill_and_read returns buffer[0] whatever
    // fetch gave. The bytes start as zeros, so a first read that gets nothing returns 0.
    reader.buffer = std::make_unique<unsigned char[]>(BUFFER_SIZE + BUFFER_PADDING);
}

// The supply is borrowed, not owned, and must outlive the reading. The handle stays -1, which
// close_reader does not take for an error while a supply is set.
void open_supply_reader(BufferedReader& reader, const std::string& name, ByteSupply& supply) {
    reader.name = name;
    reader.supply = &supply;
    reader.failure = {};
    reader.io->io_failed = false;
    reader.handle = -1;
    reader.buffer_base = 0;
    reader.last_pos = -1;
    reader.read_pos = -1;
    reader.at_end = false;
    reader.ended = false;
    reader.buffer = std::make_unique<unsigned char[]>(BUFFER_SIZE + BUFFER_PADDING);
}

namespace {

// Reads up to size bytes from the source into the buffer at `at`, keeping
// the first failure (at the offset of the first byte asked for).
std::size_t fetch(BufferedReader& reader, std::size_t at, std::size_t size) {
    IoState& io = *reader.io;
    unsigned char* into = reader.buffer.get() + at;
    std::size_t n = 0;
    // The failure was kept by end_reading, so a read after it is a plain end and not a new
    // failure.
    if (reader.ended) {
        io.io_failed = false;
        return 0;
    }
    if (reader.supply != nullptr) {
        int error = 0;
        n = reader.supply->read(into, size, error);
        io.io_failed = error != 0;
        // A fault in the data (-1) shows as EIO in io_error, while the failure keeps the -1
        // together with the supply's reason.
        io.io_error = static_cast<std::int16_t>(error > 0 ? error : (error < 0 ? EIO : 0));
        if (error != 0 && !reader.failure) {
            reader.failure.error = error;
            reader.failure.reason = error < 0 ? reader.supply->reason() : std::string();
            // This offset counts in the supply's own input, such as the compressed file, and not
            // in the bytes handed to the reader.
            reader.failure.offset = static_cast<FilePosition>(reader.supply->failure_offset());
            reader.failure.sequence = ++io.failures;
        }
    } else {
        if (reader.handle >= 0) {
            n = io.ops.read_block(reader.handle, into, size);
        } else {
            io.ops.set_pending_io_result(bad_handle);
        }
        io.io_failed = false;
        latch_io_result(io);
        if (io.io_error != 0) {
            io.io_failed = true;
            // A file that never opened is reported by the opening, not here.
            if (reader.handle >= 0) keep_first(io, reader.failure, io.io_error, reader.buffer_base + static_cast<FilePosition>(at));
        }
    }
    return n;
}

}  // namespace

// Called when read_pos has just stepped to last_pos + 1, which becomes the new base. With last_pos
// at 9999 and 2500 bytes fetched, the base is 10000 and last_pos 12499. When nothing comes, at_end
// is raised and the returned byte is only what buffer[0] held before, so callers must test at_end
// after the read.
unsigned char refill_and_read(BufferedReader& reader) {
    reader.buffer_base = reader.last_pos + 1;
    const std::size_t n = fetch(reader, 0, BUFFER_SIZE);
    reader.last_pos += static_cast<FilePosition>(n);
    reader.at_end = n == 0;
    return reader.buffer[0];
}

void top_up(BufferedReader& reader, std::size_t count) {
    if (count > static_cast<std::size_t>(BUFFER_SIZE)) count = BUFFER_SIZE;
    for (;;) {
        // Counted from buffer_base, so bytes already taken by read_byte are included. With the
        // base at 0 and last_pos at 99, 100 are held and the next fetch stores from index 100,
        // with room for 9900.
        const auto held = static_cast<std::size_t>(reader.last_pos + 1 - reader.buffer_base);
        if (held >= count) return;
        const std::size_t n = fetch(reader, held, BUFFER_SIZE - held);
        if (n == 0) return;
        reader.last_pos += static_cast<FilePosition>(n);
    }
}

// The bytes 0, 0, 1, 2 give 258. An end in the middle is not reported by the value; at_end tells.
std::int32_t read_long(BufferedReader& reader) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | read_byte(reader);
    return static_cast<std::int32_t>(value);
}

void end_reading(BufferedReader& reader, int error) {
    keep_first(*reader.io, reader.failure, error, reader.read_pos + 1);
    reader.ended = true;
    reader.at_end = true;
    // Drops the bytes still buffered, so the next read_byte must refill, and fetch then gives
    // nothing.
    reader.last_pos = reader.read_pos;
}

// The failure is left in place, so it can still be asked for after closing.
void close_reader(BufferedReader& reader) {
    IoState& io = *reader.io;
    if (reader.handle >= 0) {
        io.ops.close_file(reader.handle);
    } else {
        io.ops.set_pending_io_result(reader.supply != nullptr ? 0 : bad_handle);
    }
    reader.handle = -1;
    reader.supply = nullptr;
    latch_io_result(io);
    reader.buffer.reset();
    reader.buffer_base = -1;
    reader.last_pos = -1;
    reader.read_pos = -1;
}

void create_writer(BufferedWriter& writer, const std::string& name) {
    IoState& io = *writer.io;
    writer.name = name;
    writer.failure = {};
    io.io_failed = false;
    // The old file goes before the new one is made. The result of the deletion is soon replaced by
    // that of the creation, which alone decides whether the writer failed.
    if (file_exists(name)) {
        io.ops.delete_file(name);
        latch_io_result(io);
    }
    io.io_failed = false;
    writer.handle = io.ops.create_for_writing(name);
    latch_io_result(io);
    writer.created = writer.handle >= 0;
    if (io.io_error != 0) {
        io.io_failed = true;
        keep_first(io, writer.failure, io.io_error, 0);
    }
    writer.buffer_base = 0;
    writer.last_pos = -1;
    writer.written_back = 0;
    writer.buffer = std::make_unique<unsigned char[]>(BUFFER_SIZE);
}

void open_writer_on(BufferedWriter& writer, const std::string& name, int handle) {
    IoState& io = *writer.io;
    writer.name = name;
    writer.failure = {};
    writer.handle = handle;
    writer.created = handle >= 0;
    io.io_failed = handle < 0;
    // No file call is made here, so io_error is set directly instead of latched; with a good
    // handle it keeps its earlier value.
    if (handle < 0) {
        io.io_error = EBADF;
        keep_first(io, writer.failure, EBADF, 0);
    }
    writer.buffer_base = 0;
    writer.last_pos = -1;
    writer.written_back = 0;
    writer.buffer = std::make_unique<unsigned char[]>(BUFFER_SIZE);
}

namespace {

std::size_t write_out(BufferedWriter& writer, std::size_t count) {
    IoState& io = *writer.io;
    // Nothing to write counts as success even without a handle; the pending result is cleared so
    // that judge_transfer does not latch an older one.
    if (count == 0) {
        io.ops.set_pending_io_result(0);
        return 0;
    }
    if (writer.handle < 0) {
        io.ops.set_pending_io_result(bad_handle);
        return 0;
    }
    return io.ops.write_block(writer.handle, writer.buffer.get(), count);
}

// After a transfer of w of the count bytes: the indicators, and the first
// failure kept (a short write counts as a full disk).
void judge_transfer(BufferedWriter& writer, std::size_t w, std::size_t count) {
    IoState& io = *writer.io;
    io.io_failed = false;
    latch_io_result(io);
    if (io.io_error != 0 || w != count) {
        io.io_failed = true;
        // Must run before buffer_base moves. With the base at 20000 and 4000 of 10000 bytes
        // written, the failure stands at 24000, as ENOSPC if the system named no error.
        keep_first(io, writer.failure, io.io_error != 0 ? io.io_error : ENOSPC, writer.buffer_base + static_cast<FilePosition>(w));
    }
}

// A durable file's bytes go to the disk a megabyte at a time as they are
// written, and are made durable as the run goes on, so that making them
// durable at the end waits for little.
constexpr FilePosition writeback_step = 1 << 20;

}  // namespace

void flush_and_write(BufferedWriter& writer, unsigned char c) {
    // write_byte has already counted the new byte in last_pos, so this difference is the full
    // 10000 without it; close_writer, where no byte is pending, adds 1.
    const auto waiting = static_cast<std::size_t>(writer.last_pos - writer.buffer_base);
    const std::size_t w = write_out(writer, waiting);
    judge_transfer(writer, w, static_cast<std::size_t>(BUFFER_SIZE));
    // Moves on by what was really written. After a short write the rest of the buffer is dropped,
    // not tried again, and the kept failure is what records the loss.
    writer.buffer_base += static_cast<FilePosition>(w);
    writer.last_pos = writer.buffer_base;
    writer.buffer[0] = c;
    // With full buffers the step of 1048576 bytes is first reached at the 105th flush, with
    // 1050000 bytes written.
    if (writer.durable && writer.buffer_base - writer.written_back >= writeback_step) {
        writer.io->ops.start_writeback(writer.handle, writer.written_back, writer.buffer_base - writer.written_back);
        writer.io->ops.start_flush(writer.handle);
        writer.written_back = writer.buffer_base;
    }
}

void write_long(BufferedWriter& writer, std::int32_t value) {
    // Shifted as unsigned so that negative values keep their bit pattern: -2 is stored as FF FF FF
    // FE.
    const auto v = static_cast<std::uint32_t>(value);
    write_byte(writer, static_cast<int>((v >> 24) & 0xFF));
    write_byte(writer, static_cast<int>((v >> 16) & 0xFF));
    write_byte(writer, static_cast<int>((v >> 8) & 0xFF));
    write_byte(writer, static_cast<int>(v & 0xFF));
}

void close_writer(BufferedWriter& writer) {
    IoState& io = *writer.io;
    const auto waiting = static_cast<std::size_t>(writer.last_pos - writer.buffer_base + 1);
    const std::size_t w = write_out(writer, waiting);
    judge_transfer(writer, w, waiting);
    const bool failed_write = io.io_failed;
    if (writer.handle >= 0) {
        // Flushed while the handle is still open. A failure here goes into writer.failure and does
        // not raise io_failed, so a caller that needs durable bytes must check the failure after
        // closing.
        if (writer.durable && !io.ops.flush_file(writer.handle)) {
            keep_first(io, writer.failure, io.ops.take_pending_io_result(), writer.buffer_base + static_cast<FilePosition>(w));
        }
        io.ops.close_file(writer.handle);
        const int close_error = io.ops.take_pending_io_result();
        if (close_error != 0) keep_first(io, writer.failure, close_error, writer.buffer_base + static_cast<FilePosition>(w));
        // Put back because it was taken just above, so that the latch below leaves the result of
        // the close in io_error.
        io.ops.set_pending_io_result(close_error);
    } else {
        io.ops.set_pending_io_result(bad_handle);
    }
    writer.handle = -1;
    latch_io_result(io);
    // A failure to close changes io_error only.
    io.io_failed = failed_write;
    writer.buffer.reset();
    writer.buffer_base = -1;
    writer.last_pos = -1;
}

}  // namespace vortak
