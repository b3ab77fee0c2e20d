/*
 * Reads and sets the process's current directory and finds the running program's folder, with a
 * Windows and a POSIX body for each and a shared fallback to "." when the current directory cannot
 * be read.
 */
#include "start_directory.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <array>
#endif

namespace borvane::platform {

#if defined(_WIN32)

bool CurrentDirectory(char* out, std::size_t out_size) {
    if (out_size == 0) return false;
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(out_size), out);
    // On a short buffer the call returns the size it needs and writes nothing useful.
    if (n == 0 || n >= out_size) {
        // Cleared so that a caller ignoring the result still sees an empty string.
        out[0] = '\0';
        return false;
    }
    return true;
}

bool EnterDirectory(const char* path) {
    return path != nullptr && SetCurrentDirectoryA(path) != 0;
}

std::string ProgramDirectory() {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A name that filled the whole buffer may have been cut, so it is refused rather than split at
    // a wrong folder.
    if (n == 0 || n >= sizeof buffer) return {};
    std::string path(buffer, n);
    const auto slash = path.find_last_of("\\/");
    // The folder is everything before the last separator, with the separator dropped.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

#else

bool CurrentDirectory(char* out, std::size_t out_size) {
    if (out_size == 0) return false;
    if (getcwd(out, out_size) == nullptr) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool EnterDirectory(const char* path) {
    return path != nullptr && ::chdir(path) == 0;
}

std::string ProgramDirectory() {
    std::array<char, 4096> buffer{};
    // readlink writes no NUL, so n alone bounds the text.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

#endif

std::string CurrentDirectoryOrDot() {
    char path[4096];
    return CurrentDirectory(path, sizeof path) ? std::string(path) : std::string(".");
}

}  // namespace borvane::platform
