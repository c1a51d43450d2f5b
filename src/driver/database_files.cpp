#include "driver/database_files.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/conversion_loop.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace vortak {

namespace {

// Error 0 becomes -1, so a failure for which the system gave no number still carries a non-zero
// code.
FileFailure failure_of(int error, std::string reason = {}) {
    FileFailure f;
    f.error = error != 0 ? error : -1;
    f.reason = std::move(reason);
    f.sequence = ~std::uint64_t{0};  // later than any failure of the files
    return f;
}

}  // namespace

// Both counters must already include the game just taken. An empty database gives 2; after a first
// game of 100 bytes the entry is 100 + 1 + 2 = 103.
std::int32_t next_offset_entry(const DriverState& state) {
    // The format's values are 32 bits; past them they wrap, never overflow
    // (the loop stops before a value passes the format's limit).
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(state.cbf_bytes) +
                                     static_cast<std::uint32_t>(state.games_converted) + 2u);
}

void write_first_entry(DriverState& state) { write_long(state.offset_writer, next_offset_entry(state)); }

IndexLine::IndexLine(bool shown) : shown_(shown) {
    if (shown_) platform::console_write("\n");
}

void IndexLine::show(std::int64_t entries, bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!last && painted_ && now - last_paint_ < std::chrono::milliseconds(40)) return;
    platform::console_cursor_to_column(10);
    platform::console_write(std::to_string(entries) + "  Index entries");
    platform::console_flush();
    painted_ = true;
    last_paint_ = now;
}

void build_index(DriverState& state, DatabaseFailure& failure) {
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
    platform::copy_permissions(index_writer.handle, database_file(state, ".CBI"));
    write_long(index_writer, state.games_converted + 1);
    bool ended_early = false;
    // On a terminal the entries are counted up on a line of their own
    // instead of the dots.
    IndexLine index_line(!state.settings.quiet && platform::console_is_terminal());
    // Entry by entry, each as read_long reads it and write_long writes it (the
    // same four bytes), with a dot after entry 0 and after every 50th. The
    // entries up to the next dot go in one copy when the buffer holds them.
    // After an append the old games' entries come first, from the old
    // index (after its count); the offset file holds the rest.
    const std::int64_t last = state.games_converted;
    const std::int64_t grown = state.grown_from >= 0 ? state.grown_games : 0;
    BufferedReader old_entries(io);
    bool old_ended_early = false;
    if (grown > 0) {
        open_reader(old_entries, database_file(state, ".CBI"));
        latch_io_result(io);
        read_long(old_entries);
    }
    for (std::int64_t i = 0; i <= last;) {
        std::int64_t dot = std::min(last, (i + 49) / 50 * 50);
        const bool from_old = i < grown;
        if (from_old) dot = std::min(dot, grown - 1);
        BufferedReader& from = from_old ? old_entries : entries;
        bool& short_of_entries = from_old ? old_ended_early : ended_early;
        const auto bytes = static_cast<std::size_t>(dot - i + 1) * 4;
        if (const unsigned char* held = take_held_bytes(from, bytes)) {
            write_low_bytes(index_writer, held, bytes);
            if (from.at_end) short_of_entries = true;
        } else {
            for (std::int64_t k = i; k <= dot; ++k) {
                write_long(index_writer, read_long(from));
                if (from.at_end) short_of_entries = true;
            }
        }
        if (index_line.shown()) {
            index_line.show(dot + 1, dot == last);
        } else if (dot % 50 == 0 && !state.settings.quiet) {
            platform::console_write(".");
        }
        i = dot + 1;
    }
    close_writer(index_writer);
    close_reader(entries);
    if (grown > 0) {
        close_reader(old_entries);
        const std::string old_name = database_file(state, ".CBI");
        failure.keep(old_name, old_entries.failure);
        if (old_ended_early) failure.keep(old_name, failure_of(-1, "holds fewer entries than it did when the run began"));
    }
    if (offsets_created) {
        failure.keep(offsets_name, entries.failure);
        if (ended_early) failure.keep(offsets_name, failure_of(-1, "holds fewer entries than games were written"));
    }
    failure.keep(index_name, index_writer.failure);
    io.ops.take_pending_io_result();
}

