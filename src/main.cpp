/*
 * Passes the command line to one build of the program and returns its result as the exit status.
 */
#include <cstdlib>

#include "driver/main_routine.h"
#include "platform/processor.h"

#if VORTAK_HAS_X86_64_V3_COPY
// The same program built for x86-64-v3.
namespace vortak_v3 {
int program_main(int argc, char** argv);
}
#endif

int main(int argc, char** argv) {
#if VORTAK_HAS_X86_64_V3_COPY
    if (vortak::platform::runs_x86_64_v3_copy(std::getenv("VORTAK_CPU"), vortak::platform::processor_has_x86_64_v3()))
        return vortak_v3::program_main(argc, argv);
#endif
    // Reached also when the check above declines.
    return vortak::program_main(argc, argv);
}
