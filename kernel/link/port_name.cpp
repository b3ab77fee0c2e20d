#include "link/port_name.h"

#include <cstdio>
#include <cstdlib>

namespace borvane::link {

void PortDevicePath(const char* port, char* out, std::size_t out_size) {
    out[0] = '\0';
    if (port == nullptr) return;
    const PortName name = CopyPortName(port);
    const char* text = name.data();
    // "COM1".."COM9": one digit that is never 0.
    if (std::strncmp(text, "COM", 3) == 0 && text[3] >= '1' && text[3] <= '9' && text[4] == '\0') {
        std::snprintf(out, out_size, "/dev/ttyS%d", text[3] - '1');
        return;
    }
    // "\\.\COMn": any number of digits, n from 1.
    if (std::strncmp(text, "\\\\.\\COM", 7) == 0) {
        const char* digits = text + 7;
        const std::size_t count = std::strlen(digits);
        if (count != 0 && std::strspn(digits, "0123456789") == count) {
            const long n = std::strtol(digits, nullptr, 10);
            if (n >= 1) {
                std::snprintf(out, out_size, "/dev/ttyS%ld", n - 1);
                return;
            }
        }
    }
    std::snprintf(out, out_size, "%s", text);
}

}  // namespace borvane::link
