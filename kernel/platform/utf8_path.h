// Paths as UTF-8 text and std::filesystem paths. Every path the programs hold is UTF-8
// text: on Windows the programs run with UTF-8 as their code page (their application
// manifest says so), so the system's "A" functions and the C runtime take such text as
// it is. The standard library's filesystem paths are the exception: on Windows they turn
// a char string into the system's wide characters through the C runtime's locale, which
// cannot be UTF-8, so "Büp.bin" would become "BÃ¼p.bin". A path text therefore becomes a
// filesystem path, and back, only through these two functions. Neither throws: bytes that
// are not UTF-8 (and, back, wide characters that are no Unicode) become U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace borvane::platform {

// The filesystem path that the UTF-8 text names.
std::filesystem::path Utf8Path(std::string_view text);

// The UTF-8 text of a filesystem path.
std::string Utf8Text(const std::filesystem::path& path);

}  // namespace borvane::platform
