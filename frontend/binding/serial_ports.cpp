/*
 * Finds and checks serial ports on Linux. ListSerialPorts merges tty class entries that have a
 * device behind them with USB and ACM nodes found by name, then sorts them naturally. DiagnosePort
 * maps a name, including a COM name, to a device path with PortDevicePath. It then tries stat, a
 * non-blocking open, an exclusive flock and tcgetattr in turn: the first step that fails picks the
 * cause, and a busy port also lists the other processes holding it.
 */
#include "serial_ports.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

namespace frontend {

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The legacy UART driver registers its ports whether or not a chip answers; those
// without hardware report port type 0 ("unknown").
bool UartHasHardware(const fs::path& sys_entry) {
    std::ifstream type(sys_entry / "type");
    int value = -1;
    if (!(type >> value)) return true;  // no type attribute: trust the device link
    return value != 0;
}

// "ttyS10" sorts after "ttyS2": compare the text before the trailing number, then the number.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
        const std::string digits = s.substr(i);
        unsigned long number = 0;
        // Only the first nine digits count, which keeps the number within an unsigned long.
        for (char c : digits.substr(0, 9))
            number = number * 10 + static_cast<unsigned long>(c - '0');
        // Fields compare in order. A name with no number sorts before a numbered one with the same
        // text, so "ttyS" precedes "ttyS0", and the whole name breaks ties such as "ttyS02"
        // against "ttyS2".
        return std::make_tuple(s.substr(0, i), digits.empty() ? 0ul : 1ul, number, s);
    };
    return split(a) < split(b);
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::string& sys_root, const std::string& dev_root) {
    std::set<std::string> names;
    std::error_code ec;

    // An error ends a scan quietly: a missing sys_root leaves only the hot-plug scan below.
    for (fs::directory_iterator it(sys_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code link_ec;
        if (!fs::exists(it->path() / "device", link_ec)) continue;  // virtual terminals, ptys
        if (StartsWith(name, "ttyS") && !UartHasHardware(it->path())) continue;
        if (fs::exists(fs::path(dev_root) / name, link_ec)) names.insert(name);
    }

    // Hot-plugged adapters, also where the tty class cannot be read.
    for (fs::directory_iterator it(dev_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM")) names.insert(name);
    }

    // The set has already merged names found by both scans, but its order is plain text order,
    // hence the natural sort.
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(), NaturalLess);
    for (auto& name : sorted) name = (fs::path(dev_root) / name).string();
    return sorted;
}

std::string PortDevicePath(const std::string& name) {
    // The kernel reads at most 15 characters of the name.
    const std::string n = name.substr(0, 15);
    std::string digits;
    if (n.rfind("\\\\.\\COM", 0) == 0) {
        digits = n.substr(7);
    } else if (n.size() == 4 && n.rfind("COM", 0) == 0 && n[3] >= '1' && n[3] <= '9') {
        digits = n.substr(3);
    }
    // At most nine digits keeps stol within range; a number of 0 is not mapped, and the name is
    // returned as it is.
    if (!digits.empty() && digits.size() <= 9 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long number = std::stol(digits);
        if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
    }
    return n;
}

namespace {

// Processes other than this one with the device open, from their descriptor links.
std::vector<std::pair<pid_t, std::string>> Holders(const std::string& device,
                                                   const std::string& proc_root) {
    std::vector<std::pair<pid_t, std::string>> holders;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(device, ec);
    for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only numeric entries are processes; this process is skipped so that the check never
        // reports itself.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        std::error_code fd_ec;
        for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
             fd.increment(fd_ec)) {
            std::error_code link_ec;
            const fs::path link = fs::read_symlink(fd->path(), link_ec);
            // The target was made canonical so that a port named through a symlink still matches
            // the resolved path a descriptor link shows.
            if (link_ec || link != target) continue;
            std::string comm;
            std::ifstream(it->path() / "comm") >> comm;
            holders.emplace_back(pid, comm);
            break;
        }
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
    // An empty path or a failed stat ends the check before any open; a missing node or folder
    // counts as missing, and any other stat error as other.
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
            // The node's group is recorded so that the group granting access can be named.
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
    // The lock fails when another process holds a lock on the port, which counts as busy, just
    // like EBUSY.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        d.reason = std::strerror(errno);
        d.cause = PortCause::kBusy;
        close(fd);
        d.holders = Holders(d.device, proc_root);
        return d;
    }
    termios line{};
    // A node that opens and locks but has no terminal settings, such as a FIFO, is not a terminal.
    d.cause = tcgetattr(fd, &line) == 0 ? PortCause::kUsable : PortCause::kNotTerminal;
    flock(fd, LOCK_UN);
    close(fd);
    return d;
}

}  // namespace frontend
