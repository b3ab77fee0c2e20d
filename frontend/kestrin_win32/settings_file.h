// The Win32 dialog's remembered choices: port, interface, flash device, the two options
// and the file list, kept in an INI file (section [Kestrin]) between starts.
#pragma once

#include <string>
#include <vector>

namespace kestrin::win32 {

struct DialogSettings {
    std::string port;  // a port name ("COM5"), or the text typed into the port list
    int interface_choice = 0;
    int device = 0;
    bool turbo = false;
    bool bootcore = false;
    std::vector<std::string> files;
};

// The settings in path; defaults for what the file (or the file itself) lacks.
DialogSettings LoadSettings(const std::string& path);

// Writes the settings into path, replacing the section; false when the file cannot be
// written.
bool SaveSettings(const std::string& path, const DialogSettings& settings);

// "Kestrin.ini" beside the program when that folder can be written to (the station
// keeps its program folder to itself); else "%APPDATA%\Borvane\Kestrin.ini".
std::string DefaultSettingsPath();

}  // namespace kestrin::win32
