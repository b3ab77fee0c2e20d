/*
 * Maps a caller's port name to the device path the serial link opens; snprintf truncates an
 * over-long path and terminates out.
 */
#include "link/port_name.h"

#include <cstdio>

#include "serial_devices.h"

namespace borvane::link {

void PortDevicePath(const char* port, char* out, std::size_t out_size) {
    out[0] = '\0';
    if (port == nullptr) return;
    const PortName name = CopyPortName(port);
    const std::string path = serial_devices::PortDevicePath(name.data());
    std::snprintf(out, out_size, "%s", path.c_str());
}

}  // namespace borvane::link
