/*
 * Maps one raw kernel progress value to a TickView once DecodeProgress has split it into a phase
 * and a count. Each phase decides whether the bar moves, which status line gets new text and what
 * that text says. The caller applies the view to the widgets.
 */
#include "progress_tick.h"

#include <cstdio>

#include "controls.h"
#include "progress.h"

namespace kestrin {

namespace {

std::string Format(const char* format, int a, int b) {
    char buffer[128];
    // Any text past 127 characters is cut by snprintf.
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

}  // namespace

TickView ProgressTick(int v, int block_count) {
    using frontend::binding::Phase;
    const frontend::binding::ProgressState s = frontend::binding::DecodeProgress(v);
    TickView view;
    switch (s.phase) {
        case Phase::kProgramming:
            view.bar = TickView::Bar::kPosition;
            // The count is zero-based, so count 4 of a 120-block run puts the bar at 4 and reads
            // "Transmitting block 5 ... (120 blocks)".
            view.position = s.count;
            view.line = ctl::kDlStatus;
            view.text = Format("Transmitting block %d ... (%d blocks)", s.count + 1, block_count);
            break;
        case Phase::kErasing:
            view.bar = TickView::Bar::kPosition;
            view.position = s.count;
            view.line = ctl::kDlStatus;
            view.text = Format("Erasing block %d ... (%d blocks)", s.count + 1, block_count);
            break;
        case Phase::kBooting:
            // Booting leaves the bar alone and writes the thread status line, not the download
            // line.
            view.line = ctl::kThreadStatus;
            view.text = "Receive the target response";
            break;
        case Phase::kConverted:
            // A finished conversion asks for the bar's range to start anew and shows only the
            // total, such as "(120 blocks)".
            view.bar = TickView::Bar::kRangeStart;
            view.line = ctl::kDlStatus;
            view.text = "(" + std::to_string(block_count) + " blocks)";
            break;
        case Phase::kConverting:
            // The kernel does not say which file it converts; the line always names file 0.
            view.line = ctl::kThreadStatus;
            view.text = "Converting the Mot File [0] ...";
            break;
        case Phase::kIdle:
            view.line = ctl::kDlStatus;
            view.text = "Ready";
            break;
        case Phase::kVerifying:
        case Phase::kReadingBack:
        case Phase::kOther: break;
    }
    return view;
}

}  // namespace kestrin
