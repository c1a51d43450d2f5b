// "vortak --verify DB": reads DB.CBI and DB.CBF without trusting them and
// reports every fault found, one line each on standard error, then a
// summary. The commands that read a database back share the naming and
// the opening here.
#pragma once
#include <string>
#include <vector>

#include "chessbase/database_reader.h"
#include "platform/console.h"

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
// The summary: "DB: N games, sound" on standard output, or the count of
// faults on standard error. True when the database is sound.
bool report_summary(const DatabaseFiles& files, const DatabaseReader& reader);

// What the commands that read a database back take from the command line.
struct ReadBackOptions {
    int jobs = 0;        // threads; 0: one per processor
    bool force = false;  // --dump may replace an existing output file
};

int verify_command(const std::vector<std::string>& args, const ReadBackOptions& options = {});

}  // namespace vortak
