// What stands in the way of a port that cannot be opened, found the way the kernel's
// serial link opens it on Linux.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial_ports.h"

namespace frontend::ports {

namespace sd = borvane::serial_devices;

namespace {

// Processes other than this one with the device open.
std::vector<std::pair<pid_t, std::string>> Holders(const std::string& device,
                                                   const std::string& proc_root) {
    SerialRoots roots;
    roots.proc = proc_root;
    std::vector<std::pair<pid_t, std::string>> holders;
    for (const sd::PortHolder& h : sd::PortHolders(device, roots)) {
        if (!h.self) holders.emplace_back(static_cast<pid_t>(h.pid), h.command);
    }
    return holders;
}

std::string GroupName(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

}  // namespace

PortDiagnosis DiagnosePort(const std::string& name, const std::string& proc_root) {
    PortDiagnosis d;
    d.device = PortDevicePath(name);
    struct stat st {};
    if (d.device.empty() || stat(d.device.c_str(), &st) != 0) {
        d.cause = d.device.empty() || errno == ENOENT || errno == ENOTDIR ? PortCause::kMissing
                                                                          : PortCause::kOther;
        d.reason = d.device.empty() ? "no port named" : std::strerror(errno);
        return d;
    }
    // Non-blocking, so that neither a modem line nor a FIFO can hold the check up.
    const int fd = open(d.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        d.reason = std::strerror(error);
        if (error == EACCES || error == EPERM) {
            d.cause = PortCause::kPermission;
            d.group = GroupName(st.st_gid);
        } else if (error == EBUSY) {
            d.cause = PortCause::kBusy;
            d.holders = Holders(d.device, proc_root);
        } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
            d.cause = PortCause::kMissing;
        } else if (error == EISDIR) {
            d.cause = PortCause::kNotTerminal;
        } else {
            d.cause = PortCause::kOther;
        }
        return d;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        d.reason = std::strerror(errno);
        d.cause = PortCause::kBusy;
        close(fd);
        d.holders = Holders(d.device, proc_root);
        return d;
    }
    termios line{};
    d.cause = tcgetattr(fd, &line) == 0 ? PortCause::kUsable : PortCause::kNotTerminal;
    flock(fd, LOCK_UN);
    close(fd);
    return d;
}

}  // namespace frontend::ports
