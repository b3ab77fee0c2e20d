/*
 * The Linux side of serial ports by name. PortDevicePath maps COM names to ttyS nodes, and
 * PortPresent and FoundPorts read the tty class under sys_tty and the nodes under dev. PortChoices
 * joins the nine fixed COM entries with the ports found, and PortHolders scans the numbered
 * process folders under proc for a descriptor on the device. Every path comes from Roots, and no
 * state is kept between calls.
 */
#include "serial_devices.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

namespace borvane::serial_devices {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPortFieldChars = 15;
constexpr int kComNames = 9;  // COM1..COM9 are the fixed entries of a port list

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "ttyS10" sorts after "ttyS2": compare the text before the trailing number, then the number.
bool NaturalLess(const std::string& a, const std::string& b) {
    // The key is (text before the trailing digits, whether there are digits, the value of at most
    // their first 9 digits, the whole name). For example, "ttyS2" gives ("ttyS",1,2) and "ttyS10"
    // gives ("ttyS",1,10), so 2 sorts first. A name without digits sorts before the numbered names
    // of its stem, and the whole name breaks ties.
    const auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
        const std::string digits = s.substr(i);
        unsigned long number = 0;
        for (char c : digits.substr(0, 9))
            number = number * 10 + static_cast<unsigned long>(c - '0');
        return std::make_tuple(s.substr(0, i), digits.empty() ? 0ul : 1ul, number, s);
    };
    return split(a) < split(b);
}

// The node of a /dev path under the roots' device folder.
std::string NodePath(const std::string& device, const Roots& roots) {
    // substr(4) keeps the slash, so "/dev/ttyS0" becomes roots.dev + "/ttyS0"; any other path is
    // returned untouched.
    if (StartsWith(device, "/dev/")) return roots.dev + device.substr(4);
    return device;
}

// The legacy UART driver registers its ports whether or not a chip answers; those
// without hardware report port type 0 ("unknown").
bool UartHasHardware(const std::string& name, const Roots& roots) {
    std::ifstream type(fs::path(roots.sys_tty) / name / "type");
    int value = -1;
    if (!(type >> value)) return true;  // no type attribute: trust the device node
    return value != 0;
}

// Device name ("ttyUSB0") to its stable name under serial/by-id.
std::map<std::string, std::string> ByIdNames(const Roots& roots) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    const fs::path folder = fs::path(roots.dev) / "serial" / "by-id";
    // An unreadable or missing by-id folder stops the loop at once and gives an empty map.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        if (link_ec) continue;
        // Keyed by the link target's last component, so a relative target such as "../../ttyUSB0"
        // still keys as "ttyUSB0". When several links lead to one device, emplace keeps the first
        // one seen.
        names.emplace(target.filename().string(), it->path().filename().string());
    }
    return names;
}

std::string ByIdOf(const std::map<std::string, std::string>& names, const std::string& device) {
    const auto found = names.find(fs::path(device).filename().string());
    return found == names.end() ? std::string() : found->second;
}

}  // namespace

std::string PortDevicePath(std::string_view name) {
    const std::string_view n = name.substr(0, std::min(name.size(), kPortFieldChars));
    std::string_view digits;
    // The literal is the 7 characters \\.\COM, so "\\.\COM12" leaves the digits "12", which map to
    // /dev/ttyS11.
    if (StartsWith(n, "\\\\.\\COM")) {
        digits = n.substr(7);
    } else if (n.size() == 4 && StartsWith(n, "COM") && n[3] >= '1' && n[3] <= '9') {
        digits = n.substr(3);
    }
    if (AllDigits(digits)) {
        // At most 8 digits fit the field after the prefix: no overflow.
        const long number = std::stol(std::string(digits));
        // A number of 0 (as in "\\.\COM0") maps to nothing, and the name is returned as it stands.
        if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
    }
    // The name as cut to kPortFieldChars, not as given.
    return std::string(n);
}

bool PortPresent(const std::string& device, const Roots& roots) {
    std::error_code ec;
    if (device.empty() || !fs::exists(NodePath(device, roots), ec)) return false;
    const std::string name = fs::path(device).filename().string();
    // Only built-in UART names get the hardware test; any other existing node counts as present.
    return !StartsWith(name, "ttyS") || UartHasHardware(name, roots);
}

