// The Win32 dialog's remembered choices (dialog_settings.h) in an INI file, section
// [Kestrin]: texts and numbers under their keys ("port=COM5", "turbo=1"), a list as its
// count under its key and its entries under the key's singular ("files=2", "file0=...",
// "file1=...").
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dialog_settings.h"

namespace kestrin::win32 {

class IniSettingsStore : public SettingsStore {
public:
    explicit IniSettingsStore(std::string path) : path_(std::move(path)) {}

    std::string Text(const char* key) const override;
    int Number(const char* key) const override;
    bool Flag(const char* key) const override { return Number(key) != 0; }
    std::vector<std::string> List(const char* key) const override;
    void SetText(const char* key, const std::string& value) override;
    void SetNumber(const char* key, int value) override;
    void SetFlag(const char* key, bool value) override { SetNumber(key, value ? 1 : 0); }
    void SetList(const char* key, const std::vector<std::string>& value) override;
    // Writes the section whole from what was set, so that files no longer listed do not
    // come back; false when the file cannot be written.
    bool Save() override;

private:
    std::string path_;
    std::vector<std::pair<std::string, std::string>> pending_;
};

// "Kestrin.ini" beside the program when that folder can be written to (the station
// keeps its program folder to itself); else "%APPDATA%\Borvane\Kestrin.ini".
std::string DefaultSettingsPath();

}  // namespace kestrin::win32
