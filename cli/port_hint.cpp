/*
 * Builds one sentence of advice for a serial port that failed to open, from a PortDiagnosis. It
 * names the port as the user gave it, adds the device path in brackets when that differs, and then
 * gives a remedy for the diagnosed cause. kOther falls through to the diagnosis's own reason.
 */
#include "port_hint.h"

namespace cli {

std::string PortHint(const std::string& port, const frontend::PortDiagnosis& d) {
    // Given "COM1" with device "/dev/ttyS0", this yields "The port COM1 (/dev/ttyS0)".
    const std::string name =
        port == d.device ? "The port " + port : "The port " + port + " (" + d.device + ")";
    switch (d.cause) {
        case frontend::PortCause::kMissing:
            return name + " does not exist: list the ports present with 'borvane ports' and "
                          "choose one with --port (COM1..COM9 are /dev/ttyS0..8; give any "
                          "other port as its device path).";
        case frontend::PortCause::kPermission: {
            // An empty group name is replaced by dialout in the advice.
            const std::string group = d.group.empty() ? "dialout" : d.group;
            return name + " cannot be opened: permission denied. Its owner group is " + group +
                   ": add yourself to it (sudo usermod -aG " + group +
                   " $USER) and log in again.";
        }
        case frontend::PortCause::kBusy: {
            std::string who;
            // Holders are listed as "process 123 (prog), process 456". The program name is left
            // out when it is empty.
            for (const auto& [pid, program] : d.holders) {
                who += who.empty() ? "" : ", ";
                who += "process " + std::to_string(pid);
                if (!program.empty()) who += " (" + program + ")";
            }
            if (who.empty()) who = "another program";
            return name + " is in use by " + who + ": close it there and try again.";
        }
        case frontend::PortCause::kNotTerminal:
            return name + " is not a terminal, so no serial line: list the serial ports "
                          "with 'borvane ports' and choose one with --port.";
        case frontend::PortCause::kUsable:
            return name + " opens now: it may have been in use at the time; try again.";
        case frontend::PortCause::kOther:
            break;
    }
    // kOther reaches this line. The reason text is used when present, and "unknown reason"
    // otherwise.
    return name + " cannot be opened: " + (d.reason.empty() ? "unknown reason" : d.reason) + ".";
}

}  // namespace cli
