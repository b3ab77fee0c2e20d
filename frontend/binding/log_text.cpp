#include "log_text.h"

namespace frontend::binding {

std::string StarLineBreak::Feed(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    const char first = text.front();
    if (after_stars_ && first != '*' && first != '\r' && first != '\n') out += '\n';
    out += text;
    after_stars_ = text.back() == '*';
    return out;
}

}  // namespace frontend::binding
