// Texts of the progress display and of the block plan, kept free of any I/O so that
// they can be checked on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "progress.h"

namespace cli {

// A progress value decoded into its phase and count (frontend::binding::DecodeProgress).
using frontend::binding::Phase;
using frontend::binding::ProgressState;

// Whether a phase counts units that a total can be given for.
bool IsCounted(Phase phase);

// The clock of the current phase: seconds since it began, and seconds from its start to
// the moment its count last changed.
struct PhaseTiming {
    double elapsed = 0.0;
    double counted = 0.0;
};

// One line of the progress display, at most width characters:
//   "programming 12/40 [#####.......]  45.1 KiB/s  0:09  0:07 left"
// total 0 leaves out the count, the bar, the rate and the estimate. The rate is the bytes
// counted so far over the time they took (bytes_per_unit converts counted units into
// bytes), so it holds steady between counts; the time left is what that rate needs for
// the rest, less the time since the last count. The elapsed time always ends the line.
std::string ProgressLine(const ProgressState& state, int total, double bytes_per_unit,
                         const PhaseTiming& timing, std::size_t width);

// The line while the link waits for the handset's boot ROM:
//   "waiting for the handset on /dev/ttyS0: 12 s (gives up after 60 s)"
// timeout 0 waits for ever and shows minutes and seconds once past a minute.
std::string WaitingLine(const std::string& port, double waited, int timeout, std::size_t width);

// The phase in a word or two: "programming", "reading back", "booting".
std::string PhaseWord(Phase phase);

// One handset's line of a station's view:
//   "ttyUSB0    programming    12/40   45.1 KiB/s   0:07 left"
// waited (>= 0) shows the wait for the handset instead; a non-empty result ends the line
// and replaces the count once the handset is done.
std::string StationLine(const std::string& port, const ProgressState& state, int total,
                        double bytes_per_unit, const PhaseTiming& timing, double waited,
                        const std::string& result, std::size_t width);

// A block plan as compact runs of equal marks: "blocks 0-7 s, 8-15 x, 16-38 -" where
// 'x' is marked for programming, 's' skipped and '-' untouched.
std::string BlockRuns(const std::vector<int>& marks);

// "1.5 KiB", "2.0 MiB", "512 B".
std::string HumanBytes(double bytes);

}  // namespace cli
