// The serial ports present on this machine, for the port choices of both front ends.
#pragma once

#include <string>
#include <vector>

namespace frontend {

// Device paths of the serial ports present, in natural order ("/dev/ttyS2" before
// "/dev/ttyS10"): the ports the kernel's tty class lists with a device behind them
// (built-in UARTs only when the driver found hardware), plus any /dev/ttyUSB* and
// /dev/ttyACM* nodes. sys_root and dev_root let tests point at a prepared tree.
std::vector<std::string> ListSerialPorts(const std::string& sys_root = "/sys/class/tty",
                                         const std::string& dev_root = "/dev");

}  // namespace frontend
