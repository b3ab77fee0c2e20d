// The kernel's log as a person reads it, the same rule in the borvane tool's log and the
// dialog's log pane: the kernel prints one "*" per block without a line break, so a
// whole line that follows a run of stars has to start on a line of its own, and a long
// run of stars (a large image) is broken into lines of kStarsPerLine.
#pragma once

#include <string>
#include <string_view>

namespace frontend::binding {

class StarLineBreak {
public:
    static constexpr int kStarsPerLine = 64;

    // The text to show for the next piece of the kernel's log: the piece itself, after a
    // line break when it starts a line ("-- ...") right behind the stars.
    std::string Feed(std::string_view text);

private:
    bool after_stars_ = false;  // the last piece shown ended in a "*"
    int stars_ = 0;             // stars on the line shown last
};

}  // namespace frontend::binding
