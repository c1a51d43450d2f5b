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
// file, a "." on the screen for every 50 entries (on a terminal, a line that
// counts them). A failure of the index or of reading the offsets back goes
// to `failure`.
void build_index(DriverState& state, DatabaseFailure& failure);

// Puts the new database in place of the old one (and with --split every
// part of the run, all or none), as put_in_place.h describes. False when a
// step failed; `restored` then tells whether every old database is back.
bool put_in_place(DriverState& state, DatabaseFailure& failure, bool& restored);

// Removes the new game files and indexes of the run that are still there.
void remove_temporaries(DriverState& state);

// Takes the lock of the database the state names and settles what an
// earlier run left of it; 0, or the error number (EWOULDBLOCK: another run
// holds it).
int claim_database(DriverState& state);
// Deletes the offset files and lets the locks go; 0, or the error of the
// first delete that failed (its file in state.delete_failed_file).
int release_database(DriverState& state);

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

// Sets the offset file (the lock's) and the game file under its temporary
// name up for writing and writes entry 1; the first file that fails and
// why, or empty.
std::string create_database_files(DriverState& state);

// Closes the offset file and the game file and builds the index; the first
// failure goes to `failure`.
void close_database_files(DriverState& state, DatabaseFailure& failure);

// At the format's limit with --split: makes the full database whole under
// its temporary names, to be put in place at the end of the run, and opens
// the next one (the target's name with _2, _3, ...). False when that fails;
// the failure is kept in the state.
bool start_next_database(DriverState& state);

}  // namespace vortak
