// The conversion loop on several threads, with the bytes of one thread.
//
// The source is cut into chunks at seams: a line that is a whole tag pair
// after a line that does not open with "[". A whole tag pair closes any
// comment or variation left open, so a game that begins there is read from
// one known state whatever came before. Each chunk is read, replayed and
// encoded on a thread of its own from that state; the games are then
// written in order on the calling thread, with the console lines of each
// game in its place. Where the serial reading would not begin a game at a
// seam (the seam is a tag line of the game before it), the two chunks are
// read again as one; where no seam comes for a long time, the rest of the
// source is read serially.
#pragma once

#include "driver/driver_state.h"

namespace vortak {

// The number of processors the program may run on (at least 1).
int available_processors();

// Converts the games of the opened source with that many reading threads;
// the result on disk and on the console is that of run_conversion.
void run_parallel_conversion(DriverState& state, int jobs);

}  // namespace vortak
