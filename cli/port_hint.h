// What to check when the port cannot be opened or set up, by the cause found.
#pragma once

#include <string>

#include "serial_ports.h"

namespace cli {

// The hint for port (as given) after diagnosis: missing, no permission (the owning
// group), busy (the holders when known), not a terminal, or the system's reason.
std::string PortHint(const std::string& port, const frontend::PortDiagnosis& diagnosis);

}  // namespace cli
