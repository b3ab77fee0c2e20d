// The serial ports of a Windows machine: the system's serial map in the registry
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM), which every serial driver fills
// with the COM names of the ports present, and the check of a port by opening it as the
// kernel does.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "serial_ports.h"

namespace frontend {

namespace {

// "COM2" before "COM10": by the number after the letters, then by the whole name.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto number = [](const std::string& s) {
        const auto digit =
            std::find_if(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
        return std::make_pair(std::string(s.begin(), digit),
                              digit == s.end() ? -1L : std::strtol(&*digit, nullptr, 10));
    };
    const auto ka = number(a);
    const auto kb = number(b);
    if (ka != kb) return ka < kb;
    return a < b;
}

std::string SystemText(DWORD error) {
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

}  // namespace

// The roots name Linux trees and mean nothing here.
std::vector<std::string> ListSerialPorts(const std::string& /*sys_root*/,
                                         const std::string& /*dev_root*/) {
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

// A COM name in the device namespace, where every port number works; anything else as
// given.
std::string PortDevicePath(const std::string& name) {
    const bool com = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
                     (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
                     std::all_of(name.begin() + 3, name.end(),
                                 [](unsigned char c) { return std::isdigit(c) != 0; });
    return com ? "\\\\.\\" + name : name;
}

// The holders of a busy port cannot be listed without administrator rights; the
// diagnosis says the port is in use.
PortDiagnosis DiagnosePort(const std::string& name, const std::string& /*proc_root*/) {
    PortDiagnosis d;
    d.device = PortDevicePath(name);
    const HANDLE port = CreateFileA(d.device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        switch (error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: d.cause = PortCause::kMissing; break;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION: d.cause = PortCause::kBusy; break;
            default:
                d.cause = PortCause::kOther;
                d.reason = SystemText(error);
                break;
        }
        return d;
    }
    DCB line{};
    line.DCBlength = sizeof line;
    d.cause = GetCommState(port, &line) ? PortCause::kUsable : PortCause::kNotTerminal;
    CloseHandle(port);
    return d;
}

}  // namespace frontend
