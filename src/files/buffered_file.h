// Byte files read and written through buffers of BUFFER_SIZE bytes, so that
// the operating system is called once per buffer; 32-bit values are stored
// most significant byte first. io_failed reports the latest operation that
// reached the operating system (it is not sticky); io_error holds its error
// number once latched. Besides these, each file keeps its first failure,
// which no later call clears: a writer whose bytes did not all reach the
// disk, a reader whose source could not be read to its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_ops.h"

namespace vortak {

inline constexpr std::int32_t BUFFER_SIZE = 10000;
// Bytes after a reader's buffer that are never filled: a scan that looks at
// 64 bytes a step may read them past the buffer's last byte.
inline constexpr std::int32_t BUFFER_PADDING = 64;

// A byte offset in a file. Sources of several gigabytes are common, so the
// offsets are 64-bit; the values the files store stay 32-bit.
using FilePosition = std::int64_t;

// The file-error indicators of one run, and the file calls they report on.
struct IoState {
    platform::FileOps ops;
    std::int16_t io_error = 0;
    bool io_failed = false;
    std::uint64_t failures = 0;  // failures kept so far; orders them in time
};

// Where bytes come from when not from a file of their own (a decoder of
// compressed data, standard input, memory in tests).
class ByteSupply {
public:
    virtual ~ByteSupply() = default;
    // Up to size bytes; 0 at the end or on failure (then error is the errno
    // value, or -1 for a fault in the data that reason() describes).
    virtual std::size_t read(unsigned char* data, std::size_t size, int& error) = 0;
    virtual std::string reason() const { return {}; }
    // The offset in the input as given at which the failure arose.
    virtual std::uint64_t failure_offset() const = 0;
};

// The first failure of a file: the errno value (or -1 with a reason of its
// own), and for a reader the byte offset it could not read past.
struct FileFailure {
    int error = 0;
    std::string reason;
    FilePosition offset = 0;
    std::uint64_t sequence = 0;  // which failure of the run it was
    explicit operator bool() const { return error != 0; }
    std::string describe() const;
};

struct BufferedReader {
    explicit BufferedReader(IoState& state) : io(&state) {}
    IoState* io;
    std::unique_ptr<unsigned char[]> buffer;
    FilePosition buffer_base = -1;
    FilePosition last_pos = -1;
    FilePosition read_pos = -1;
    int handle = -1;
    ByteSupply* supply = nullptr;  // read instead of the handle when set
    bool at_end = false;
    bool ended = false;  // end_reading was called: nothing more is read
    std::string name;
    FileFailure failure;
};

struct BufferedWriter {
    explicit BufferedWriter(IoState& state) : io(&state) {}
    IoState* io;
    std::unique_ptr<unsigned char[]> buffer;
    FilePosition buffer_base = -1;
    FilePosition last_pos = -1;
    int handle = -1;
    std::string name;
    bool created = false;  // the file was made (it may have failed later)
    bool durable = false;  // close_writer also makes the bytes durable
    // For a durable file: the bytes before this offset have been handed to
    // the disk to be written while the run goes on.
    FilePosition written_back = 0;
    FileFailure failure;
};

// Takes the pending result of the latest file operation into io_error.
void latch_io_result(IoState& io);

void open_reader(BufferedReader& reader, const std::string& name);
// Reads from a supply instead of a named file; the name is the one reported.
void open_supply_reader(BufferedReader& reader, const std::string& name, ByteSupply& supply);
// Refills the buffer; the slow half of read_byte.
unsigned char refill_and_read(BufferedReader& reader);
inline unsigned char read_byte(BufferedReader& reader) {
    ++reader.read_pos;
    if (reader.read_pos <= reader.last_pos) return reader.buffer[static_cast<std::size_t>(reader.read_pos - reader.buffer_base)];
    return refill_and_read(reader);
}
// Takes the next count bytes when the buffer holds them, as count read_byte
// calls would (which then refill nothing), and returns where they stand;
// null, with nothing taken, when it does not.
inline const unsigned char* take_held_bytes(BufferedReader& reader, std::size_t count) {
    if (reader.buffer == nullptr || reader.read_pos + static_cast<FilePosition>(count) > reader.last_pos) return nullptr;
    const unsigned char* held = &reader.buffer[static_cast<std::size_t>(reader.read_pos + 1 - reader.buffer_base)];
    reader.read_pos += static_cast<FilePosition>(count);
    return held;
}
// Reads more after the bytes the buffer holds, while it holds fewer than
// count (at most BUFFER_SIZE) and the source gives more; a source may give
// its bytes in pieces of any size. The end of the source is found by the
// next read_byte.
void top_up(BufferedReader& reader, std::size_t count);
std::int32_t read_long(BufferedReader& reader);
// Ends the reading before the source's end, as a failure with the error
// given (kept unless one came first) at the next byte: at_end is raised and
// no later read reaches the source.
void end_reading(BufferedReader& reader, int error);
void close_reader(BufferedReader& reader);

void create_writer(BufferedWriter& writer, const std::string& name);
// Sets the writer up on a file the caller has made and opened (the writer
// closes the handle); a handle of -1 is a file that could not be made.
void open_writer_on(BufferedWriter& writer, const std::string& name, int handle);
// Flushes the full buffer and stores the byte; the slow half of write_byte.
void flush_and_write(BufferedWriter& writer, unsigned char c);
inline void write_byte(BufferedWriter& writer, int value) {
    const auto c = static_cast<unsigned char>(value & 0xFF);
    ++writer.last_pos;
    if (writer.last_pos - writer.buffer_base + 1 <= BUFFER_SIZE) {
        writer.buffer[static_cast<std::size_t>(writer.last_pos - writer.buffer_base)] = c;
        return;
    }
    flush_and_write(writer, c);
}
// write_byte of the low byte of each value in turn, stored in runs that fit
// the buffer; the byte that finds it full goes through write_byte. The
// values are the cells of a record (std::int16_t) or bytes.
template <typename Value>
inline void write_low_bytes(BufferedWriter& writer, const Value* values, std::size_t count) {
    while (count != 0) {
        const FilePosition room = BUFFER_SIZE - (writer.last_pos - writer.buffer_base + 1);
        if (room <= 0) {
            write_byte(writer, *values++);
            --count;
            continue;
        }
        const std::size_t run = count < static_cast<std::size_t>(room) ? count : static_cast<std::size_t>(room);
        unsigned char* out = &writer.buffer[static_cast<std::size_t>(writer.last_pos - writer.buffer_base + 1)];
        for (std::size_t i = 0; i < run; ++i) out[i] = static_cast<unsigned char>(values[i] & 0xFF);
        writer.last_pos += static_cast<FilePosition>(run);
        values += run;
        count -= run;
    }
}
void write_long(BufferedWriter& writer, std::int32_t value);
void close_writer(BufferedWriter& writer);

}  // namespace vortak
