// What stands in the way of a port that cannot be opened, found the way the kernel's
// serial link opens it on Windows: exclusively, through CreateFile.
#include <windows.h>

#include <string>

#include "serial_ports.h"
#include "system_error.h"

namespace frontend::ports {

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
                d.reason = borvane::platform::SystemErrorText(error);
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

}  // namespace frontend::ports
