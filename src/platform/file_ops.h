// Thin layer over the operating system's file calls. Every call records its
// outcome as the "pending I/O result" (0 or the errno value), which the
// buffered files take with latch_io_result; nothing here prints or exits.
#pragma once

#include <cstddef>
#include <string>

namespace vortak::platform {

// The result of the latest file operation, 0 for success; taking it clears it.
int take_pending_io_result();
// Records a result as if a file operation had just produced it.
void set_pending_io_result(int error_number);

// Opens a file for reading; -1 on failure.
int open_for_reading(const std::string& name);
// Creates a file empty for writing, replacing its contents; -1 on failure.
int create_for_writing(const std::string& name);
// Reads up to count bytes; returns the number read, 0 at the end or on failure.
std::size_t read_block(int handle, unsigned char* data, std::size_t count);
// Writes count bytes; returns the number actually written.
std::size_t write_block(int handle, const unsigned char* data, std::size_t count);
void close_file(int handle);
bool delete_file(const std::string& name);

// True when the name can be opened for reading and is not a directory.
bool is_readable_file(const std::string& name);
// True when both names exist and are the same file (device and inode).
bool same_file(const std::string& a, const std::string& b);
// The reason, in words, why a name cannot be opened for reading ("" if it can).
std::string open_failure_reason(const std::string& name);

// The working directory, ending with '/'; "./" when the system cannot tell it.
std::string current_directory();

// Test hook: after this many more bytes, writes fail as on a full disk
// (a negative value turns the fault off).
void inject_write_fault_after(long long bytes);

}  // namespace vortak::platform
