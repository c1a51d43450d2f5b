#include "driver/database_files.h"

#include <cstring>

#include "platform/console.h"
#include "platform/file_ops.h"

namespace vortak {

std::int32_t next_offset_entry(const DriverState& state) {
    // The format's values are 32 bits; past them they wrap, never overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(state.cbf_bytes) +
                                     static_cast<std::uint32_t>(state.games_converted) + 2u);
}

void write_first_entry(DriverState& state) { write_long(state.offset_writer, next_offset_entry(state)); }

void build_index(DriverState& state) {
    const std::string temporary = database_file(state, ".III");
    BufferedReader entries;
    open_reader(entries, temporary);
    latch_io_result();
    BufferedWriter index_writer;
    create_writer(index_writer, database_file(state, ".CBI"));
    latch_io_result();
    write_long(index_writer, state.games_converted + 1);
    for (std::int64_t i = 0; i <= state.games_converted; ++i) {
        write_long(index_writer, read_long(entries));
        if (i % 50 == 0) platform::console_write(".");
    }
    close_writer(index_writer);
    close_reader(entries);
    if (!platform::delete_file(temporary)) {
        const int error = platform::take_pending_io_result();
        platform::fail_io(platform::exit_delete_failure,
                          "vortak: I/O error deleting " + temporary + ": " + std::strerror(error));
    }
    platform::take_pending_io_result();
}

}  // namespace vortak
