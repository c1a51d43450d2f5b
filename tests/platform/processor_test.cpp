/*
 * Tries the choice of the x86-64-v3 copy as a plain function of setting and level, so its table
 * needs no particular processor, then asks the real one whether the level brings AVX2.
 */
#include "platform/processor.h"

#include <gtest/gtest.h>

namespace vortak::platform {
namespace {

TEST(Processor, TheCopyForX86_64V3RunsWhereTheLevelIsAndIsNotRefused) {
    struct Case {
        const char* setting;  // VORTAK_CPU, null when not set
        bool has_level;
        bool runs_copy;
    };
    // With the level present, only the exact text x86-64-v2 turns the copy down here; without it,
    // no setting brings the copy back.
    const Case cases[] = {
        {nullptr, true, true},       {"", true, true},
        {"x86-64-v2", true, false},  {"x86-64-v3", true, true},
        {"X86-64-V2", true, true},   {"x86-64-v2 ", true, true},
        {nullptr, false, false},     {"x86-64-v2", false, false},
        {"x86-64-v3", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runs_x86_64_v3_copy(c.setting, c.has_level), c.runs_copy)
            << (c.setting != nullptr ? c.setting : "(not set)") << " " << c.has_level;
    }
}

TEST(Processor, TheX86_64V3LevelIncludesAvx2) {
    if (!processor_has_x86_64_v3()) GTEST_SKIP() << "this processor does not have x86-64-v3";
    EXPECT_TRUE(processor_has_avx2());
}

}  // namespace
}  // namespace vortak::platform
