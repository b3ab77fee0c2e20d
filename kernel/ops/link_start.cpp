/*
 * Shared link set-up chains. OpenPort stores the wake-up flag and opens the port.
 * OpenPortAndBootRs232 adds the boot-ROM loader transfer. InitAndStartLoader initialises and
 * converts the loader, then takes either the RS-232 chain or opens the port itself and starts over
 * JTAG. Any failing step goes through FailStep, which releases the kernel before returning.
 */
#include "ops/link_start.h"

#include "borvane.h"
#include "host/host.h"
#include "ops/teardown.h"
#include "state/kernel_state.h"

namespace borvane::ops {
namespace {

int OpenPort(const char* port, int baud, int wakeup) {
    Kernel().WakeUp = wakeup;
    // A null port is passed on as an empty name, so the open fails there with its own code.
    const int rc = dl_OpenComPort(port != nullptr ? port : "", baud);
    return rc != 0 ? FailStep(rc, "dl_OpenComPort()") : 0;
}

}  // namespace

int OpenPortAndBootRs232(const char* port, int baud, int wakeup) {
    int rc = OpenPort(port, baud, wakeup);
    if (rc != 0) return rc;
    rc = dl_Rs232DlLd();
    if (rc != 0) return FailStep(rc, "dl_Rs232DlLd()");
    return 0;
}

int InitAndStartLoader(const char* port, int baud, int wakeup, int flash_device_index,
                       LoaderStart how) {
    int rc = dl_InitExtended(flash_device_index);
    if (rc != 0) return FailStep(rc, "dl_Init()");
    rc = dl_ConvertLd();
    if (rc != 0) return FailStep(rc, "dl_ConvertLd()");
    // The RS-232 start opens the port inside OpenPortAndBootRs232, so nothing below runs for it.
    if (how == LoaderStart::Rs232) return OpenPortAndBootRs232(port, baud, wakeup);

    rc = OpenPort(port, baud, wakeup);
    if (rc != 0) return rc;
    rc = dl_JtagDlLd();
    if (rc != 0) return FailStep(rc, "dl_JtagDlLd()");
    // A stop request ends the wait early; the next loader command then fails promptly.
    host::SleepMs(kJtagLoaderSettleMs);
    return 0;
}

}  // namespace borvane::ops
