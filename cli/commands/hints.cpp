#include "hints.h"

#include "borvane.h"
#include "command_support.h"
#include "flash_devices.h"

namespace cli {

std::string PortHint(const std::string& port, const frontend::ports::PortDiagnosis& d) {
    const std::string name =
        port == d.device ? "The port " + port : "The port " + port + " (" + d.device + ")";
    switch (d.cause) {
        case frontend::ports::PortCause::kMissing:
            return name +
                   " does not exist: list the ports present with 'borvane ports' and "
                   "choose one with --port (COM1..COM9 are /dev/ttyS0..8; give any "
                   "other port as its device path).";
        case frontend::ports::PortCause::kPermission: {
            const std::string group = d.group.empty() ? "dialout" : d.group;
            return name + " cannot be opened: permission denied. Its owner group is " + group +
                   ": add yourself to it (sudo usermod -aG " + group + " $USER) and log in again.";
        }
        case frontend::ports::PortCause::kBusy: {
            std::string who;
            for (const auto& [pid, program] : d.holders) {
                who += who.empty() ? "" : ", ";
                who += "process " + std::to_string(pid);
                if (!program.empty()) who += " (" + program + ")";
            }
            if (who.empty()) who = "another program";
            return name + " is in use by " + who + ": close it there and try again.";
        }
        case frontend::ports::PortCause::kNotTerminal:
            return name +
                   " is not a terminal, so no serial line: list the serial ports "
                   "with 'borvane ports' and choose one with --port.";
        case frontend::ports::PortCause::kUsable:
            return name + " opens now: it may have been in use at the time; try again.";
        case frontend::ports::PortCause::kOther: break;
    }
    return name + " cannot be opened: " + (d.reason.empty() ? "unknown reason" : d.reason) + ".";
}

std::string PortText(const std::string& word) {
    const std::string name = PortName(word);
    const std::string device =
        frontend::ports::PortDevicePath(frontend::ports::KernelPortName(PortPath(word)));
    return device == name ? name : name + " (" + device + ")";
}

std::string NoAnswerHint(const Context& ctx) {
    const std::string port = PortText(ctx.port);
    return "Check that the handset is switched on (power it on after the run has started), "
           "that the cable sits firmly at both ends, and that " +
           port +
           " is the port the cable is on ('borvane ports' lists them). --connect-timeout 0 "
           "waits for ever.";
}

std::string HintFor(int status, const Context& ctx) {
    const std::string start = ctx.start_dir;
    const std::string& reason = ctx.outcome.reason;
    switch (status) {
        case BORVANE_MISSING_CONFIG:
            return "There is no config.ini in " + start +
                   ": run borvane in a start directory, or name one with -C DIR.";
        case BORVANE_BAD_FLASH_DEVICE_FILE:
            // The kernel's reason names the section and key of a file that is there but wrong.
            if (!reason.empty() && reason.find("not found") == std::string::npos) {
                return Format(
                    "The flash device INI file that %s/config.ini names for device %d "
                    "(key %s of [FLASH_DEVICE_EXTENDED_INI_FILE]) cannot be used as it "
                    "stands: correct what the error names, or choose another device with "
                    "--device.",
                    start.c_str(), ctx.options.device,
                    frontend::run::FlashDeviceKey(ctx.options.device).c_str());
            }
            return Format(
                "The flash device INI file that %s/config.ini names for device %d "
                "(key %s of [FLASH_DEVICE_EXTENDED_INI_FILE]) is missing.",
                start.c_str(), ctx.options.device,
                frontend::run::FlashDeviceKey(ctx.options.device).c_str());
        case BORVANE_MISSING_LOADER:
        case BORVANE_CONVERT_LOADER_FAILED:
            return "The loader file that config.ini names ([LOADER_MOT_FILE], r_INTEL.mot) is "
                   "missing or unreadable in " +
                   start + ".";
        case BORVANE_CONVERT_IMAGE_FAILED:
            if (reason.find(" line ") != std::string::npos) {
                return "The firmware file is damaged or cut short at the line the error "
                       "names: get a good copy of it and run again.";
            }
            return "Check that the firmware file exists and is an S-record file for this "
                   "handset's flash devices.";
        case BORVANE_OPEN_PORT_FAILED:
            return PortHint(PortName(ctx.port), frontend::ports::DiagnosePort(PortPath(ctx.port)));
        case BORVANE_GET_PORT_STATE_FAILED:
        case BORVANE_SET_PORT_STATE_FAILED:
        case BORVANE_SET_TIMEOUTS_FAILED:
        case BORVANE_SET_RTS_DTR_FAILED: {
            // Line settings are refused by whatever is no serial line at all.
            const frontend::ports::PortDiagnosis d =
                frontend::ports::DiagnosePort(PortPath(ctx.port));
            if (d.cause == frontend::ports::PortCause::kNotTerminal)
                return PortHint(PortName(ctx.port), d);
            return status == BORVANE_SET_PORT_STATE_FAILED
                       ? "The port refused the line settings: check that it "
                         "supports the baud rate (--turbo needs 460800)."
                       : std::string();
        }
        case BORVANE_BAD_FIRST_RESPONSE:
        case BORVANE_BAD_SECOND_RESPONSE:
        case BORVANE_BAD_THIRD_RESPONSE:
            return ctx.options.turbo
                       ? "The handset's boot ROM did not answer as expected: check the cable and "
                         "that the handset is switched off before the run (with --turbo it is "
                         "woken by the wake-up byte)."
                       : "The handset's boot ROM did not answer as expected: check the cable, "
                         "then power the handset on after starting the run.";
        case BORVANE_SECTOR_RESPONSE_TIMEOUT:
        case BORVANE_SECTOR_RESPONSE_WRONG:
        case BORVANE_SMALL_BLOCK_TIMEOUT:
        case BORVANE_SMALL_BLOCK_WRONG:
        case BORVANE_BAUD_NOT_CONFIRMED:
        case BORVANE_READ_FAILED:
            return "The handset stopped answering properly: check the cable and run the "
                   "command again.";
        case BORVANE_JTAG_START_FAILED:
            if (reason.rfind("Error loading", 0) == 0) {
                return "The emulator library libvexolin.so cannot be loaded (the error says "
                       "why): put the emulator's libvexolin.so in " +
                       start +
                       " (or where the system finds libraries), or flash over the serial "
                       "line without --jtag.";
            }
            return "The JTAG start failed: check the emulator library libvexolin.so and "
                   "board.pol in " +
                   start + ", and the emulator's connection.";
        case BORVANE_BACKUP_OPEN_FAILED:
        case BORVANE_BACKUP_WRITE_FAILED:
            if (ctx.options.row->run == RunRestore) {
                return "The kernel opens the backup file for reading and writing: check that it "
                       "exists and that you may write it.";
            }
            return "Check that the folder exists and that you may write there, and that the "
                   "disk has room for the whole flash.";
        default: return {};
    }
}

}  // namespace cli
