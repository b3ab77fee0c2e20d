/*
 * Turns log pieces into the edit control's "\r\n" line ends and finds a line start at which the
 * pane's oldest text can be cut.
 */
#include "log_pane.h"

namespace kestrin::win32 {

std::string LogPaneText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        // Every CR is dropped and every LF written as CRLF, so a "\r\n" split across two pieces
        // still gives exactly one "\r\n".
        if (c == '\r') continue;
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

std::size_t LogPaneCut(std::string_view text, std::size_t keep) {
    if (text.size() <= keep) return 0;
    const std::size_t line = text.find('\n', text.size() - keep);
    return line == std::string_view::npos ? text.size() - keep : line + 1;
}

}  // namespace kestrin::win32
