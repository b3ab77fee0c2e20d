// The kernel's progress value (ReportProgress) decoded into a phase and a count, for
// both front ends' progress displays.
#pragma once

namespace frontend::binding {

enum class Phase {
    kIdle,
    kConverting,
    kConverted,
    kBooting,
    kProgramming,
    kErasing,
    kVerifying,
    kReadingBack,
    kOther
};

struct ProgressState {
    Phase phase = Phase::kOther;
    int count = 0;  // blocks (or reads, or boot steps) done in the phase
};

// The bands of enum borvane_progress: idle, converting, converted, the boot steps
// (-1..-3, and -4 read as a boot step too), then programming, erasing, verifying and
// reading back, each a band base plus its count. Anything else is kOther.
ProgressState DecodeProgress(int value);

// Whether the handset's boot ROM (or the loader, over JTAG) has answered: a boot step
// done, or any later phase.
bool HandsetAnswered(int value);

}  // namespace frontend::binding
