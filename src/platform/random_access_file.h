// A file read at any offset without moving a shared position: the database
// reader takes its records where the index says they are. The object owns
// its descriptor; nothing here touches the pending I/O result of file_ops.
#pragma once

#include "platform/one_copy_begin.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vortak::platform {

class RandomAccessFile {
public:
    RandomAccessFile() = default;
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // Opens a regular file for reading; false with the reason in error().
    bool open(const std::string& name);
    void close();
    bool is_open() const { return handle_ >= 0; }
    // The size found when the file was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to count bytes from the offset; fewer at the end of the file.
    // A failed read sets error() and gives what was read before it.
    std::size_t read_at(std::uint64_t offset, unsigned char* data, std::size_t count);
    // The same without touching error(), so that several threads can read
    // at once: a failed read sets errno_value to its errno (0 otherwise).
    std::size_t read_at(std::uint64_t offset, unsigned char* data, std::size_t count, int& errno_value) const;
    // The reason of the latest failure in words, empty when there was none.
    const std::string& error() const { return error_; }

private:
    int handle_ = -1;
    std::uint64_t size_ = 0;
    std::string error_;
};

}  // namespace vortak::platform

#include "platform/one_copy_end.h"
