/*
 * Applies a download's per-file rules by base name. BaseName takes the text after the last
 * separator, and BaseNameStartsWith compares that text to a prefix without regard to case.
 * NeedsErase and ExchangeVovuLast both rest on that test, so a path with no separator matches no
 * rule.
 */
#include "file_order.h"

#include "text_match.h"

#include <cctype>
#include <utility>

namespace frontend::run {

std::optional<std::string_view> BaseName(std::string_view path) {
    const std::size_t at = path.find_last_of("/\\");
    if (at == std::string_view::npos) return std::nullopt;
    return path.substr(at + 1);
}

bool BaseNameStartsWith(std::string_view path, std::string_view prefix) {
    const auto base = BaseName(path);
    return base && support::StartsWithNoCase(*base, prefix);
}

bool NeedsErase(std::string_view path) {
    return BaseNameStartsWith(path, "Vovu.") || BaseNameStartsWith(path, "LP.") ||
           BaseNameStartsWith(path, "RSPK.");
}

void ExchangeVovuLast(std::vector<std::string>& paths) {
    if (paths.size() <= 1) return;
    // Walks from the back so that the last match wins; a match that already sits at the back is
    // swapped with itself.
    for (std::size_t i = paths.size(); i-- > 0;) {
        if (BaseNameStartsWith(paths[i], "Vovu.")) {
            std::swap(paths[i], paths.back());
            return;
        }
    }
}

}  // namespace frontend::run
