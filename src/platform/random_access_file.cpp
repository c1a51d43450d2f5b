/*
 * Holds one descriptor from a successful open() until close() or the destructor. The const read_at
 * does the reading and changes no member, while the other overload wraps it and turns its errno
 * into error_ text.
 */
#include "platform/random_access_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortak::platform {

RandomAccessFile::~RandomAccessFile() { close(); }

bool RandomAccessFile::open(const std::string& name) {
    // Drops the earlier file first, so a failed open leaves the object closed with size 0.
    close();
    error_.clear();
    // Opened without waiting (a FIFO would wait for a writer, a device
    // might wait too), then refused unless it is a regular file.
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Worded before ::close, which may overwrite errno.
        error_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = std::strerror(EISDIR);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = "not a regular file";
        ::close(fd);
        return false;
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void RandomAccessFile::close() {
    // The test makes a second close harmless; error_ is kept.
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    size_ = 0;
}

std::size_t RandomAccessFile::read_at(std::uint64_t offset, unsigned char* data, std::size_t count) {
    int errno_value = 0;
    const std::size_t done = read_at(offset, data, count, errno_value);
    // A successful read leaves an earlier reason standing.
    if (errno_value != 0) error_ = std::strerror(errno_value);
    return done;
}

std::size_t RandomAccessFile::read_at(std::uint64_t offset, unsigned char* data, std::size_t count,
                                      int& errno_value) const {
    errno_value = 0;
    std::size_t done = 0;
    // pread may give less than asked: with count 100 and 60 read, the next turn asks for 40 at
    // offset + 60. A closed file gives 0 bytes and no errno.
    while (handle_ >= 0 && done < count) {
        const ssize_t n = ::pread(handle_, data + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_value = errno;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace vortak::platform
