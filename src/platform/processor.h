// What the processor the program runs on offers beyond what the build
// assumes, asked at run time, so that one program runs everywhere and takes
// a faster path where it can.
#pragma once

namespace vortak::platform {

// Whether the processor runs AVX2 instructions (x86-64 only; false on any
// other processor and with compilers that cannot ask).
bool processor_has_avx2();

}  // namespace vortak::platform
