// The three files of a database: the game file ".CBF" with the records back
// to back, the temporary offset file ".III" with one 32-bit entry per game
// plus a closing entry, and the index ".CBI": the entry count and a copy of
// the entries, built at the end of the run.
#pragma once
#include "driver/driver_state.h"

namespace vortak {

// The offset entry that follows the games written so far.
std::int32_t next_offset_entry(const DriverState& state);

// Entry 1, which is always 2.
void write_first_entry(DriverState& state);

// Writes the index from the temporary offset file, a "." on the screen for
// every 50 entries, and deletes the temporary file. A failure to delete it
// ends the program.
void build_index(DriverState& state);

}  // namespace vortak