bool put_in_place(DriverState& state, DatabaseFailure& failure, bool& restored) {
    // Every database of the run (the parts of a split one, then the last)
    // goes forward first; the old files are deleted only when all are in.
    std::vector<DatabaseNames> all;
    std::vector<char> grown;
    for (const auto& part : state.finished_parts) {
        all.push_back(part.names);
        grown.push_back(part.grown_from >= 0 ? 1 : 0);
    }
    all.push_back(database_names(state));
    grown.push_back(state.grown_from >= 0 ? 1 : 0);
    std::vector<SwitchSteps> steps(all.size());
    platform::FileOps& ops = state.io.ops;
    restored = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SwitchFailure switched;
        if (switch_forward(ops, all[i], steps[i], switched, grown[i] != 0)) continue;
        failure.keep(switched.file, failure_of(switched.error));
        restored = switched.restored;
        for (std::size_t j = 0; j < i; ++j) restored = switch_back(ops, all[j], steps[j]) && restored;
        return false;
    }
    // The grown game file is the database's now.
    platform::cut_at_fatal_exit({}, -1);
    for (std::size_t i = 0; i < all.size(); ++i) {
        switch_finish(ops, all[i], steps[i]);
        platform::keep_at_fatal_exit(all[i].new_games());
        platform::keep_at_fatal_exit(all[i].new_index());
    }
    return true;
}

void remove_temporaries(DriverState& state) {
    platform::FileOps& ops = state.io.ops;
    std::vector<DatabaseNames> all;
    for (const auto& part : state.finished_parts) all.push_back(part.names);
    all.push_back(database_names(state));
    // The new index goes first: a lone new index would be taken for a
    // database half put in place.
    for (const DatabaseNames& names : all) {
        for (const std::string& name : {names.new_index(), names.new_games()}) {
            if (!platform::name_exists(name)) continue;
            if (ops.delete_file(name)) platform::keep_at_fatal_exit(name);
            ops.take_pending_io_result();
        }
    }
    // A game file grown by an append goes back to its old size (if that
    // fails, the offset file stays with the lock's end, and the next run
    // cuts it).
    auto cut = [&](const DatabaseNames& names, std::int64_t from) {
        if (from >= 0 && cut_game_file(names.games(), from)) platform::cut_at_fatal_exit({}, -1);
    };
    for (const auto& part : state.finished_parts) cut(part.names, part.grown_from);
    cut(database_names(state), state.grown_from);
}

int release_database(DriverState& state) {
    int first_error = 0;
    auto release = [&](DatabaseLock& lock, const std::string& offsets) {
        if (!lock.held()) return;
        if (lock.release(state.io.ops)) {
            platform::keep_at_fatal_exit(offsets);
        } else if (first_error == 0) {
            first_error = state.io.ops.take_pending_io_result();
            if (first_error == 0) first_error = EIO;
            state.delete_failed_file = offsets;
        }
        state.io.ops.take_pending_io_result();
    };
    for (auto& part : state.finished_parts) release(part.lock, part.names.offsets());
    release(state.lock, database_file(state, ".III"));
    return first_error;
}

int claim_database(DriverState& state) {
    const DatabaseNames names = database_names(state);
    // An offset file that is there before the lock is taken was left by a
    // run that did not end: an append's unfinished games are cut off.
    const bool offsets_left = platform::name_exists(names.offsets());
    const int error = state.lock.take(state.io.ops, names);
    if (error != 0) return error;
    platform::remove_at_fatal_exit(names.offsets());
    settle_database(state.io.ops, names, true);
    if (offsets_left) restore_unfinished_append(state.io.ops, names);
    return 0;
}

}  // namespace vortak

