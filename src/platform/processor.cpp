/*
 * Asks the compiler's processor-detection builtins at run time, and answers false in builds where
 * the preprocessor conditions leave them out.
 */
#include "platform/processor.h"

#include <string_view>

namespace vortak::platform {

bool processor_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // May run before the compiler's own start-up code has looked.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool processor_has_x86_64_v3() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v3") != 0;
#else
    return false;
#endif
}

bool runs_x86_64_v3_copy(const char* cpu_setting, bool processor_has_level) {
    // The null test comes first because a string_view must not be built from null; an empty
    // setting still allows the copy.
    return processor_has_level && (cpu_setting == nullptr || std::string_view(cpu_setting) != "x86-64-v2");
}

}  // namespace vortak::platform
