/*
 * Checks firmware file paths against name prefixes, ignoring case, on the text after the last '/'.
 * It uses these prefixes to reorder a list and to pick the files that are erased first.
 */
#include "file_order.h"

#include <strings.h>

#include <utility>

namespace cli {

namespace {

bool BaseNameBegins(const std::string& path, const char* prefix) {
    const std::string base = BaseName(path);
    const std::size_t n = std::char_traits<char>::length(prefix);
    // The length test comes first so the comparison never reads past the base name. A path without
    // '/' has an empty base name and matches no prefix.
    return base.size() >= n && strncasecmp(base.c_str(), prefix, n) == 0;
}

}  // namespace

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

void MoveVersionImageLast(std::vector<std::string>& paths) {
    if (paths.size() < 2) return;
    // Scans from the back so the last matching file is the one chosen. If that file is already
    // last, it is swapped with itself.
    for (std::size_t i = paths.size(); i-- > 0;) {
        if (BaseNameBegins(paths[i], "Vovu.")) {
            std::swap(paths[i], paths.back());
            return;
        }
    }
}

bool ErasedBeforeDownload(const std::string& path) {
    return BaseNameBegins(path, "Vovu.") || BaseNameBegins(path, "LP.") ||
           BaseNameBegins(path, "RSPK.");
}

}  // namespace cli
