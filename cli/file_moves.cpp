#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "commands.h"

namespace cli {

namespace fs = std::filesystem;

std::string MoveFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    if (errno != EXDEV) return "cannot move " + from + " to " + to + ": " + std::strerror(errno);
    // Another file system: copy beside the destination, then rename over it, so that an
    // existing file at the destination is replaced only by a complete copy.
    const std::string temp = to + ".part";
    std::error_code ec;
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(temp, ec);
        return "cannot copy " + from + " to " + to + ": " + ec.message();
    }
    if (std::rename(temp.c_str(), to.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        fs::remove(temp, ec);
        return "cannot move " + temp + " to " + to + ": " + why;
    }
    fs::remove(from, ec);
    return {};
}

}  // namespace cli
