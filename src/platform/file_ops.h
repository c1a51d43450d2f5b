// Thin layer over the operating system's file calls. Every call records its
// outcome as the "pending I/O result" (0 or the errno value), which the
// buffered files take with latch_io_result; nothing here prints or exits.
// A FileOps object belongs to one run, so two runs in one process never see
// each other's results; it can also be told to fail one of its calls, which
// is how the tests reach every failure path.
#pragma once

#include "platform/one_copy_begin.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace vortak::platform {

// The calls that can be made to fail.
enum class FileCall : unsigned { open, create, read, write, flush, close, rename, remove };

inline constexpr unsigned file_call_kinds = 8;

// Calls made, by kind; a test may have a run count into one of its own.
struct CallCounts {
    std::atomic<long long> by_kind[file_call_kinds] = {};
};

// A planned failure: the call numbered fail_at (counted from 1 over every
// call of the kinds in `kinds`) fails with `error`; with short_write a write
// transfers half of its bytes and reports no error instead.
struct FaultPlan {
    long long fail_at = 0;  // 0: no fault
    unsigned kinds = ~0u;   // a bit per FileCall
    int error = 0;
    bool short_write = false;
    // Every later call of those kinds fails too (a disk that stays full).
    bool persistent = false;
    // The planned call kills the process (SIGKILL) instead of failing: a
    // crash at that point.
    bool kill = false;
    // Every early flush (FileOps::start_flush) fails with this error (0:
    // they run).
    int early_flush_error = 0;
    // Where the calls are also counted (may be shared with another process).
    CallCounts* tally = nullptr;

    static constexpr unsigned bit(FileCall call) { return 1u << static_cast<unsigned>(call); }
};

class FileOps {
public:
    // The result of the latest file operation, 0 for success; taking it clears it.
    int take_pending_io_result();
    // Records a result as if a file operation had just produced it.
    void set_pending_io_result(int error_number) { pending_ = error_number; }

    // Opens a file for reading; -1 on failure.
    int open_for_reading(const std::string& name);
    // A handle of its own on standard input; -1 when there is none.
    int open_standard_input();
    // Creates a file empty for writing as a new file, in place of whatever
    // file or link stood at the name (a link is replaced, never followed);
    // -1 on failure.
    int create_for_writing(const std::string& name);
    // Reads up to count bytes; returns the number read, 0 at the end or on
    // failure. A read that waits (a pipe, a terminal) gives way to a stop
    // signal: it then fails with EINTR.
    std::size_t read_block(int handle, unsigned char* data, std::size_t count);
    // Writes count bytes; returns the number actually written.
    std::size_t write_block(int handle, const unsigned char* data, std::size_t count);
    // Makes the written bytes durable (fsync).
    bool flush_file(int handle);
    // Asks the system to start writing the count bytes from offset to the
    // disk without waiting for them, so that a later flush_file has less
    // to wait for. Only a hint: it has no result, changes no pending
    // result, is not counted among the calls, and does nothing where the
    // system has no such request.
    void start_writeback(int handle, long long offset, long long count);
    // Asks the system to make the bytes written to the handle so far durable
    // while the program goes on (an fdatasync that runs on its own), so that
    // the flush_file at the end waits for little. One is under way at a
    // time; while one is, or where the system has no such request, nothing
    // is asked. Like start_writeback it is not counted and changes no
    // pending result, but a failure it meets is not lost: flush_file of the
    // handle then fails with it.
    void start_flush(int handle);
    void close_file(int handle);
    bool delete_file(const std::string& name);
    bool rename_file(const std::string& from, const std::string& to);
    // Opens an existing regular file for writing at its end (never through
    // a link); -1 on failure. Counted as an open.
    int open_for_appending(const std::string& name);
    // Makes the names in a folder durable (fsync of the folder), counted as
    // a flush; a folder that cannot be synchronised is no fault.
    bool sync_folder(const std::string& folder);
    // Creates the file new (as create_for_writing does not: a name that is
    // taken fails with EEXIST) and takes an advisory lock on it that the
    // system drops when the process ends; -1 on failure (EWOULDBLOCK when
    // another process holds it). Counted as a create.
    int create_locked(const std::string& name);
    // Takes the lock on an existing file, opened for reading (never through
    // a link: ELOOP); -1 on failure, EWOULDBLOCK when another process holds
    // it. Counted as an open.
    int lock_existing(const std::string& name);

    // Test hooks: the planned fault, and the number of calls made so far
    // (of every kind), so that a test can walk through every call of a run.
    void plan_fault(const FaultPlan& plan) { plan_ = plan; }
    long long calls_made() const { return calls_; }
    // After this many more bytes, writes fail as on a full disk (a negative
    // value turns the fault off).
    void inject_write_fault_after(long long bytes) { write_budget_ = bytes; }
    // A read that waits gives way (failing with EINTR) once the flag is set.
    void cancel_waits_on(const std::atomic<bool>* flag) { cancel_ = flag; }

    FileOps() = default;
    FileOps(const FileOps&) = delete;
    FileOps& operator=(const FileOps&) = delete;
    ~FileOps();

private:
    // Waits for the flush under way, if it is the handle's (any handle's for
    // -1), and keeps its failure.
    void finish_flush(int handle);
    // Keeps the first failure of an early flush, for flush_file to report.
    void keep_flush_failure(int handle, int error);

    // Counts the call; true (with errno set) when the plan makes it fail.
    bool planned_failure(FileCall call);
    void record(bool ok);

    int pending_ = 0;
    long long calls_ = 0;
    long long planned_calls_ = 0;
    FaultPlan plan_{};
    long long write_budget_ = -1;
    const std::atomic<bool>* cancel_ = nullptr;
    // The handle last found to be a regular file (-1 for none).
    int regular_handle_ = -1;
    // The early flush: the thread of the one under way and its handle (-1
    // for none), its outcome once it has finished, and the first failure met
    // on a handle not yet flushed at the end.
    std::thread flusher_;
    int flushing_ = -1;
    int flush_error_ = 0;
    std::atomic<bool> flush_finished_{false};
    int failed_flush_handle_ = -1;
    int failed_flush_error_ = 0;
};

// True when the name can be opened for reading and is not a directory.
bool is_readable_file(const std::string& name);
// True when both names exist and are the same file (device and inode).
bool same_file(const std::string& a, const std::string& b);
// True when the name is the file open on the handle.
bool same_file_as(const std::string& name, int handle);
// The reason, in words, why a name cannot be opened for reading ("" if it can).
std::string open_failure_reason(const std::string& name);
// Gives the file open on the handle the permission bits of the file `model`
// (not through a link); nothing when there is no such file.
void copy_permissions(int handle, const std::string& model);
// The size of the regular file open on the handle; -1 for anything else.
std::int64_t regular_file_size(int handle);
// The size of the regular file of that name (not through a link); -1 for
// anything else.
std::int64_t regular_file_size_of(const std::string& name);
// How far the handle has been read (its offset); -1 where it has none.
std::int64_t read_offset(int handle);

// True when the name is a folder (or a link to one).
bool is_folder(const std::string& name);
// True when the name exists (as any kind of file).
bool name_exists(const std::string& name);

// The working directory, ending with '/'; "./" when the system cannot tell it.
std::string current_directory();

}  // namespace vortak::platform

#include "platform/one_copy_end.h"
