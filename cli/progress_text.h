// Texts of the progress display and of the block plan, kept free of any I/O so that
// they can be checked on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

enum class Phase { kIdle, kConverting, kConverted, kBooting, kProgramming, kErasing,
                   kVerifying, kReadingBack, kOther };

struct ProgressState {
    Phase phase = Phase::kOther;
    int count = 0;  // blocks (or steps) done in the phase
};

// What the kernel's progress value says: -10 idle, -6/-5 converting/converted, -1..-4
// boot steps, 0+n programming, 4096+n erasing, 8192+n verifying, 12288+n reading back.
ProgressState DecodeProgress(int value);

// Whether a phase counts units that a total can be given for.
bool IsCounted(Phase phase);

// One line of the progress display, at most width characters:
//   "programming  12/40 [#####.......]  45.1 KiB/s  0:07 left"
// total 0 leaves out the count, the bar, the rate and the estimate; seconds is the time
// spent in the current phase so far; bytes_per_unit converts counted units into bytes.
std::string ProgressLine(const ProgressState& state, int total, double bytes_per_unit,
                         double seconds, std::size_t width);

// A block plan as compact runs of equal marks: "blocks 0-7 s, 8-15 x, 16-38 -" where
// 'x' is marked for programming, 's' skipped and '-' untouched.
std::string BlockRuns(const std::vector<int>& marks);

// "1.5 KiB", "2.0 MiB", "512 B".
std::string HumanBytes(double bytes);

}  // namespace cli
