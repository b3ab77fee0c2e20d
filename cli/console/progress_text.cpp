/*
 * Builds the text lines of the progress display and the block plan with snprintf and string joins,
 * and performs no I/O itself. ProgressLine and StationLine share the same arithmetic: a count is
 * clamped into 0..total, the rate is bytes counted over PhaseTiming::counted, and the time left is
 * projected from the seconds per unit. Only phases that IsCounted accepts get a count. HumanBytes
 * and Clock format the numbers, and each line is cut to the width it is given.
 */
#include "progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cli {

// Booting also has a count, but it is a step number with no total, so it is left out here.
bool IsCounted(Phase phase) {
    return phase == Phase::kProgramming || phase == Phase::kErasing || phase == Phase::kReadingBack;
}

// Uses binary steps of 1024. For example, 1536 gives "1.5 KiB" and 3145728 gives "3.0 MiB". Below
// 1024, %.0f rounds to whole bytes, so 1023.6 prints as "1024 B".
std::string HumanBytes(double bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else if (bytes < 1024.0 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    }
    return text;
}

namespace {

// Negative seconds become 0 and the value is rounded to whole seconds. Minutes have no upper
// bound, so 125.4 gives "2:05" and 3700 gives "61:40".
std::string Clock(double seconds) {
    const long secs = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", secs / 60, secs % 60);
    return text;
}

}  // namespace

std::string ProgressLine(const ProgressState& state, int total, double bytes_per_unit,
                         const PhaseTiming& timing, std::size_t width) {
    std::string line;
    switch (state.phase) {
        case Phase::kIdle: line = "waiting for the handset"; break;
        case Phase::kConverting: line = "converting"; break;
        case Phase::kConverted: line = "converted"; break;
        case Phase::kBooting: {
            char text[48];
            // The step count is printed as it stands. It is not clamped like the counted phases
            // are.
            std::snprintf(text, sizeof text, "booting: step %d of 3 done", state.count);
            line = text;
            break;
        }
        case Phase::kProgramming: line = "programming"; break;
        case Phase::kErasing: line = "erasing"; break;
        case Phase::kVerifying: line = "verifying"; break;
        case Phase::kReadingBack: line = "reading back"; break;
        case Phase::kOther: line = "working"; break;
    }
    std::string left;
    // Without a counted phase and a positive total, the line holds only the phase text and the
    // elapsed time.
    if (IsCounted(state.phase) && total > 0) {
        // Clamping keeps a count above total, or below zero, from overrunning the bar or the
        // arithmetic below.
        const int done = std::clamp(state.count, 0, total);
        char text[96];
        std::snprintf(text, sizeof text, " %d/%d ", done, total);
        line += text;
        constexpr int kBarWidth = 20;
        // Computed in long long so that done * 20 cannot overflow int. For example, 12 of 40 gives
        // 240 / 40 = 6 '#' and 14 '.'.
        const int filled = static_cast<int>(static_cast<long long>(done) * kBarWidth / total);
        line += '[';
        line.append(static_cast<std::size_t>(filled), '#');
        line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
        line += ']';
        // The done > 0 test keeps per_unit from dividing by zero. The 0.05 s floor keeps the
        // first, tiny interval from producing an absurd rate.
        if (done > 0 && timing.counted > 0.05) {
            const double rate = done * bytes_per_unit / timing.counted;
            // A zero bytes_per_unit drops only the rate; the estimate of time left still follows.
            if (bytes_per_unit > 0) line += "  " + HumanBytes(rate) + "/s";
            const double per_unit = timing.counted / done;
            // Example: 12 of 40 done, counted 9 s, elapsed 10 s. That gives 0.75 s per unit × 28 =
            // 21 s, less the 1 s since the last count, so "0:20 left". An overdue estimate goes
            // negative and Clock shows it as "0:00".
            left = "  " + Clock(per_unit * (total - done) - (timing.elapsed - timing.counted)) +
                   " left";
        }
    }
    line += "  " + Clock(timing.elapsed) + left;
    // Cuts by bytes: a long port name or phase text simply loses its tail.
    if (line.size() > width) line.resize(width);
    return line;
}

