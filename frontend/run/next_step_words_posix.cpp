// How a hint names this platform's serial ports: COMn stands for a /dev/ttyS device, and
// any other port is given by its device path.
#include "next_step.h"

namespace frontend::run {

std::string PortNamingNote(HintWording wording) {
    return wording == HintWording::kDialog
               ? "COM1..COM9 are /dev/ttyS0..8; type any other port's device path into the "
                 "list's field"
               : "COM1..COM9 are /dev/ttyS0..8; give any other port as its device path";
}

}  // namespace frontend::run
