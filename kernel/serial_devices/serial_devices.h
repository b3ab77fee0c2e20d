// Serial ports by name: the mapping of the port names a person gives ("COM1",
// "\\.\COM12") to the device a serial link opens, the ports this machine has, and the
// processes that hold one open. The kernel's serial link, the binding, the borvane
// tool and the dialog all use this one copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace borvane::serial_devices {

// Where the listing looks; tests point these at a prepared tree.
struct Roots {
    std::string sys_tty = "/sys/class/tty";  // the kernel's tty class
    std::string dev = "/dev";                // device nodes, with serial/by-id/ below
    std::string proc = "/proc";              // processes, for the holders of a port
};

// The device a port name opens, from at most the name's first 15 characters (the size
// of the kernel's port field): "COM1".."COM9" and "\\.\COMn" (n from 1) name
// /dev/ttyS(n-1); any other name ("COM10", "com1", a path) is a path as it stands. On
// Windows a COM name (any number from 1) opens in the device namespace, "\\.\COMn".
std::string PortDevicePath(std::string_view name);

// A port as the port lists show it.
struct PortEntry {
    std::string name;    // "COM1".."COM9", or the device path of a port found
    std::string device;  // the device it opens
    std::string by_id;   // the stable name under dev/serial/by-id that leads to it, or empty
    bool present = false;
};

// Whether the device behind a port is there: its node exists and, for a built-in UART
// (ttyS*), the driver found a chip behind it (the legacy driver registers its ports
// whether or not one answers).
bool PortPresent(const std::string& device, const Roots& roots = {});

// The serial ports present, in natural order ("ttyS2" before "ttyS10"): the tty class's
// ports with a device behind them (built-in UARTs only with hardware, platform UARTs,
// USB adapters) plus any ttyUSB* and ttyACM* node, each with its by-id name.
std::vector<PortEntry> FoundPorts(const Roots& roots = {});

// The port list of a front end: COM1..COM9, present or not, then every port found that
// none of them names.
std::vector<PortEntry> PortChoices(const Roots& roots = {});

// A process with a port open.
struct PortHolder {
    long pid = 0;
    std::string command;  // its name, as the process table tells
    bool self = false;    // this process
};

// The processes with the character device at path open (another user's are hidden from
// us), other processes first; empty when none is seen or the path is no device.
std::vector<PortHolder> PortHolders(const std::string& path, const Roots& roots = {});

}  // namespace borvane::serial_devices
