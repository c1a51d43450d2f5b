#include "platform/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/stop_signal.h"

namespace vortak::platform {

int FileOps::take_pending_io_result() {
    const int result = pending_;
    pending_ = 0;
    return result;
}

void FileOps::record(bool ok) { pending_ = ok ? 0 : (errno != 0 ? errno : EIO); }

bool FileOps::planned_failure(FileCall call) {
    ++calls_;
    if (plan_.tally != nullptr) ++plan_.tally->by_kind[static_cast<unsigned>(call)];
    if (plan_.fail_at <= 0 || (plan_.kinds & FaultPlan::bit(call)) == 0) return false;
    ++planned_calls_;
    if (planned_calls_ < plan_.fail_at || (planned_calls_ > plan_.fail_at && !plan_.persistent)) return false;
    if (plan_.short_write && call == FileCall::write) return false;  // handled by write_block
    if (plan_.kill) ::raise(SIGKILL);
    errno = plan_.error != 0 ? plan_.error : EIO;
    return true;
}

int FileOps::open_for_reading(const std::string& name) {
    if (planned_failure(FileCall::open)) {
        record(false);
        return -1;
    }
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    record(fd >= 0);
    return fd;
}

int FileOps::open_standard_input() {
    if (planned_failure(FileCall::open)) {
        record(false);
        return -1;
    }
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    record(fd >= 0);
    return fd;
}

namespace {

// Whether a name is written where it stands rather than made new: a
// device (/dev/null, a terminal), also through a link, and the program's
// own descriptors (/dev/stdout, /proc/self/fd/1). No file of another can
// be reached that way.
bool writes_in_place(const std::string& name) {
    struct stat own {};
    if (::lstat(name.c_str(), &own) != 0) return false;
    if (S_ISCHR(own.st_mode)) return true;
    if (!S_ISLNK(own.st_mode)) return false;
    struct stat target {};
    if (::stat(name.c_str(), &target) != 0) return false;
    if (S_ISCHR(target.st_mode)) return true;
    char link[64];
    const ssize_t n = ::readlink(name.c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    const std::string_view to(link, static_cast<std::size_t>(n));
    return to.starts_with("/proc/self/fd/") || to.starts_with("/dev/fd/");
}

}  // namespace

int FileOps::create_for_writing(const std::string& name) {
    if (planned_failure(FileCall::create)) {
        record(false);
        return -1;
    }
    // The file is always made new: whatever stands at the name (a file, a
    // link, a link that leads nowhere) is unlinked first, never written
    // through, and a folder is left alone. A name that another process fills
    // again in between is a failure, not a file written through its link.
    int fd = -1;
    if (writes_in_place(name)) {
        do {
            fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        record(fd >= 0);
        return fd;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        do {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) break;
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            break;
        }
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) break;
        errno = EEXIST;
    }
    record(fd >= 0);
    return fd;
}

namespace {

// Waits until the handle (which is no regular file: those never wait) can
// be read or a stop signal arrives; false (errno EINTR) for the signal.
bool wait_readable(int handle, const std::atomic<bool>* cancel) {
    for (;;) {
        if (stop_signal() != 0 || (cancel != nullptr && cancel->load())) {
            errno = EINTR;
            return false;
        }
        struct pollfd p {};
        p.fd = handle;
        p.events = POLLIN;
        // The timeout closes the gap between the test of the flag and the
        // wait, in which a signal would otherwise be missed.
        const int n = ::poll(&p, 1, 100);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the read report it
    }
}

}  // namespace

std::size_t FileOps::read_block(int handle, unsigned char* data, std::size_t count) {
    if (planned_failure(FileCall::read)) {
        record(false);
        return 0;
    }
    // Whether the handle is a regular file, which never waits, is asked of
    // the system once for the handle.
    if (handle != regular_handle_) {
        struct stat st {};
        if (::fstat(handle, &st) != 0 || S_ISREG(st.st_mode)) regular_handle_ = handle;
    }
    ssize_t n;
    for (;;) {
        if (handle != regular_handle_ && !wait_readable(handle, cancel_)) {
            record(false);
            return 0;
        }
        n = ::read(handle, data, count);
        if (n >= 0 || errno != EINTR) break;
        if (stop_signal() != 0) break;
    }
    record(n >= 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t FileOps::write_block(int handle, const unsigned char* data, std::size_t count) {
    const bool planned_short = plan_.short_write && plan_.fail_at > 0 &&
                               (plan_.kinds & FaultPlan::bit(FileCall::write)) != 0 &&
                               planned_calls_ + 1 == plan_.fail_at;
    if (planned_failure(FileCall::write)) {
        record(false);
        return 0;
    }
    if (planned_short) count /= 2;
    std::size_t done = 0;
    pending_ = 0;
    while (done < count) {
        std::size_t chunk = count - done;
        if (write_budget_ >= 0) {
            if (write_budget_ == 0) {
                pending_ = ENOSPC;
                break;
            }
            if (static_cast<long long>(chunk) > write_budget_) chunk = static_cast<std::size_t>(write_budget_);
        }
        const ssize_t n = ::write(handle, data + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            record(false);
            break;
        }
        if (n == 0) {
            pending_ = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
        if (write_budget_ >= 0) write_budget_ -= n;
    }
    return done;
}

bool FileOps::flush_file(int handle) {
    if (planned_failure(FileCall::flush)) {
        record(false);
        return false;
    }
    finish_flush(handle);
    int result;
    do {
        result = ::fsync(handle);
    } while (result != 0 && errno == EINTR);
    // Pipes and some special files cannot be synchronised; that is no fault.
    bool ok = result == 0 || errno == EINVAL || errno == EROFS;
    // An early flush that failed took the failure with it: the system
    // reports a lost write once, to the first to ask.
    if (handle >= 0 && handle == failed_flush_handle_) {
        errno = failed_flush_error_;
        ok = false;
        failed_flush_handle_ = -1;
        failed_flush_error_ = 0;
    }
    record(ok);
    return ok;
}

void FileOps::start_writeback(int handle, long long offset, long long count) {
#if defined(__linux__)
    if (handle >= 0 && count > 0) (void)::sync_file_range(handle, offset, count, SYNC_FILE_RANGE_WRITE);
#else
    (void)handle, (void)offset, (void)count;
#endif
}

namespace {

// A failure of an early flush that is one: not a file that cannot be
// synchronised (a pipe), which flush_file does not count either.
bool flush_failure(int error) { return error != 0 && error != EINVAL && error != EROFS; }

}  // namespace

void FileOps::keep_flush_failure(int handle, int error) {
    if (flush_failure(error) && failed_flush_handle_ < 0) {
        failed_flush_handle_ = handle;
        failed_flush_error_ = error;
    }
}

void FileOps::start_flush(int handle) {
    // Once a failure is kept, flush_file will report it and nothing more is
    // asked; the flush of another handle is then left to its flush_file.
    if (handle < 0 || failed_flush_handle_ >= 0) return;
    if (plan_.early_flush_error != 0) {
        keep_flush_failure(handle, plan_.early_flush_error);
        return;
    }
    if (flushing_ >= 0) {
        if (!flush_finished_.load(std::memory_order_acquire)) return;
        finish_flush(flushing_);
        if (failed_flush_handle_ >= 0) return;
    }
    const int saved = errno;
    flush_finished_.store(false, std::memory_order_relaxed);
    flushing_ = handle;
    // The flush runs on a thread of its own that takes no signals: they
    // stay with the threads that wait for them.
    sigset_t all, previous;
    sigfillset(&all);
    const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
    try {
        flusher_ = std::thread([this, handle] {
            int result;
            do {
#if defined(__linux__)
                result = ::fdatasync(handle);
#else
                result = ::fsync(handle);
#endif
            } while (result != 0 && errno == EINTR);
            flush_error_ = result == 0 ? 0 : errno;
            flush_finished_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        flushing_ = -1;  // no thread to be had: the flush at the end does it all
    }
    if (masked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
}

void FileOps::finish_flush(int handle) {
    if (flushing_ < 0 || (handle >= 0 && handle != flushing_)) return;
    flusher_.join();
    keep_flush_failure(flushing_, flush_error_);
    flushing_ = -1;
}

FileOps::~FileOps() { finish_flush(-1); }

void FileOps::close_file(int handle) {
    // Nothing of an early flush outlives the handle, whose number the
    // system gives out again.
    finish_flush(handle);
    if (handle == regular_handle_) regular_handle_ = -1;
    if (handle >= 0 && handle == failed_flush_handle_) {
        failed_flush_handle_ = -1;
        failed_flush_error_ = 0;
    }
    if (planned_failure(FileCall::close)) {
        if (handle >= 0) ::close(handle);
        errno = plan_.error != 0 ? plan_.error : EIO;
        record(false);
        return;
    }
    if (handle < 0) {
        errno = EBADF;
        record(false);
        return;
    }
    record(::close(handle) == 0 || errno == EINTR);
}

bool FileOps::delete_file(const std::string& name) {
    if (planned_failure(FileCall::remove)) {
        record(false);
        return false;
    }
    const bool ok = ::unlink(name.c_str()) == 0;
    record(ok);
    return ok;
}

bool FileOps::rename_file(const std::string& from, const std::string& to) {
    if (planned_failure(FileCall::rename)) {
        record(false);
        return false;
    }
    const bool ok = std::rename(from.c_str(), to.c_str()) == 0;
    record(ok);
    return ok;
}

namespace {

// Opens the name, never through a link, and keeps the handle only when it
// is a regular file (else -1, errno EINVAL).
int open_regular(const std::string& name, int flags) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    return fd;
}

}  // namespace

int FileOps::open_for_appending(const std::string& name) {
    if (planned_failure(FileCall::open)) {
        record(false);
        return -1;
    }
    const int fd = open_regular(name, O_WRONLY | O_APPEND);
    record(fd >= 0);
    return fd;
}

bool FileOps::sync_folder(const std::string& folder) {
    if (planned_failure(FileCall::flush)) {
        record(false);
        return false;
    }
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        record(false);
        return false;
    }
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const bool ok = result == 0 || errno == EINVAL || errno == EROFS || errno == EBADF;
    ::close(fd);
    record(ok);
    return ok;
}

namespace {

// Takes the lock on the open file, or closes it: the handle, or -1.
int locked_or_closed(int fd) {
    if (fd < 0) return -1;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

int FileOps::create_locked(const std::string& name) {
    if (planned_failure(FileCall::create)) {
        record(false);
        return -1;
    }
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    fd = locked_or_closed(fd);
    record(fd >= 0);
    return fd;
}

int FileOps::lock_existing(const std::string& name) {
    if (planned_failure(FileCall::open)) {
        record(false);
        return -1;
    }
    const int fd = locked_or_closed(open_regular(name, O_RDONLY | O_NONBLOCK));
    record(fd >= 0);
    return fd;
}

void copy_permissions(int handle, const std::string& model) {
    struct stat st {};
    if (handle < 0 || ::lstat(model.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    (void)::fchmod(handle, st.st_mode & 07777);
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

bool same_file_as(const std::string& name, int handle) {
    struct stat sa {}, sb {};
    if (::stat(name.c_str(), &sa) != 0 || ::fstat(handle, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::int64_t regular_file_size(int handle) {
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t regular_file_size_of(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t read_offset(int handle) {
    if (handle < 0) return -1;
    const off_t at = ::lseek(handle, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

bool is_folder(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool name_exists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::lstat(name.c_str(), &st) == 0;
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

}  // namespace vortak::platform
