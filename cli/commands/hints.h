// What to do next after a failure, for the person at the terminal: by Status code, by
// the cause found at the port, and when the handset never answered.
#pragma once

#include <string>

#include "commands.h"
#include "serial_ports.h"

namespace cli {

// What to do next after a failing Status code, where that is clear; empty otherwise.
std::string HintFor(int status, const Context& ctx);

// What to check when the handset did not answer within the connect time-out.
std::string NoAnswerHint(const Context& ctx);

// The hint for port (as given) after diagnosis: missing, no permission (the owning
// group), busy (the holders when known), not a terminal, or the system's reason.
std::string PortHint(const std::string& port, const frontend::ports::PortDiagnosis& diagnosis);

// A port as the person gave it, with the device the kernel opens for it when that
// differs (frontend::ports::PortDevicePath): "COM1 (/dev/ttyS0)".
std::string PortText(const std::string& port);

}  // namespace cli
