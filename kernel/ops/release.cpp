// dl_Exit: the release that every failing chain and every front end's stop runs.
#include "borvane.h"
#include "jtag/emulator.h"
#include "link/loader_session.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"

extern "C" int dl_Exit(void) {
    // Buffers first, then the port and the emulator library, then the record itself.
    borvane::link::CloseComPort();
    borvane::jtag::ReleaseEmulatorLibrary();
    borvane::ClearKernelConfig();
    borvane::link::ForgetStampRecords();
    return 0;
}
