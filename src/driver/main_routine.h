// The frame of every run: the start-up screen, the source and target names
// from the command line or the two prompts, the opening of the files, the
// conversion, and the finishing that closes everything and builds the index.
#pragma once
#include <string>
#include <vector>

#include "driver/driver_state.h"

namespace vortak {

inline constexpr const char* credit_banner = "VORTAK " VORTAK_VERSION " - PGN to ChessBase converter";
inline constexpr const char* syntax_line = "SYNTAX: VORTAK source-file target-file";
inline constexpr const char* source_prompt = "Type name of PGN-file:         ";
inline constexpr const char* target_prompt = "Name of new ChessBase file:    ";

// Runs the converter with the parameters that follow the program name and
// returns the exit code.
int main_routine(const std::vector<std::string>& parameters, const RunSettings& settings = {});

// Handles the command line as a whole: --help, -h, --version and --moves,
// otherwise the converter.
int run_program(const std::vector<std::string>& parameters, const RunSettings& settings = {});

// run_program for the arguments of main.
int program_main(int argc, char** argv);

}  // namespace vortak
