// What one poll of the kernel's progress changes on the dialog: the bar and one of its
// two status lines.
#pragma once

#include <string>

namespace kestrin {

struct TickView {
    enum class Bar { kUnchanged, kPosition, kRangeStart };
    Bar bar = Bar::kUnchanged;
    int position = 0;  // with Bar::kPosition
    int line = 0;      // ctl::kThreadStatus, ctl::kDlStatus, or 0 for none
    std::string text;
};

// The view of a progress value (frontend::binding::DecodeProgress) against the run's block count.
// Programming and erasing move the bar; the boot steps, the conversion and the idle
// state set a line; verifying and reading back, which the dialog's run never does,
// change nothing.
TickView ProgressTick(int progress, int block_count);

}  // namespace kestrin
