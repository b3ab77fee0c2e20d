// Serial ports by name on Windows: a COM name opens in the device namespace, the ports
// present are the system's serial map in the registry
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM), which every serial driver fills
// with the names of its ports, and the holders of a port are not shown to an ordinary
// user. The roots name Linux trees and mean nothing here.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "serial_devices.h"

namespace borvane::serial_devices {

namespace {

constexpr std::size_t kPortFieldChars = 15;
constexpr int kComNames = 9;  // COM1..COM9 are the fixed entries of a port list

// "COM" in any case, then a number that does not start with 0.
bool IsComName(std::string_view s) {
    if (s.size() < 4) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(s[i])) != "COM"[i]) return false;
    }
    if (s[3] < '1' || s[3] > '9') return false;
    return std::all_of(s.begin() + 3, s.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "COM2" before "COM10": by the number after the letters, then by the whole name.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto key = [](const std::string& s) {
        const auto digit =
            std::find_if(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
        return std::make_pair(std::string(s.begin(), digit),
                              digit == s.end() ? -1L : std::strtol(&*digit, nullptr, 10));
    };
    const auto ka = key(a);
    const auto kb = key(b);
    if (ka != kb) return ka < kb;
    return a < b;
}

// The COM names of the serial map, in natural order.
std::vector<std::string> MappedPorts() {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD name_size = sizeof name;
        BYTE data[256];
        DWORD data_size = sizeof data - 1;
        DWORD type = 0;
        const LONG r =
            RegEnumValueA(key, index, name, &name_size, nullptr, &type, data, &data_size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        data[data_size] = 0;
        std::string port(reinterpret_cast<const char*>(data));
        while (!port.empty() && port.back() == '\0') port.pop_back();
        if (!port.empty()) ports.push_back(port);
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), NaturalLess);
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

// The COM name a device path opens ("\\.\COM5" -> "COM5"), or the path itself.
std::string NameOf(const std::string& device) {
    const std::string prefix = "\\\\.\\";
    return device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
}

}  // namespace

// A COM name in the device namespace, which every number needs from 10 on and which no
// file of that name in the current folder can shadow; any other name as given.
std::string PortDevicePath(std::string_view name) {
    name = name.substr(0, std::min(name.size(), kPortFieldChars));
    const std::string text(name);
    return IsComName(text) ? "\\\\.\\" + text : text;
}

bool PortPresent(const std::string& device, const Roots&) {
    const std::string name = NameOf(device);
    for (const std::string& port : MappedPorts()) {
        if (_stricmp(port.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

std::vector<PortEntry> FoundPorts(const Roots&) {
    std::vector<PortEntry> found;
    for (const std::string& port : MappedPorts()) {
        found.push_back({port, PortDevicePath(port), {}, true});
    }
    return found;
}

std::vector<PortEntry> PortChoices(const Roots& roots) {
    const std::vector<PortEntry> found = FoundPorts(roots);
    std::set<std::string> mapped;
    for (const PortEntry& p : found) mapped.insert(p.name);
    std::vector<PortEntry> choices;
    for (int n = 1; n <= kComNames; ++n) {
        const std::string name = "COM" + std::to_string(n);
        choices.push_back({name, PortDevicePath(name), {}, mapped.count(name) != 0});
    }
    for (const PortEntry& p : found) {
        const bool fixed = std::any_of(choices.begin(), choices.begin() + kComNames,
                                       [&p](const PortEntry& c) { return c.name == p.name; });
        if (!fixed) choices.push_back(p);
    }
    return choices;
}

// Windows tells the processes that hold a device only to an administrator.
std::vector<PortHolder> PortHolders(const std::string&, const Roots&) {
    return {};
}

}  // namespace borvane::serial_devices
