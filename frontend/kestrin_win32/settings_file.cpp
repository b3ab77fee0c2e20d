/*
 * Keeps the dialog's choices in one INI section. Reads go to the file through the profile API on
 * each call. Writes only collect in pending_, and they reach the file when Save replaces the whole
 * section with them. A list is stored as a count under its own key plus one key per entry, named
 * by EntryKey. DefaultSettingsPath picks the file beside the program when it can, else one under
 * APPDATA.
 */
#include "settings_file.h"

#include <windows.h>

namespace kestrin::win32 {

namespace {

constexpr const char* kSection = "Kestrin";

std::string ReadText(const std::string& path, const std::string& key) {
    // A path is at most MAX_PATH; a typed port name is shorter still.
    char value[MAX_PATH + 1] = {};
    // The empty default makes a missing key read as "", and a longer value is cut to fit the
    // buffer.
    GetPrivateProfileStringA(kSection, key.c_str(), "", value, sizeof value, path.c_str());
    return value;
}

int ReadInt(const std::string& path, const std::string& key, int fallback) {
    // The profile API returns an unsigned value, which is cast back to int. A missing key yields
    // fallback.
    return static_cast<int>(GetPrivateProfileIntA(kSection, key.c_str(), fallback, path.c_str()));
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    // A bare name with no separator gives "." (the current folder). "C:\Tools\k.exe" gives
    // "C:\Tools".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool FolderWritable(const std::string& folder) {
    const std::string probe = folder + "\\Kestrin.ini.probe";
    // CREATE_NEW with delete-on-close leaves nothing behind. If a probe file is already there,
    // creation fails and the folder counts as not writable.
    const HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// The key of a list's entries: its own without the plural "s".
std::string EntryKey(const char* key, std::size_t index) {
    std::string stem = key;
    // ("files", 2) gives "file2"; a key without a final 's' keeps it whole, so ("port", 2) gives
    // "port2".
    if (!stem.empty() && stem.back() == 's') stem.pop_back();
    return stem + std::to_string(index);
}

}  // namespace

std::string IniSettingsStore::Text(const char* key) const {
    return ReadText(path_, key);
}

int IniSettingsStore::Number(const char* key) const {
    return ReadInt(path_, key, 0);
}

std::vector<std::string> IniSettingsStore::List(const char* key) const {
    std::vector<std::string> list;
    const int count = ReadInt(path_, key, 0);
    // At most 1000 entries are read whatever the count says. Empty entries are dropped, so the
    // list may be shorter than the count.
    for (int i = 0; i < count && i < 1000; ++i) {
        const std::string entry = ReadText(path_, EntryKey(key, static_cast<std::size_t>(i)));
        if (!entry.empty()) list.push_back(entry);
    }
    return list;
}

void IniSettingsStore::SetText(const char* key, const std::string& value) {
    pending_.emplace_back(key, value);
}

void IniSettingsStore::SetNumber(const char* key, int value) {
    pending_.emplace_back(key, std::to_string(value));
}

void IniSettingsStore::SetList(const char* key, const std::vector<std::string>& value) {
    // The count goes in first, then entries 0..n-1, matching how List reads them back.
    pending_.emplace_back(key, std::to_string(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
        pending_.emplace_back(EntryKey(key, i), value[i]);
}

bool IniSettingsStore::Save() {
    std::string section;
    for (const auto& [key, value] : pending_) {
        section += key + "=" + value;
        // Each "key=value" ends in a NUL and the block ends in a second one, which is the layout
        // WritePrivateProfileSection takes. With nothing pending, the section is written empty.
        section += '\0';
    }
    section += '\0';
    // pending_ is emptied whether or not the write then succeeds.
    pending_.clear();
    return WritePrivateProfileSectionA(kSection, section.c_str(), path_.c_str()) != 0;
}

std::string DefaultSettingsPath() {
    char program[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    // n equal to the buffer size means the path was cut short, so the APPDATA path is used
    // instead.
    if (n > 0 && n < sizeof program) {
        const std::string folder = FolderOf(program);
        const std::string beside = folder + "\\Kestrin.ini";
        // A file already beside the program is used even when that folder cannot be written.
        if (GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES || FolderWritable(folder))
            return beside;
    }
    char appdata[MAX_PATH] = {};
    const DWORD m = GetEnvironmentVariableA("APPDATA", appdata, sizeof appdata);
    // Without a usable APPDATA, the bare name resolves against the current folder.
    if (m == 0 || m >= sizeof appdata) return "Kestrin.ini";
    const std::string folder = std::string(appdata) + "\\Borvane";
    // The result is not checked, so a folder that already exists is fine.
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "\\Kestrin.ini";
}

}  // namespace kestrin::win32
