/*
 * Builds the advice text shown after a failure, with an empty string where there is none.
 * NextStepHint maps a Status code to advice and, for port failures, diagnoses the port afresh and
 * hands the result to PortHint. PortText labels a port with the device it opens, and NoAnswerHint
 * covers a handset that never answered. Where the advice names a choice, HintFacts.wording picks
 * the command-line option or the dialog control.
 */
#include "next_step.h"

#include "borvane.h"
#include "flash_devices.h"
#include "trg_abi.h"

namespace frontend::run {

namespace {

bool Dialog(const HintFacts& f) {
    return f.wording == HintWording::kDialog;
}

}  // namespace

std::string PortHint(const std::string& port, const ports::PortDiagnosis& d, HintWording wording) {
    const bool dialog = wording == HintWording::kDialog;
    // Both names appear only when they differ: port "COM1" with device "/dev/ttyS0" gives "The
    // port COM1 (/dev/ttyS0)".
    const std::string name =
        port == d.device ? "The port " + port : "The port " + port + " (" + d.device + ")";
    switch (d.cause) {
        case ports::PortCause::kMissing:
            return name + " does not exist: " +
                   (dialog ? "choose a port the port list shows as present"
                           : "list the ports present with 'borvane ports' and choose one with "
                             "--port") +
                   " (" + PortNamingNote(wording) + ").";
        case ports::PortCause::kPermission: {
            // When the diagnosis knows no owner group, the text names dialout.
            const std::string group = d.group.empty() ? "dialout" : d.group;
            return name + " cannot be opened: permission denied. Its owner group is " + group +
                   ": add yourself to it (sudo usermod -aG " + group + " $USER) and log in again.";
        }
        case ports::PortCause::kBusy: {
            std::string who;
            // Holders are joined as "process 12 (prog), process 40". A holder without a program
            // name shows only its pid, and an empty list reads "another program".
            for (const auto& [pid, program] : d.holders) {
                who += who.empty() ? "" : ", ";
                who += "process " + std::to_string(pid);
                if (!program.empty()) who += " (" + program + ")";
            }
            if (who.empty()) who = "another program";
            return name + " is in use by " + who + ": close it there and try again.";
        }
        case ports::PortCause::kNotTerminal:
            return name + " is not a terminal, so no serial line: " +
                   (dialog ? "choose a serial port from the port list."
                           : "list the serial ports with 'borvane ports' and choose one with "
                             "--port.");
        case ports::PortCause::kUsable:
            return name + " opens now: it may have been in use at the time; try again.";
        // kOther breaks out to the final return, which quotes the system's reason or says "unknown
        // reason".
        case ports::PortCause::kOther: break;
    }
    return name + " cannot be opened: " + (d.reason.empty() ? "unknown reason" : d.reason) + ".";
}

std::string PortText(const std::string& name, const std::string& path) {
    // The path goes through ports::KernelPortName and ports::PortDevicePath. The result is added
    // in parentheses only when it differs from the shown name.
    const std::string device = ports::PortDevicePath(ports::KernelPortName(path));
    return device == name ? name : name + " (" + device + ")";
}

std::string NoAnswerHint(const HintFacts& f) {
    // The last sentence names whatever waits for ever in the chosen wording: the dialog's wait
    // setting or --connect-timeout 0.
    const std::string port = PortText(f.port_name, f.port_path);
    return "Check that the handset is switched on (power it on after the run has started), "
           "that the cable sits firmly at both ends, and that " +
           port +
           (Dialog(f) ? " is the port the cable is on (the port list shows the ports present). "
                        "\"Wait for handset: for ever\" waits as long as it takes."
                      : " is the port the cable is on ('borvane ports' lists them). "
                        "--connect-timeout 0 waits for ever.");
}

std::string NextStepHint(int status, const HintFacts& f) {
    const std::string& start = f.start_dir;
    const std::string& reason = f.reason;
    const bool dialog = Dialog(f);
    switch (status) {
        case BORVANE_MISSING_CONFIG:
            return "There is no config.ini in " + start +
                   (dialog ? ": start Kestrin in the start directory (the folder with config.ini "
                             "and the flash device files)."
                           : ": run borvane in a start directory, or name one with -C DIR.");
        case BORVANE_BAD_FLASH_DEVICE_FILE: {
            const std::string file = "The flash device INI file that " + start +
                                     "/config.ini names for device " + std::to_string(f.device) +
                                     " (key " + FlashDeviceKey(f.device) +
                                     " of [FLASH_DEVICE_EXTENDED_INI_FILE])";
            // The kernel's reason names the section and key of a file that is there but wrong.
            if (!reason.empty() && reason.find("not found") == std::string::npos) {
                return file + " cannot be used as it stands: correct what the error names, or " +
                       (dialog ? "choose another flash device."
                               : "choose another device with "
                                 "--device.");
            }
            // Reached with an empty reason or with one that contains "not found".
            return file + " is missing.";
        }
        case BORVANE_MISSING_LOADER:
        case BORVANE_CONVERT_LOADER_FAILED:
            return "The loader file that config.ini names ([LOADER_MOT_FILE], r_INTEL.mot) is "
                   "missing or unreadable in " +
                   start + ".";
        case BORVANE_CONVERT_IMAGE_FAILED:
            // A reason that names a line points to a damaged file; any other reason gets the
            // general check.
            if (reason.find(" line ") != std::string::npos) {
                return "The firmware file is damaged or cut short at the line the error "
                       "names: get a good copy of it and run again.";
            }
            return "Check that the firmware file exists and is an S-record file for this "
                   "handset's flash devices.";
        case BORVANE_OPEN_PORT_FAILED:
            // The port is diagnosed again now, from its path as given rather than from its shown
            // name.
            return PortHint(f.port_name, ports::DiagnosePort(f.port_path), f.wording);
        case BORVANE_GET_PORT_STATE_FAILED:
        case BORVANE_SET_PORT_STATE_FAILED:
        case BORVANE_SET_TIMEOUTS_FAILED:
        case BORVANE_SET_RTS_DTR_FAILED: {
            // Line settings are refused by whatever is no serial line at all.
            const ports::PortDiagnosis d = ports::DiagnosePort(f.port_path);
            if (d.cause == ports::PortCause::kNotTerminal)
                return PortHint(f.port_name, d, f.wording);
            // Of the four line-setting failures, only a refused port state gets advice of its own.
            // The others give none unless the port turned out to be no terminal.
            if (status != BORVANE_SET_PORT_STATE_FAILED) return {};
            return std::string(
                       "The port refused the line settings: check that it supports the "
                       "baud rate (") +
                   (dialog ? "Turbo DL" : "--turbo") + " needs 460800).";
        }
        case BORVANE_BAD_FIRST_RESPONSE:
        case BORVANE_BAD_SECOND_RESPONSE:
        case BORVANE_BAD_THIRD_RESPONSE:
            // A turbo run wakes the boot ROM with a byte, so the handset should be off beforehand;
            // a plain run asks for power-on after the start.
            return f.turbo ? std::string(
                                 "The handset's boot ROM did not answer as expected: check "
                                 "the cable and that the handset is switched off before the "
                                 "run (with ") +
                                 (dialog ? "Turbo DL" : "--turbo") +
                                 " it is woken by the wake-up byte)."
                           : "The handset's boot ROM did not answer as expected: check the cable, "
                             "then power the handset on after starting the run.";
        case BORVANE_SECTOR_RESPONSE_TIMEOUT:
        case BORVANE_SECTOR_RESPONSE_WRONG:
        case BORVANE_SMALL_BLOCK_TIMEOUT:
        case BORVANE_SMALL_BLOCK_WRONG:
        case BORVANE_BAUD_NOT_CONFIRMED:
        case BORVANE_READ_FAILED:
            return dialog ? "The handset stopped answering properly: check the cable, switch the "
                            "handset off and on, and start the run again."
                          : "The handset stopped answering properly: check the cable and run the "
                            "command again.";
        case BORVANE_JTAG_START_FAILED:
            // rfind at position 0 tests whether the reason begins with "Error loading".
            // TRG_LIBRARY_FILE is a string literal joined to the text around it at compile time.
            if (reason.rfind("Error loading", 0) == 0) {
                return "The emulator library " TRG_LIBRARY_FILE
                       " cannot be loaded (the error says why): put the "
                       "emulator's " TRG_LIBRARY_FILE " in " +
                       start + " (or where the system finds libraries), or flash over the " +
                       (dialog ? "Rs232 interface." : "serial line without --jtag.");
            }
            return "The JTAG start failed: check the emulator library " TRG_LIBRARY_FILE
                   " and " TRG_BOARD_FILE " in " +
                   start + ", and the emulator's connection.";
        case BORVANE_BACKUP_OPEN_FAILED:
        case BORVANE_BACKUP_WRITE_FAILED:
            // A restore opens the backup for reading as well, so its advice is about the file
            // itself rather than the folder and disk room.
            if (f.restore) {
                return "The kernel opens the backup file for reading and writing: check that it "
                       "exists and that you may write it.";
            }
            return "Check that the folder exists and that you may write there, and that the "
                   "disk has room for the whole flash.";
        // Status codes not listed here get no advice.
        default: return {};
    }
}

}  // namespace frontend::run
