// How paths are spelled. On Windows both '\' and '/' separate folders and a path is
// absolute with a drive ("C:\", "C:/") or as a UNC or device name ("\\server\share");
// elsewhere only '/' separates and only a leading '/' makes a path absolute.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace borvane::platform {

#if defined(_WIN32)
inline constexpr bool kBackslashSeparates = true;
#else
inline constexpr bool kBackslashSeparates = false;
#endif

// The separator the platform writes between a folder and a name.
inline constexpr char kPathSeparator = kBackslashSeparates ? '\\' : '/';

constexpr bool IsPathSeparator(char c) {
    return c == '/' || (kBackslashSeparates && c == '\\');
}

constexpr bool IsAbsolutePath(std::string_view path) {
    if (path.empty()) return false;
    if (IsPathSeparator(path[0])) return true;
    if (!kBackslashSeparates) return false;
    const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return path.size() >= 3 && letter && path[1] == ':' && IsPathSeparator(path[2]);
}

// The offset of the base name: just past the last separator, 0 when there is none.
constexpr std::size_t BaseNameOffset(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsPathSeparator(path[i - 1])) return i;
    }
    return 0;
}

// The folder that holds path: "." for a bare name, the root for a name in the root.
inline std::string FolderOf(const std::string& path) {
    const std::size_t base = BaseNameOffset(path);
    if (base == 0) return ".";
    if (base == 1) return path.substr(0, 1);
    // "C:\name": the folder is the drive's root, "C:\", not "C:" (the drive's current
    // folder).
    if (kBackslashSeparates && base == 3 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, base - 1);
}

}  // namespace borvane::platform