std::vector<PortEntry> FoundPorts(const Roots& roots) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(roots.sys_tty, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code link_ec;
        // Entries with no device link are skipped.
        if (!fs::exists(it->path() / "device", link_ec)) continue;  // virtual terminals, ptys
        if (StartsWith(name, "ttyS") && !UartHasHardware(name, roots)) continue;
        // A tty class entry is listed only when its node also exists under dev.
        if (fs::exists(fs::path(roots.dev) / name, link_ec)) names.insert(name);
    }
    // Hot-plugged adapters, also where the tty class cannot be read.
    for (fs::directory_iterator it(roots.dev, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The set drops names the first scan already added.
        if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM")) names.insert(name);
    }

    std::vector<std::string> sorted(names.begin(), names.end());
    // The set orders names as plain text, so they are sorted again in natural order.
    std::sort(sorted.begin(), sorted.end(), NaturalLess);
    const auto by_id = ByIdNames(roots);
    std::vector<PortEntry> ports;
    for (const std::string& name : sorted) {
        PortEntry entry;
        entry.device = (fs::path(roots.dev) / name).string();
        entry.name = entry.device;
        entry.by_id = ByIdOf(by_id, name);
        entry.present = true;
        ports.push_back(std::move(entry));
    }
    return ports;
}

std::vector<PortEntry> PortChoices(const Roots& roots) {
    std::vector<PortEntry> choices;
    std::set<std::string> named;
    const auto by_id = ByIdNames(roots);
    for (int n = 1; n <= kComNames; ++n) {
        PortEntry entry;
        entry.name = "COM" + std::to_string(n);
        entry.device = PortDevicePath(entry.name);
        entry.present = PortPresent(entry.device, roots);
        entry.by_id = ByIdOf(by_id, entry.device);
        // Records ttyS0..ttyS8 so that a found port those entries already open is not listed
        // twice.
        named.insert(fs::path(entry.device).filename().string());
        choices.push_back(std::move(entry));
    }
    for (PortEntry& found : FoundPorts(roots)) {
        if (named.count(fs::path(found.device).filename().string()) == 0)
            choices.push_back(std::move(found));
    }
    return choices;
}

namespace {

// True when process pid has a descriptor open on the character device rdev.
bool HoldsDevice(const std::string& proc, const char* pid, dev_t rdev) {
    const std::string fd_dir = proc + "/" + pid + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) return false;  // gone, or another user's process
    bool holds = false;
    while (const dirent* e = readdir(fds)) {
        // Skips "." and "..".
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        // Flag 0 follows the fd symlink, so the stat is of the open file itself; only a character
        // device with the same rdev counts.
        if (fstatat(dirfd(fds), e->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == rdev) {
            holds = true;
            break;
        }
    }
    closedir(fds);
    return holds;
}

std::string CommandOf(const std::string& proc, const char* pid) {
    std::string name;
    const std::string path = proc + "/" + pid + "/comm";
    if (FILE* f = std::fopen(path.c_str(), "re")) {
        char text[64] = {};
        // fgets keeps at most 63 characters of the name.
        if (std::fgets(text, sizeof text, f) != nullptr) name = text;
        std::fclose(f);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

}  // namespace

std::vector<PortHolder> PortHolders(const std::string& path, const Roots& roots) {
    struct stat device {};
    // A path that cannot be stat'ed or is not a character device gives no holders.
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return {};
    DIR* proc = opendir(roots.proc.c_str());
    if (proc == nullptr) return {};
    const long self = static_cast<long>(getpid());
    std::vector<PortHolder> holders;
    while (const dirent* e = readdir(proc)) {
        // Process folders are positive decimal numbers; names such as "self" are skipped.
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || !AllDigits(e->d_name)) continue;
        if (!HoldsDevice(roots.proc, e->d_name, device.st_rdev)) continue;
        PortHolder holder;
        holder.pid = std::strtol(e->d_name, nullptr, 10);
        holder.command = CommandOf(roots.proc, e->d_name);
        holder.self = holder.pid == self;
        holders.push_back(std::move(holder));
    }
    closedir(proc);
    // Puts this process last, keeping the scan order within each group.
    std::stable_partition(holders.begin(), holders.end(),
                          [](const PortHolder& h) { return !h.self; });
    return holders;
}

}  // namespace borvane::serial_devices