namespace vortak {

// Returns the first output name that is the same file as the source, or an empty string. It works
// from the current target name, so it has to be asked after a name change and before the files are
// created.
std::string output_that_is_the_source(const DriverState& state) {
    for (const std::string& name :
         {database_file(state, ".III"), database_file(state, ".CBF"), database_file(state, ".CBI"),
          temporary_file(state, ".CBF"), temporary_file(state, ".CBI"), error_log_name(state)}) {
        if (source_is_standard_input(state) ? platform::same_file_as(name, 0) : platform::same_file(name, state.source_name))
            return name;
    }
    return {};
}

namespace {

// The base name and extension of a database file, as a reason names it.
std::string file_part(const std::string& name) { return name.substr(name.rfind('/') + 1); }

// Why a file cannot be made in the folder of `name`; empty when it can.
std::string folder_problem(const std::string& folder) {
    if (!platform::is_folder(folder)) return "no such folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::string("its folder cannot be written (") + std::strerror(errno) + ")";
    return {};
}

}  // namespace

OpeningProblem output_problem(const DriverState& state, const std::string& target_as_given) {
    if (std::string reason = folder_problem(state.target_dir); !reason.empty()) return {target_as_given, reason};
    for (const char* extension : {".CBF", ".CBI", ".III"}) {
        for (const std::string& name : {database_file(state, extension), database_file(state, extension) + temporary_suffix}) {
            if (platform::is_folder(name)) return {target_as_given, file_part(name) + " is a folder"};
        }
    }
    if (const std::string& log = state.settings.log_name; !log.empty()) {
        if (platform::is_folder(log)) return {log, "is a folder"};
        const std::size_t slash = log.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : log.substr(0, slash + 1);
        if (std::string reason = folder_problem(folder); !reason.empty()) return {log, reason};
    }
    return {};
}

namespace {

std::string reason_of(int error) { return error != 0 ? std::strerror(error) : "cannot be opened"; }

}  // namespace

std::string create_database_files(DriverState& state) {
    std::string failure;
    platform::FileOps& ops = state.io.ops;
    // The offset file is the lock's: written through a handle of its own.
    open_writer_on(state.offset_writer, database_file(state, ".III"), state.lock.held() ? ::dup(state.lock.handle()) : -1);
    if (state.io.io_failed) failure = state.offset_writer.name + ": " + reason_of(state.io.io_error);
    state.game_writer.durable = true;
    if (state.grown_from >= 0) {
        // An append: the offset file, which tells the next run that the
        // game file's bytes past the old games are unfinished, is made
        // durable before the first of them is written.
        const std::string games = database_file(state, ".CBF");
        if (failure.empty() && !(ops.flush_file(state.lock.handle()) && ops.sync_folder(state.target_dir)))
            failure = state.offset_writer.name + ": " + reason_of(ops.take_pending_io_result());
        const int handle = failure.empty() ? ops.open_for_appending(games) : -1;
        const int error = ops.take_pending_io_result();
        open_writer_on(state.game_writer, games, handle);
        state.game_writer.buffer_base = state.grown_from;
        state.game_writer.last_pos = state.grown_from - 1;
        state.game_writer.written_back = state.grown_from;
        if (handle >= 0) {
            platform::cut_at_fatal_exit(games, state.grown_from);
        } else if (failure.empty()) {
            failure = games + ": " + reason_of(error);
        }
    } else {
        create_writer(state.game_writer, temporary_file(state, ".CBF"));
        if (state.game_writer.created) platform::remove_at_fatal_exit(state.game_writer.name);
        platform::copy_permissions(state.game_writer.handle, database_file(state, ".CBF"));
    }
    if (state.io.io_failed && failure.empty()) failure = state.game_writer.name + ": " + reason_of(state.io.io_error);
    state.games_converted = state.grown_from >= 0 ? state.grown_games : 0;
    state.cbf_bytes = state.grown_from >= 0 ? static_cast<std::int32_t>(state.grown_from) : 0;
    write_first_entry(state);
    return failure;
}

void close_database_files(DriverState& state, DatabaseFailure& failure) {
    close_writer(state.offset_writer);
    close_writer(state.game_writer);
    failure.keep(state.offset_writer.name, state.offset_writer.failure);
    failure.keep(state.game_writer.name, state.game_writer.failure);
    build_index(state, failure);
}

bool start_next_database(DriverState& state) {
    DatabaseFailure failure;
    close_database_files(state, failure);
    if (failure) {
        state.split_failed_file = failure.file;
        state.split_failure = failure.failure;
        return false;
    }
    // The full database waits, whole, for the end of the run.
    state.finished_parts.push_back({database_names(state), std::move(state.lock), state.grown_from});
    state.databases_written.emplace_back(state.target_dir + state.target_name, state.games_converted);
    state.games_in_earlier_databases += state.games_converted;
    state.grown_from = -1;
    state.grown_games = 0;
    if (state.base_target_name.empty()) state.base_target_name = state.target_name;
    // The next database; an append goes on into the next one that is free.
    for (;;) {
        state.target_name = state.base_target_name + "_" + std::to_string(++state.part_number);
        if (!state.settings.append ||
            (!platform::name_exists(database_file(state, ".CBF")) && !platform::name_exists(database_file(state, ".CBI"))))
            break;
    }
    if (const std::string clash = output_that_is_the_source(state); !clash.empty()) {
        state.split_failed_file = clash;
        state.split_failure = FileFailure{-1, "would replace the source file", 0, 0};
        return false;
    }
    if (const int error = claim_database(state); error != 0) {
        state.split_failed_file = state.target_dir + state.target_name;
        state.split_failure = FileFailure{error == EWOULDBLOCK ? -1 : error,
                                          error == EWOULDBLOCK ? "in use by another run" : "", 0, 0};
        return false;
    }
    if (const std::string opening = create_database_files(state); !opening.empty()) {
        state.split_failed_file = state.offset_writer.failure ? state.offset_writer.name : state.game_writer.name;
        state.split_failure = state.offset_writer.failure ? state.offset_writer.failure : state.game_writer.failure;
        return false;
    }
    return true;
}

}  // namespace vortak
