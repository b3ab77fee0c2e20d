/*
 * Maps the kernel's single progress integer to a phase and a count. The bands are checked from the
 * highest base down, so each value lands in the first band whose base it reaches.
 */
#include "progress.h"

#include "borvane.h"

namespace frontend::binding {

ProgressState DecodeProgress(int value) {
    if (value >= BORVANE_PROGRESS_READING_BACK)
        return {Phase::kReadingBack, value - BORVANE_PROGRESS_READING_BACK};
    if (value >= BORVANE_PROGRESS_VERIFYING)
        return {Phase::kVerifying, value - BORVANE_PROGRESS_VERIFYING};
    if (value >= BORVANE_PROGRESS_ERASING)
        return {Phase::kErasing, value - BORVANE_PROGRESS_ERASING};
    if (value >= BORVANE_PROGRESS_PROGRAMMING) return {Phase::kProgramming, value};
    // Boot steps are negative, so the count is the value negated: -2 gives a count of 2.
    if (value >= BORVANE_PROGRESS_BOOT_STEP_3 - 1) return {Phase::kBooting, -value};
    if (value == BORVANE_PROGRESS_CONVERTED) return {Phase::kConverted, 0};
    if (value == BORVANE_PROGRESS_CONVERTING) return {Phase::kConverting, 0};
    if (value == BORVANE_PROGRESS_IDLE) return {Phase::kIdle, 0};
    return {Phase::kOther, 0};
}

bool HandsetAnswered(int value) {
    const ProgressState s = DecodeProgress(value);
    // count <= -BOOT_STEP_3 is the same as value >= BOOT_STEP_3, so the extra step one below it
    // decodes as booting but is not an answer.
    if (s.phase == Phase::kBooting) return s.count <= -BORVANE_PROGRESS_BOOT_STEP_3;
    return s.phase == Phase::kProgramming || s.phase == Phase::kErasing ||
           s.phase == Phase::kVerifying || s.phase == Phase::kReadingBack;
}

}  // namespace frontend::binding
