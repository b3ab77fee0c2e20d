// The kernel's progress values decoded into phases.
#include "progress.h"

#include <gtest/gtest.h>

#include <climits>
#include <tuple>
#include <vector>

namespace {

// The cases fix the encoding: -10 is idle, -6 converting and -5 converted, and -1 to -3 are
// booting with the step as the count. 0 to 4095 mean programming with the value as the count. Each
// further band of 4096 is the next phase with the remainder as the count, so 4100 is erasing 4 and
// 12288+7 is reading back 7. Other negatives are kOther.
TEST(Progress, ValuesDecodeIntoPhases) {
    using frontend::binding::Phase;
    const std::vector<std::tuple<int, Phase, int>> cases = {
        {-10, Phase::kIdle, 0},
        {-6, Phase::kConverting, 0},
        {-5, Phase::kConverted, 0},
        {-1, Phase::kBooting, 1},
        {-3, Phase::kBooting, 3},
        {0, Phase::kProgramming, 0},
        {4095, Phase::kProgramming, 4095},
        {4096, Phase::kErasing, 0},
        {4100, Phase::kErasing, 4},
        {8192, Phase::kVerifying, 0},
        {12288 + 7, Phase::kReadingBack, 7},
        {-7, Phase::kOther, 0},
        {-11, Phase::kOther, 0},
    };
    for (const auto& [value, phase, count] : cases) {
        const auto s = frontend::binding::DecodeProgress(value);
        EXPECT_EQ(s.phase, phase) << value;
        EXPECT_EQ(s.count, count) << value;
    }
}

// The boot steps -1 to -3 and every non-negative value mean the handset has answered. -4, idle,
// the converting values and INT_MIN do not.
TEST(Progress, TheHandsetHasAnsweredOnceABootStepIsDone) {
    for (int v : {-1, -2, -3, 0, 5, 4096, 8192, 12288})
        EXPECT_TRUE(frontend::binding::HandsetAnswered(v)) << v;
    for (int v : {-10, -6, -5, -4, -7, INT_MIN})
        EXPECT_FALSE(frontend::binding::HandsetAnswered(v)) << v;
}

}  // namespace
