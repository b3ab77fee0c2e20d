// The kernel's log as the Win32 log pane (a multi-line edit control) holds it.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::win32 {

// A piece of the log with every line end ("\n", or the kernel's "\r\n", which a piece
// may split) as the "\r\n" the control breaks lines at.
std::string LogPaneText(std::string_view piece);

// Where to cut a pane that holds size characters so that it keeps about keep of them:
// the start of the line at or after size - keep (0 when nothing needs to go).
std::size_t LogPaneCut(std::string_view text, std::size_t keep);

}  // namespace kestrin::win32
