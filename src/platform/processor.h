// What the processor the program runs on offers beyond what the build
// assumes, asked at run time, so that one program runs everywhere and takes
// a faster path where it can.
#pragma once

#include "platform/one_copy_begin.h"

namespace vortak::platform {

// Whether the processor runs AVX2 instructions (x86-64 only; false on any
// other processor and with compilers that cannot ask).
bool processor_has_avx2();

// Whether the processor runs the x86-64-v3 level (AVX2, BMI1, BMI2, FMA,
// LZCNT, MOVBE, with the system saving the AVX registers); false elsewhere.
bool processor_has_x86_64_v3();

// Whether a program built with a copy for x86-64-v3 runs that copy: the
// processor has the level and `cpu_setting` (the environment variable
// VORTAK_CPU, null when it is not set) is not "x86-64-v2", which keeps a
// run on the x86-64-v2 code.
bool runs_x86_64_v3_copy(const char* cpu_setting, bool processor_has_level);

}  // namespace vortak::platform

#include "platform/one_copy_end.h"
