// The three files of a database: the game file ".CBF" with the records back
// to back, the temporary offset file ".III" with one 32-bit entry per game
// plus a closing entry, and the index ".CBI": the entry count and a copy of
// the entries, built at the end of the run. The game file and the index are
// written under temporary names and put in place only when the run has made
// them whole, so that a database on disk never mixes two runs.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "driver/driver_state.h"

namespace vortak {

// The first failure met by one of the database's files, and that file.
struct DatabaseFailure {
    std::string file;
    FileFailure failure;
    explicit operator bool() const { return static_cast<bool>(failure); }
    // Keeps the failure that came first.
    void keep(const std::string& name, const FileFailure& what) {
        if (what && (!*this || what.sequence < failure.sequence)) {
            file = name;
            failure = what;
        }
    }
};

// The offset entry that follows the games written so far.
std::int32_t next_offset_entry(const DriverState& state);

// Entry 1, which is always 2.
void write_first_entry(DriverState& state);

// The index step on a terminal: one line below the counters that counts the
// entries written up, repainted at most every 40 ms and at the last entry.
class IndexLine {
public:
    explicit IndexLine(bool shown);
    bool shown() const { return shown_; }
    void show(std::int64_t entries, bool last);

private:
    bool shown_;
    bool painted_ = false;
    std::chrono::steady_clock::time_point last_paint_{};
};

// Writes the index (under its temporary name) from the temporary offset
// file, a "." on the screen for every 50 entries, and deletes the temporary
// offset file when it was created. A failure of the index or of reading the
// offsets back goes to `failure`; a failure to delete the offset file leaves
// its error number in delete_error.
void build_index(DriverState& state, DatabaseFailure& failure, int& delete_error);

// Replaces the database by the new one: the old index is removed, then the
// new game file and index take their names.
bool put_in_place(DriverState& state, DatabaseFailure& failure);

// Removes the temporary files of the run that are still there.
void remove_temporaries(DriverState& state);

// The output of the database (or its log) that would replace the source;
// empty when there is none.
std::string output_that_is_the_source(const DriverState& state);

// An output that cannot be made, found before anything is written: the
// name to show (as the user gave it) and the reason.
struct OpeningProblem {
    std::string name;
    std::string reason;
    explicit operator bool() const { return !reason.empty(); }
};
// Whether the database's files (and a log named by --log) can be made: the
// folder exists and can be written, and no folder stands at a file's name.
OpeningProblem output_problem(const DriverState& state, const std::string& target_as_given);

// Creates the temporary offset file and the game file under its temporary
// name and writes entry 1; the first file that fails and why, or empty.
std::string create_database_files(DriverState& state);

// Closes the offset file and the game file and builds the index; the first
// failure goes to `failure`, a failed delete of the offset file to
// delete_error.
void close_database_files(DriverState& state, DatabaseFailure& failure, int& delete_error);

// At the format's limit with --split: puts the full database in place and
// opens the next one (the target's name with _2, _3, ...). False when that
// fails; the failure is kept in the state.
bool start_next_database(DriverState& state);

}  // namespace vortak
