// The serial ports of this machine for the port choices of both front ends, and what
// stands in the way when a port cannot be opened. The names, the listing and the holders
// of a port come from the one copy the kernel's serial link uses too (serial_devices.h).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "serial_devices.h"

namespace frontend::ports {

using SerialRoots = borvane::serial_devices::Roots;
using PortEntry = borvane::serial_devices::PortEntry;

// Device paths of the serial ports present, in natural order ("/dev/ttyS2" before
// "/dev/ttyS10"): the ports the kernel's tty class lists with a device behind them
// (built-in UARTs only when the driver found hardware), plus any /dev/ttyUSB* and
// /dev/ttyACM* nodes. sys_root and dev_root let tests point at a prepared tree.
std::vector<std::string> ListSerialPorts(const std::string& sys_root = "/sys/class/tty",
                                         const std::string& dev_root = "/dev");

// The serial ports present (ListSerialPorts' order), each with its by-id name when it has one.
std::vector<PortEntry> FoundSerialPorts(const SerialRoots& roots = {});

// The stable path of a port, under dev/serial/by-id, or empty when it has none.
std::string ByIdPath(const PortEntry& entry, const SerialRoots& roots = {});

// A port list: COM1..COM9 whether or not their devices exist, then the ports found that
// none of them names.
std::vector<PortEntry> PortChoices(const SerialRoots& roots = {});

// How a port list shows an entry: the name, then the device and its stable by-id name
// when it has one, and a mark when the device is not there:
// "COM1 (/dev/ttyS0)", "COM2 (/dev/ttyS1) - not present",
// "/dev/ttyUSB0 (usb-FTDI_FT232R-if00-port0)"; a COM port that opens as "\\.\COMn"
// shows its name alone.
std::string PortChoiceText(const PortEntry& entry);

// The device the kernel opens for a port name: "COM1".."COM9" and "\\.\COMn" name
// /dev/ttyS(n-1); anything else ("COM10" included) is a path as it stands.
std::string PortDevicePath(const std::string& name);

// The characters of a port name the kernel's port field holds.
inline constexpr std::size_t kPortFieldChars = 15;

// The name to hand the kernel for a port a person gives: a symbolic link (a stable name
// under /dev/serial/by-id or by-path, which seldom fits the port field) is followed to
// its device; COM names, other paths and names that lead nowhere stay as given. The
// person's name is still the one to show.
std::string KernelPortName(const std::string& name);

enum class PortCause {
    kUsable,       // it opens, locks and is a terminal: the failure lay elsewhere
    kMissing,      // no such device
    kPermission,   // the user may not open it
    kBusy,         // another process holds it
    kNotTerminal,  // it opens but is no serial line
    kOther,        // any other failure; reason says which
};

struct PortDiagnosis {
    PortCause cause = PortCause::kOther;
    std::string device;                                  // the path that was checked
    std::string group;                                   // owning group (kPermission), if known
    std::vector<std::pair<pid_t, std::string>> holders;  // kBusy: process id and name, if known
    std::string reason;                                  // the system's text (kOther)
};

// Checks a port as the kernel opens it (exists, opens for reading and writing, takes the
// exclusive lock, is a terminal) and closes it again at once. The holders of a busy port
// are the other processes with the device open, as proc_root tells.
PortDiagnosis DiagnosePort(const std::string& name, const std::string& proc_root = "/proc");

}  // namespace frontend::ports
