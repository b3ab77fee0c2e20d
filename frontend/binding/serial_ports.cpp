#include "serial_ports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

namespace frontend {

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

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
        for (char c : digits.substr(0, 9)) number = number * 10 + static_cast<unsigned long>(c - '0');
        return std::make_tuple(s.substr(0, i), digits.empty() ? 0ul : 1ul, number, s);
    };
    return split(a) < split(b);
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::string& sys_root, const std::string& dev_root) {
    std::set<std::string> names;
    std::error_code ec;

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

    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(), NaturalLess);
    for (auto& name : sorted) name = (fs::path(dev_root) / name).string();
    return sorted;
}

}  // namespace frontend
