// The serial link's exported entry points, the same on every platform.
#include "borvane.h"
#include "link/serial_port.h"

extern "C" {

int dl_OpenComPort(const char* port, int baud) {
    return borvane::link::OpenComPort(port, baud);
}

int dl_CloseComPort(void) {
    return borvane::link::CloseComPort();
}

}  // extern "C"
