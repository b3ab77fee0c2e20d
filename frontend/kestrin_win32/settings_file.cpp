#include "settings_file.h"

#include <windows.h>

namespace kestrin::win32 {

namespace {

constexpr const char* kSection = "Kestrin";

std::string ReadText(const std::string& path, const std::string& key) {
    // A path is at most MAX_PATH; a typed port name is shorter still.
    char value[MAX_PATH + 1] = {};
    GetPrivateProfileStringA(kSection, key.c_str(), "", value, sizeof value, path.c_str());
    return value;
}

int ReadInt(const std::string& path, const char* key, int fallback) {
    return static_cast<int>(GetPrivateProfileIntA(kSection, key, fallback, path.c_str()));
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool FolderWritable(const std::string& folder) {
    const std::string probe = folder + "\\Kestrin.ini.probe";
    const HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

}  // namespace

DialogSettings LoadSettings(const std::string& path) {
    DialogSettings s;
    s.port = ReadText(path, "port");
    s.interface_choice = ReadInt(path, "interface", 0);
    s.device = ReadInt(path, "device", 0);
    s.turbo = ReadInt(path, "turbo", 0) != 0;
    s.bootcore = ReadInt(path, "bootcore", 0) != 0;
    const int count = ReadInt(path, "files", 0);
    for (int i = 0; i < count && i < 1000; ++i) {
        const std::string file = ReadText(path, "file" + std::to_string(i));
        if (!file.empty()) s.files.push_back(file);
    }
    return s;
}

bool SaveSettings(const std::string& path, const DialogSettings& s) {
    // The section is written whole, so that files no longer listed do not come back.
    std::string section;
    const auto add = [&section](const std::string& key, const std::string& value) {
        section += key + "=" + value;
        section += '\0';
    };
    add("port", s.port);
    add("interface", std::to_string(s.interface_choice));
    add("device", std::to_string(s.device));
    add("turbo", s.turbo ? "1" : "0");
    add("bootcore", s.bootcore ? "1" : "0");
    add("files", std::to_string(s.files.size()));
    for (std::size_t i = 0; i < s.files.size(); ++i) add("file" + std::to_string(i), s.files[i]);
    section += '\0';
    return WritePrivateProfileSectionA(kSection, section.c_str(), path.c_str()) != 0;
}

std::string DefaultSettingsPath() {
    char program[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    if (n > 0 && n < sizeof program) {
        const std::string folder = FolderOf(program);
        const std::string beside = folder + "\\Kestrin.ini";
        if (GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES || FolderWritable(folder))
            return beside;
    }
    char appdata[MAX_PATH] = {};
    const DWORD m = GetEnvironmentVariableA("APPDATA", appdata, sizeof appdata);
    if (m == 0 || m >= sizeof appdata) return "Kestrin.ini";
    const std::string folder = std::string(appdata) + "\\Borvane";
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "\\Kestrin.ini";
}

}  // namespace kestrin::win32
