// How a hint names this platform's serial ports: as Windows names them, COM1, COM2, ...,
// the names Device Manager shows.
#include "next_step.h"

namespace frontend::run {

std::string PortNamingNote(HintWording wording) {
    return wording == HintWording::kDialog
               ? "Windows names them COM1, COM2, ...: Device Manager shows them under Ports "
                 "(COM & LPT); a name can be typed into the list's field"
               : "Windows names them COM1, COM2, ...: 'borvane ports' and Device Manager's Ports "
                 "(COM & LPT) show them";
}

}  // namespace frontend::run
