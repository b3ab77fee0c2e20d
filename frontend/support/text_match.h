// Small text comparisons the front ends share.
#pragma once

#include <cctype>
#include <string_view>

namespace frontend::support {

// Whether text begins with prefix, letters compared without regard to case (file-name
// prefixes such as "Vovu." and INI keys such as "FlDevIni" are matched so).
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

}  // namespace frontend::support
