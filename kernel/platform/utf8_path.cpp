/*
 * Converts between UTF-8 text and std::filesystem paths: on Windows through the system's UTF-8 and
 * wide-character conversions, elsewhere by passing the bytes through unchanged.
 */
#include "utf8_path.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace borvane::platform {

#if defined(_WIN32)

std::filesystem::path Utf8Path(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call, with no output buffer, returns the wide characters needed. The second fills
    // a string of that size, and a failure (0) gives an empty path.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide > 0 ? wide : 0), L'\0');
    if (wide > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
    return std::filesystem::path(std::move(out));
}

std::string Utf8Text(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    // Converts in the same two passes as Utf8Path, in the other direction.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

#else

std::filesystem::path Utf8Path(std::string_view text) {
    return std::filesystem::path(text);
}

std::string Utf8Text(const std::filesystem::path& path) {
    return path.string();
}

#endif

}  // namespace borvane::platform
