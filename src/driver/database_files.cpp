#include "driver/database_files.h"

#include <cerrno>

#include "platform/console.h"
#include "platform/file_ops.h"

namespace vortak {

namespace {

FileFailure failure_of(int error, std::string reason = {}) {
    FileFailure f;
    f.error = error != 0 ? error : -1;
    f.reason = std::move(reason);
    f.sequence = ~std::uint64_t{0};  // later than any failure of the files
    return f;
}

}  // namespace

std::int32_t next_offset_entry(const DriverState& state) {
    // The format's values are 32 bits; past them they wrap, never overflow
    // (the loop stops before a value passes the format's limit).
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(state.cbf_bytes) +
                                     static_cast<std::uint32_t>(state.games_converted) + 2u);
}

void write_first_entry(DriverState& state) { write_long(state.offset_writer, next_offset_entry(state)); }

void build_index(DriverState& state, DatabaseFailure& failure, int& delete_error) {
    IoState& io = state.io;
    const std::string offsets_name = database_file(state, ".III");
    const bool offsets_created = state.offset_writer.created;
    BufferedReader entries(io);
    open_reader(entries, offsets_name);
    latch_io_result(io);
    BufferedWriter index_writer(io);
    index_writer.durable = true;
    const std::string index_name = temporary_file(state, ".CBI");
    create_writer(index_writer, index_name);
    latch_io_result(io);
    if (index_writer.created) platform::remove_at_fatal_exit(index_name);
    write_long(index_writer, state.games_converted + 1);
    bool ended_early = false;
    for (std::int64_t i = 0; i <= state.games_converted; ++i) {
        write_long(index_writer, read_long(entries));
        if (entries.at_end) ended_early = true;
        if (i % 50 == 0) platform::console_write(".");
    }
    close_writer(index_writer);
    close_reader(entries);
    if (offsets_created) {
        failure.keep(offsets_name, entries.failure);
        if (ended_early) failure.keep(offsets_name, failure_of(-1, "holds fewer entries than games were written"));
    }
    failure.keep(index_name, index_writer.failure);
    if (offsets_created) {
        if (io.ops.delete_file(offsets_name)) {
            platform::keep_at_fatal_exit(offsets_name);
        } else {
            delete_error = io.ops.take_pending_io_result();
            if (delete_error == 0) delete_error = EIO;
        }
    }
    io.ops.take_pending_io_result();
}

bool put_in_place(DriverState& state, DatabaseFailure& failure) {
    platform::FileOps& ops = state.io.ops;
    const std::string index = database_file(state, ".CBI");
    const std::string games = database_file(state, ".CBF");
    auto fail = [&](const std::string& name) {
        failure.keep(name, failure_of(ops.take_pending_io_result()));
        return false;
    };
    if (platform::name_exists(index) && !ops.delete_file(index)) return fail(index);
    if (!ops.rename_file(temporary_file(state, ".CBF"), games)) return fail(games);
    platform::keep_at_fatal_exit(temporary_file(state, ".CBF"));
    if (!ops.rename_file(temporary_file(state, ".CBI"), index)) return fail(index);
    platform::keep_at_fatal_exit(temporary_file(state, ".CBI"));
    return true;
}

void remove_temporaries(DriverState& state) {
    platform::FileOps& ops = state.io.ops;
    for (const std::string& name :
         {database_file(state, ".III"), temporary_file(state, ".CBF"), temporary_file(state, ".CBI")}) {
        if (!platform::name_exists(name)) continue;
        if (name == database_file(state, ".III") && !state.offset_writer.created) continue;
        if (ops.delete_file(name)) platform::keep_at_fatal_exit(name);
        ops.take_pending_io_result();
    }
}

}  // namespace vortak
