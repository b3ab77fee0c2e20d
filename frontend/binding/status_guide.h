// What each Status code means and what to do about it: one table for the README's
// Status code table and `borvane explain CODE`.
#pragma once

#include <string>

namespace frontend::binding {

struct StatusGuide {
    int code;
    const char* meaning;
    const char* action;
};

// Every code of the kernel's Status enumeration, in its order; null for any other code.
const StatusGuide* FindStatusGuide(int code);

// Every row, in order, as Markdown table rows: "| code | text | meaning | action |".
std::string StatusGuideMarkdown();

// One row, as `borvane explain` prints it: the code and text, then the meaning and
// what to do on lines of their own.
std::string StatusGuideText(const StatusGuide& row);

}  // namespace frontend::binding
