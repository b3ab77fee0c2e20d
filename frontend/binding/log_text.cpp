#include "log_text.h"

namespace frontend::binding {

std::string StarLineBreak::Feed(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    const char first = text.front();
    if (after_stars_ && first != '*' && first != '\r' && first != '\n') {
        out += '\n';
        stars_ = 0;
    }
    for (const char c : text) {
        if (c == '*') {
            // Without a progress line the stars are the whole log of a large image.
            if (stars_ == kStarsPerLine) {
                out += '\n';
                stars_ = 0;
            }
            ++stars_;
        } else if (c != '\r') {
            stars_ = 0;
        }
        out += c;
    }
    after_stars_ = text.back() == '*';
    return out;
}

}  // namespace frontend::binding
