// What the driver holds for the whole run: the names, the counters, the
// file-error state and the buffered files, the error log, the reader's state
// and the one game record.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/put_in_place.h"
#include "files/buffered_file.h"
#include "pgn/game_record.h"
#include "pgn/reader_state.h"

namespace vortak {

// The largest value the database files can store.
inline constexpr std::int64_t format_value_limit = 2147483647;

// What a caller may set for a run besides its names; tests use it to reach
// the format's limit and the failure paths.
struct RunSettings {
    std::int64_t offset_limit = format_value_limit;
    platform::FaultPlan faults{};
    long long write_budget = -1;  // bytes that fit on the disk; -1: no limit
    int jobs = 0;                 // reading threads; 0: one per processor
    // With several jobs: the source is cut at the first seam after
    // chunk_bytes, and read serially from where no seam comes in
    // serial_after bytes (tests make them small).
    std::size_t chunk_bytes = 256 * 1024;
    std::size_t serial_after = 2 * 1024 * 1024;
    bool quiet = false;  // standard output only for the lines that report a failure
    bool split = false;  // at the format's limit, go on into a next database
    std::string log_name;  // --log: where the error log goes; empty: beside the source
    bool append = false;   // -a: the games go after those of an existing database
    std::string output_name;  // -o: the target, every name then a source
    bool skip_duplicates = false;  // -D: a game already in the database is not stored again
    std::string report_name;  // --report: JSON Lines of the games not stored; "-": standard output
};

// Why the conversion loop ended.
enum class LoopEnd { source_end, key, signal, write_failure, format_limit, read_failure };

struct DriverState {
    explicit DriverState(const RunSettings& run_settings = {}) : settings(run_settings) {
        io.ops.plan_fault(settings.faults);
        io.ops.inject_write_fault_after(settings.write_budget);
    }
    DriverState(const DriverState&) = delete;
    DriverState& operator=(const DriverState&) = delete;

    RunSettings settings;
    IoState io;

    std::string source_name;
    std::string target_name;
    std::string target_dir;
    std::string log_name;
    std::int32_t games_converted = 0;
    std::int32_t games_omitted = 0;
    std::int32_t games_examined = 0;
    std::int32_t cbf_bytes = 0;
    BufferedReader source_reader{io};
    std::unique_ptr<ByteSupply> source_decoder;  // for a compressed or UTF-16 source
    BufferedWriter offset_writer{io};
    BufferedWriter game_writer{io};
    int log_file = -1;  // open from the first omitted game on
    DatabaseLock lock;  // of the database being written: its offset file
    // An append: the games and the game file's size the database had, which
    // the new games follow (grown_from -1 for a database written anew).
    std::int32_t grown_games = 0;
    std::int64_t grown_from = -1;
    ReaderState reader;
    GameRecord game;

    // When the run began, and the size of the source when it is a file
    // (-1 when it is not known): a terminal's counters line shows how far
    // the run has come.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::int64_t source_size = -1;

    // With several sources (-o): the one being read (counted from 0) and the
    // games examined before it; a game's number in its source, as its log
    // numbers it, is games_examined + 1 - examined_before_source.
    std::size_t source_index = 0;
    std::int32_t examined_before_source = 0;

    LoopEnd loop_end = LoopEnd::source_end;
    std::int32_t first_game_left_out = 0;  // the game that would have passed the limit

    // With --split: the databases made before the current one, with their
    // games; each waits, whole under its temporary names and with its lock,
    // until the run puts them all in place at its end. Then the failure that
    // ended a split, if one did.
    struct FinishedPart {
        DatabaseNames names;
        DatabaseLock lock;
        std::int64_t grown_from = -1;  // an append: the game file's size before it
    };
    std::vector<FinishedPart> finished_parts;
    std::string base_target_name;
    int part_number = 1;  // of the current database: NAME_2 is 2
    std::vector<std::pair<std::string, std::int32_t>> databases_written;
    std::string split_failed_file;
    std::string delete_failed_file;  // an offset file that could not be deleted
    FileFailure split_failure;
    std::int32_t games_in_earlier_databases = 0;
};

// Whether the source is standard input.
inline bool source_is_standard_input(const DriverState& state) { return state.source_name == "-"; }
// The source as standard error names it.
inline std::string source_label(const DriverState& state) {
    return source_is_standard_input(state) ? std::string("standard input") : state.source_name;
}

// The file names of the database: directory, base name and extension.
inline std::string database_file(const DriverState& state, const char* extension) {
    return state.target_dir + state.target_name + extension;
}

inline DatabaseNames database_names(const DriverState& state) { return {state.target_dir + state.target_name}; }

// The names under which the new game file and index are written until the
// run puts them in place.
inline constexpr const char* temporary_suffix = ".part";
inline std::string temporary_file(const DriverState& state, const char* extension) {
    return database_file(state, extension) + temporary_suffix;
}

}  // namespace vortak
