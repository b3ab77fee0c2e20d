/*
 * Turns a board file of key = value lines into a BoardFile that starts from defaults. Each
 * recognised key overwrites its field, and a later duplicate wins. After parsing, the handset
 * socket, loader and record paths are resolved against the board file's own folder. Malformed
 * numbers leave the field unchanged.
 */
#include "board_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace emulator_sim {
namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::optional<int32_t> ParseInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // Base 0 lets strtoll take decimal, 0x-prefixed hex and leading-zero octal. Any trailing
    // character rejects the value, so "0x11" gives 17 but "12ms" gives nothing.
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<int32_t>(value);
}

void SetInt(int32_t& field, const std::string& text) {
    if (auto v = ParseInt(text)) field = *v;
}

// Both separators: the kernel on Windows names the board file with either.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    // A file in the root keeps its separator, so "/board.pol" gives "/" and never an empty folder.
    // "a/b/board.pol" gives "a/b", and a bare name gives ".".
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

bool IsAbsolute(const std::string& path) {
    if (path.empty()) return false;
    if (path.front() == '/' || path.front() == '\\') return true;
    // "C:\..." or "C:/..."
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace

std::string ResolvePath(const std::string& folder, const std::string& path) {
    // An empty path stays empty, so an unset handset_socket or record still means none rather than
    // the folder itself.
    if (path.empty() || IsAbsolute(path)) return path;
    return folder + "/" + path;
}

BoardFile ReadBoardFile(const std::string& path) {
    BoardFile board;
    board.folder = FolderOf(path);
    // The default loader name is resolved at the end like any configured one, so it is looked for
    // beside the board file.
    board.loader = "r_INTEL.mot";
    // When the file cannot be opened, the first getline fails and only the defaults and folder
    // come back.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "handset_socket") {
            board.handset_socket = value;
        } else if (key == "handset_port") {
            SetInt(board.handset_port, value);
        } else if (key == "loader") {
            board.loader = value;
        } else if (key == "record") {
            board.record = value;
        } else if (key == "adapter") {
            // An unknown adapter value leaves the previous setting in place.
            if (value == "present") board.adapter = AdapterKind::Present;
            if (value == "absent") board.adapter = AdapterKind::Absent;
            if (value == "unpowered") board.adapter = AdapterKind::Unpowered;
            if (value == "loose") board.adapter = AdapterKind::Loose;
        } else if (key == "init_result") {
            SetInt(board.init_result, value);
        } else if (key == "fail_command") {
            SetInt(board.fail_command, value);
        } else if (key == "fail_call") {
            SetInt(board.fail_call, value);
        } else if (key == "fail_times") {
            // -1 is the "no end" value that InjectedFailure tests with fail_times >= 0.
            if (value == "always") {
                board.fail_times = -1;
            } else {
                SetInt(board.fail_times, value);
            }
        } else if (key == "fail_result") {
            SetInt(board.fail_result, value);
        } else if (key == "start_timeout_ms") {
            SetInt(board.start_timeout_ms, value);
        }
    }
    // Resolution waits until every line is read, so a loader or record key anywhere in the file is
    // joined to the folder exactly once.
    board.handset_socket = ResolvePath(board.folder, board.handset_socket);
    board.loader = ResolvePath(board.folder, board.loader);
    board.record = ResolvePath(board.folder, board.record);
    return board;
}

}  // namespace emulator_sim
