// Byte files read and written through buffers of BUFFER_SIZE bytes, so that
// the operating system is called once per buffer; 32-bit values are stored
// most significant byte first. io_failed reports the latest operation that
// reached the operating system (it is not sticky); io_error holds its error
// number once latched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vortak {

inline constexpr std::int32_t BUFFER_SIZE = 10000;

// A byte offset in a file. Sources of several gigabytes are common, so the
// offsets are 64-bit; the values the files store stay 32-bit.
using FilePosition = std::int64_t;

extern std::int16_t io_error;
extern bool io_failed;

struct BufferedReader {
    std::unique_ptr<unsigned char[]> buffer;
    FilePosition buffer_base = -1;
    FilePosition last_pos = -1;
    FilePosition read_pos = -1;
    int handle = -1;
    bool at_end = false;
    std::string name;
};

struct BufferedWriter {
    std::unique_ptr<unsigned char[]> buffer;
    FilePosition buffer_base = -1;
    FilePosition last_pos = -1;
    int handle = -1;
    std::string name;
};

// Takes the pending result of the latest file operation into io_error.
void latch_io_result();

void open_reader(BufferedReader& reader, const std::string& name);
// Refills the buffer; the slow half of read_byte.
unsigned char refill_and_read(BufferedReader& reader);
inline unsigned char read_byte(BufferedReader& reader) {
    ++reader.read_pos;
    if (reader.read_pos <= reader.last_pos) return reader.buffer[static_cast<std::size_t>(reader.read_pos - reader.buffer_base)];
    return refill_and_read(reader);
}
std::int32_t read_long(BufferedReader& reader);
void close_reader(BufferedReader& reader);

void create_writer(BufferedWriter& writer, const std::string& name);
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
void write_long(BufferedWriter& writer, std::int32_t value);
void close_writer(BufferedWriter& writer);

}  // namespace vortak
