// The signals that stop a run (SIGINT, SIGTERM, SIGHUP). The flag they raise
// is process-wide by nature: a signal reaches the process, not a run.
#pragma once

#include "platform/one_copy_begin.h"

namespace vortak::platform {

// Makes the stop signals raise the flag instead of ending the process.
// System calls that wait are interrupted by them (no automatic restart).
void catch_stop_signals();
// Gives the stop signals their default action back.
void release_stop_signals();
// The number of the first stop signal received since the last clear; 0 if none.
int stop_signal();
// Test hook: forgets a received signal.
void clear_stop_signal();
// Test hook: acts as if the signal had been received.
void raise_stop_flag(int signal_number);

}  // namespace vortak::platform

#include "platform/one_copy_end.h"
