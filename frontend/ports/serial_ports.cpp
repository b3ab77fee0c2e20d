/*
 * Passes the port listing, port choices and device paths through to serial_devices with this front
 * end's default roots. It adds the text a port list shows for an entry, the by-id path and the
 * name handed to the kernel. KernelPortName follows symbolic links with std::filesystem.
 */
#include "serial_ports.h"

#include <filesystem>
#include <system_error>

namespace frontend::ports {

namespace sd = borvane::serial_devices;

std::vector<std::string> ListSerialPorts(const std::string& sys_root, const std::string& dev_root) {
    SerialRoots roots;
    roots.sys_tty = sys_root;
    roots.dev = dev_root;
    std::vector<std::string> paths;
    for (const PortEntry& port : sd::FoundPorts(roots)) paths.push_back(port.name);
    return paths;
}

std::vector<PortEntry> FoundSerialPorts(const SerialRoots& roots) {
    return sd::FoundPorts(roots);
}

std::string ByIdPath(const PortEntry& entry, const SerialRoots& roots) {
    // A by_id of "usb-X-port0" with dev "/dev" gives "/dev/serial/by-id/usb-X-port0".
    return entry.by_id.empty() ? std::string() : roots.dev + "/serial/by-id/" + entry.by_id;
}

std::vector<PortEntry> PortChoices(const SerialRoots& roots) {
    return sd::PortChoices(roots);
}

std::string PortChoiceText(const PortEntry& entry) {
    std::string text = entry.name;
    std::string detail;
    // A COM name opened in Windows' device namespace ("\\.\COM5") tells nothing more.
    if (entry.device != entry.name && entry.device != "\\\\.\\" + entry.name) detail = entry.device;
    if (!entry.by_id.empty()) detail += (detail.empty() ? "" : ", ") + entry.by_id;
    if (!detail.empty()) text += " (" + detail + ")";
    if (!entry.present) text += " - not present";
    return text;
}

std::string PortDevicePath(const std::string& name) {
    return sd::PortDevicePath(name);
}

std::string KernelPortName(const std::string& name) {
    std::error_code ec;
    // The error_code overloads never throw: a name that cannot be examined is not a link and comes
    // back unchanged.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(name, ec))) return name;
    const std::filesystem::path device = std::filesystem::canonical(name, ec);
    // A link that cannot be resolved, broken or looping, keeps the given name.
    return ec ? name : device.string();
}

}  // namespace frontend::ports
