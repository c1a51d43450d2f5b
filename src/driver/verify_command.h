// "vortak --verify DB": reads DB.CBI and DB.CBF without trusting them and
// reports every fault found, one line each on standard error, then a
// summary. The commands that read a database back share the naming and
// the opening here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "chessbase/database_reader.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace vortak {

using platform::exit_unsound_database;
using platform::exit_wrong_call;

// The two files of a database named as a conversion names its target: the
// extension dropped, the base name upper-cased.
struct DatabaseFiles {
    std::string base;        // "db/GAMES", as shown in messages
    std::string index_name;  // "db/GAMES.CBI"
    std::string games_name;  // "db/GAMES.CBF"
    FileBytes index;
    FileBytes games;
};

DatabaseFiles& name_database(DatabaseFiles& files, const std::string& name);
// Opens both files; on failure writes "vortak: FILE: reason" and returns false.
bool open_database(DatabaseFiles& files);

// Writes a fault as its line on standard error.
void report_fault(const DatabaseFiles& files, const Fault& fault);
// True when the text holds a control character (a byte below 32, or 127).
bool has_control_characters(std::string_view text);
// A note on standard error for each of the game's texts that holds control
// characters: no fault of the database (a writer stores the bytes of its
// source as they were), but no tag value can hold them as they are.
// "vortak: note: DB.CBF: game 7: the players text holds control characters,
// written as blanks by --dump".
void report_text_notes(const DatabaseFiles& files, const StoredGame& game);
// The summary: "DB: N games, sound" on standard output, or the count of
// faults on standard error. True when the database is sound.
bool report_summary(const DatabaseFiles& files, const DatabaseReader& reader);

// What the commands that read a database back take from the command line.
struct ReadBackOptions {
    int jobs = 0;        // threads; 0: one per processor
    bool force = false;  // --dump may replace an existing output file
    // For the tests: a planned failure of --dump's file calls, and the bytes
    // that fit on the disk (-1: no limit).
    platform::FaultPlan faults{};
    long long write_budget = -1;
};

// The threads to read with: the option's, else one per processor.
int read_back_jobs(const ReadBackOptions& options);

int verify_command(const std::vector<std::string>& args, const ReadBackOptions& options = {});

}  // namespace vortak
