#include "files/buffered_file.h"

#include "files/names.h"
#include "platform/file_ops.h"

namespace vortak {

std::int16_t io_error = 0;
bool io_failed = false;

void latch_io_result() { io_error = static_cast<std::int16_t>(platform::take_pending_io_result()); }

void open_reader(BufferedReader& reader, const std::string& name) {
    reader.name = name;
    io_failed = false;
    reader.handle = -1;
    if (!file_exists(name)) {
        io_failed = true;
    } else {
        reader.handle = platform::open_for_reading(name);
        latch_io_result();
        if (io_error != 0) io_failed = true;
    }
    reader.buffer_base = 0;
    reader.last_pos = -1;
    reader.read_pos = -1;
    reader.at_end = false;
    reader.buffer = std::make_unique<unsigned char[]>(BUFFER_SIZE);
}

unsigned char refill_and_read(BufferedReader& reader) {
    reader.buffer_base = reader.last_pos + 1;
    std::size_t n = 0;
    if (reader.handle >= 0) {
        n = platform::read_block(reader.handle, reader.buffer.get(), BUFFER_SIZE);
    } else {
        platform::set_pending_io_result(9);  // EBADF: the file never opened
    }
    io_failed = false;
    latch_io_result();
    if (io_error != 0) io_failed = true;
    reader.last_pos += static_cast<FilePosition>(n);
    reader.at_end = n == 0;
    return reader.buffer[0];
}

std::int32_t read_long(BufferedReader& reader) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | read_byte(reader);
    return static_cast<std::int32_t>(value);
}

void close_reader(BufferedReader& reader) {
    if (reader.handle >= 0) {
        platform::close_file(reader.handle);
    } else {
        platform::set_pending_io_result(9);
    }
    reader.handle = -1;
    latch_io_result();
    reader.buffer.reset();
    reader.buffer_base = -1;
    reader.last_pos = -1;
    reader.read_pos = -1;
}

void create_writer(BufferedWriter& writer, const std::string& name) {
    writer.name = name;
    io_failed = false;
    if (file_exists(name)) {
        platform::delete_file(name);
        latch_io_result();
    }
    io_failed = false;
    writer.handle = platform::create_for_writing(name);
    latch_io_result();
    if (io_error != 0) io_failed = true;
    writer.buffer_base = 0;
    writer.last_pos = -1;
    writer.buffer = std::make_unique<unsigned char[]>(BUFFER_SIZE);
}

namespace {
std::size_t write_out(BufferedWriter& writer, std::size_t count) {
    if (count == 0) {
        platform::set_pending_io_result(0);
        return 0;
    }
    if (writer.handle < 0) {
        platform::set_pending_io_result(9);
        return 0;
    }
    return platform::write_block(writer.handle, writer.buffer.get(), count);
}
}  // namespace

void flush_and_write(BufferedWriter& writer, unsigned char c) {
    const auto waiting = static_cast<std::size_t>(writer.last_pos - writer.buffer_base);
    const std::size_t w = write_out(writer, waiting);
    io_failed = false;
    latch_io_result();
    if (io_error != 0 || w != static_cast<std::size_t>(BUFFER_SIZE)) io_failed = true;
    writer.buffer_base += static_cast<FilePosition>(w);
    writer.last_pos = writer.buffer_base;
    writer.buffer[0] = c;
}

void write_long(BufferedWriter& writer, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    write_byte(writer, static_cast<int>((v >> 24) & 0xFF));
    write_byte(writer, static_cast<int>((v >> 16) & 0xFF));
    write_byte(writer, static_cast<int>((v >> 8) & 0xFF));
    write_byte(writer, static_cast<int>(v & 0xFF));
}

void close_writer(BufferedWriter& writer) {
    const auto waiting = static_cast<std::size_t>(writer.last_pos - writer.buffer_base + 1);
    const std::size_t w = write_out(writer, waiting);
    io_failed = false;
    latch_io_result();
    if (io_error != 0 || w != waiting) io_failed = true;
    if (writer.handle >= 0) {
        platform::close_file(writer.handle);
    } else {
        platform::set_pending_io_result(9);
    }
    writer.handle = -1;
    latch_io_result();
    writer.buffer.reset();
    writer.buffer_base = -1;
    writer.last_pos = -1;
}

}  // namespace vortak
