// What the driver holds for the whole run: the names, the counters, the
// buffered files, the error log and the one game record.
#pragma once
#include <cstdint>
#include <string>

#include "files/buffered_file.h"
#include "pgn/game_record.h"

namespace vortak {

struct DriverState {
    std::string source_name;
    std::string target_name;
    std::string target_dir;
    std::string log_name;
    std::int32_t games_converted = 0;
    std::int32_t games_omitted = 0;
    std::int32_t games_examined = 0;
    std::int32_t cbf_bytes = 0;
    BufferedReader source_reader;
    BufferedWriter offset_writer;
    BufferedWriter game_writer;
    int log_file = -1;  // open from the first omitted game on
    GameRecord game;
};

// The file names of the database: directory, base name and extension.
inline std::string database_file(const DriverState& state, const char* extension) {
    return state.target_dir + state.target_name + extension;
}

}  // namespace vortak
