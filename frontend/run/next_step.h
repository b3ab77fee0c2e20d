// What to do next after a failure, one table for both front ends: by Status code, by the
// cause found at the port, and when the handset never answered. The borvane tool names
// its options (--device, --turbo, 'borvane ports'), the dialogs their controls (the
// flash device list, "Turbo DL", the port list); the advice is the same.
#pragma once

#include <string>

#include "serial_ports.h"

namespace frontend::run {

// Whose words a hint uses for the choices it names.
enum class HintWording { kCommandLine, kDialog };

// What a hint may need to know about the run that failed.
struct HintFacts {
    HintWording wording = HintWording::kCommandLine;
    std::string start_dir;  // the kernel's start directory
    std::string reason;     // the kernel's reason for the failure (dl_GetLastReason)
    int device = 0;         // the flash device index
    bool turbo = false;     // 460800 baud with the wake-up byte
    bool restore = false;   // the failing command writes a backup back into the handset
    std::string port_name;  // the port as views and logs show it (a label, or as given)
    std::string port_path;  // the port itself, as given (a symbolic link stays one)
};

// What to do next after a failing Status code, where that is clear; empty otherwise.
std::string NextStepHint(int status, const HintFacts& facts);

// What to check when the handset did not answer within the connect time-out.
std::string NoAnswerHint(const HintFacts& facts);

// The hint for port (as shown) after diagnosis: missing, no permission (the owning
// group), busy (the holders when known), not a terminal, or the system's reason.
std::string PortHint(const std::string& port, const ports::PortDiagnosis& diagnosis,
                     HintWording wording = HintWording::kCommandLine);

// A port as shown, with the device the kernel opens for path when that differs
// (ports::PortDevicePath): "COM1 (/dev/ttyS0)".
std::string PortText(const std::string& name, const std::string& path);

// How this platform names its serial ports, in a hint's words: the note after "choose
// one" for a port that does not exist.
std::string PortNamingNote(HintWording wording);

}  // namespace frontend::run