// kOther, and any value outside the listed cases, falls through to "working".
std::string PhaseWord(Phase phase) {
    switch (phase) {
        case Phase::kIdle: return "waiting";
        case Phase::kConverting: return "converting";
        case Phase::kConverted: return "converted";
        case Phase::kBooting: return "booting";
        case Phase::kProgramming: return "programming";
        case Phase::kErasing: return "erasing";
        case Phase::kVerifying: return "verifying";
        case Phase::kReadingBack: return "reading back";
        case Phase::kOther: break;
    }
    return "working";
}

std::string StationLine(const std::string& port, const ProgressState& state, int total,
                        double bytes_per_unit, const PhaseTiming& timing, double waited,
                        const std::string& result, std::size_t width) {
    char text[160];
    // Precedence: a non-empty result wins and shows "done", then a wait of zero or more seconds,
    // then the count. Any negative waited value selects the count branch.
    std::string phase = result.empty() ? PhaseWord(state.phase) : "done";
    std::string count, rate, left;
    if (!result.empty()) {
        // the result alone
    } else if (waited >= 0) {
        phase = "waiting";
        // The wait is rounded to whole seconds, so 12.6 shows as "13 s".
        count = std::to_string(std::lround(waited)) + " s";
    } else if (IsCounted(state.phase) && total > 0) {
        const int done = std::clamp(state.count, 0, total);
        count = std::to_string(done) + "/" + std::to_string(total);
        if (done > 0 && timing.counted > 0.05) {
            if (bytes_per_unit > 0)
                rate = HumanBytes(done * bytes_per_unit / timing.counted) + "/s";
            const double per_unit = timing.counted / done;
            left = Clock(per_unit * (total - done) - (timing.elapsed - timing.counted)) + " left";
        }
    }
    // Left-aligned columns line up the handsets' rows. A field longer than its column pushes the
    // rest of the row right, and output past 159 characters is cut by snprintf.
    std::snprintf(text, sizeof text, "%-12s %-13s %-11s %-12s %-10s %s", port.c_str(),
                  phase.c_str(), count.c_str(), rate.c_str(), left.c_str(), result.c_str());
    // Empty trailing columns leave spaces, which are stripped before the width cut.
    std::string line = text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() > width) line.resize(width);
    return line;
}

// With a timeout the wait stays in plain seconds. Without one it switches to Clock at a minute, so
// 75 s shows as "1:15". At 59.6 s the rounded 60 already selects Clock, which shows "1:00".
std::string WaitingLine(const std::string& port, double waited, int timeout, std::size_t width) {
    std::string line = "waiting for the handset on " + port + ": ";
    const long secs = std::lround(std::max(0.0, waited));
    if (timeout > 0) {
        line += std::to_string(secs) + " s (gives up after " + std::to_string(timeout) + " s)";
    } else {
        line += secs < 60 ? std::to_string(secs) + " s" : Clock(waited);
    }
    if (line.size() > width) line.resize(width);
    return line;
}

// Marks map to symbols: 'x' and 's' stay as themselves, 0 becomes '-', and anything else becomes
// '?'. Runs are grouped by symbol, so two different unknown marks merge into one '?' run. For
// example, {'s','s','x',0} gives "blocks 0-1 s, 2 x, 3 -".
std::string BlockRuns(const std::vector<int>& marks) {
    const auto symbol = [](int mark) {
        if (mark == 'x' || mark == 's') return static_cast<char>(mark);
        return mark == 0 ? '-' : '?';
    };
    std::string out = "blocks ";
    std::size_t i = 0;
    while (i < marks.size()) {
        std::size_t j = i;
        while (j + 1 < marks.size() && symbol(marks[j + 1]) == symbol(marks[i])) ++j;
        if (i > 0) out += ", ";
        out += std::to_string(i);
        if (j > i) out += "-" + std::to_string(j);
        out += ' ';
        out += symbol(marks[i]);
        i = j + 1;
    }
    // An empty plan gives "blocks none".
    if (marks.empty()) out += "none";
    return out;
}

}  // namespace cli
