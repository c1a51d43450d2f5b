// The command line as GNU tools read it: options (short, long, clustered,
// with their values joined or apart) may stand before, between or after the
// names until "--"; a word that begins with "-" and is no option is taken
// as a name when it names a file, and is a wrong call otherwise.
#pragma once
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/verify_command.h"

namespace vortak {

// What the command line asks for.
enum class Command { convert, moves, verify, dump, help, version };

struct CommandLine {
    Command command = Command::convert;
    RunSettings run;           // for a conversion
    ReadBackOptions read_back;  // for --verify and --dump
    std::vector<std::string> names;  // in the order given
};

// The outcome of reading the command line: either a command to run, or a
// wrong call with the line that says why.
struct ParsedCommandLine {
    CommandLine line;
    std::string wrong;  // empty when the command line is right
};

// The source as named, or with ".pgn" in place of its extension when no
// file has the name as given.
std::string completed_source_name(const std::string& name);

// Reads the parameters that follow the program name; `settings` gives what
// the command line does not set (tests set the failure paths there).
ParsedCommandLine parse_command_line(const std::vector<std::string>& parameters, const RunSettings& settings = {});

}  // namespace vortak
