#include "platform/file_ops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortak::platform {

namespace {
int pending_result = 0;
long long write_budget = -1;

void record(bool ok) { pending_result = ok ? 0 : (errno != 0 ? errno : EIO); }
}  // namespace

int take_pending_io_result() {
    const int result = pending_result;
    pending_result = 0;
    return result;
}

void set_pending_io_result(int error_number) { pending_result = error_number; }

int open_for_reading(const std::string& name) {
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    record(fd >= 0);
    return fd;
}

int create_for_writing(const std::string& name) {
    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    record(fd >= 0);
    return fd;
}

std::size_t read_block(int handle, unsigned char* data, std::size_t count) {
    ssize_t n;
    do {
        n = ::read(handle, data, count);
    } while (n < 0 && errno == EINTR);
    record(n >= 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t write_block(int handle, const unsigned char* data, std::size_t count) {
    std::size_t done = 0;
    pending_result = 0;
    while (done < count) {
        std::size_t chunk = count - done;
        if (write_budget >= 0) {
            if (write_budget == 0) {
                pending_result = ENOSPC;
                break;
            }
            if (static_cast<long long>(chunk) > write_budget) chunk = static_cast<std::size_t>(write_budget);
        }
        const ssize_t n = ::write(handle, data + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            record(false);
            break;
        }
        if (n == 0) {
            pending_result = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
        if (write_budget >= 0) write_budget -= n;
    }
    return done;
}

void close_file(int handle) {
    if (handle < 0) {
        errno = EBADF;
        record(false);
        return;
    }
    record(::close(handle) == 0 || errno == EINTR);
}

bool delete_file(const std::string& name) {
    const bool ok = ::unlink(name.c_str()) == 0;
    record(ok);
    return ok;
}

bool is_readable_file(const std::string& name) {
    if (name.empty()) return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return ok;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string open_failure_reason(const std::string& name) {
    if (name.empty()) return "empty name";
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string reason;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) reason = std::strerror(EISDIR);
    ::close(fd);
    return reason;
}

std::string current_directory() {
    std::string dir(256, '\0');
    for (;;) {
        if (::getcwd(dir.data(), dir.size()) != nullptr) {
            dir.resize(std::strlen(dir.c_str()));
            break;
        }
        if (errno != ERANGE || dir.size() > (1u << 20)) return "./";
        dir.resize(dir.size() * 2);
    }
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir;
}

void inject_write_fault_after(long long bytes) { write_budget = bytes; }

}  // namespace vortak::platform
