#include "jtag/adapter_probe.h"

namespace borvane::jtag {
namespace {

// Status bit 0 set: no adapter (an empty bus reads all ones) or no target power.
constexpr uint16_t kStatusNotReady = 0x0001;
// Control bit 2 clocks the adapter's target interface; a low-high pulse latches it.
constexpr uint16_t kControlClock = 0x0004;

uint16_t PulseClock(PortAccess& ports, uint16_t control) {
    ports.Out16(kPortControl, static_cast<uint16_t>(control & ~kControlClock));
    const uint16_t low = ports.In16(kPortControl);
    ports.Out16(kPortControl, static_cast<uint16_t>(low | kControlClock));
    return low;
}

}  // namespace

bool AdapterProbe(PortAccess& ports) {
    ports.Out16(kPortStatus, 0x0100);
    ports.Out16(kPortStatus, 0x0000);
    ports.Out16(kPortEnable, 0x7001);
    ports.Out16(kPortControl, 0x0C0C);

    const uint16_t status = ports.In16(kPortStatus);
    uint16_t control = ports.In16(kPortControl);
    if ((status & kStatusNotReady) == 0) {
        PulseClock(ports, control);
        control = ports.In16(kPortControl);
    }
    PulseClock(ports, control);

    if ((ports.In16(kPortStatus) & kStatusNotReady) != 0) return false;

    // A scan register that keeps what was written proves the adapter's data path.
    ports.Out16(kPortScanMode, 1);
    ports.Out16(kPortScanWidth, 0x80);
    ports.Out16(kPortScanCount, 0x10);
    ports.Out16(kPortScanData, 5);
    if (ports.In16(kPortScanData) != 5) return false;

    ports.In16(kPortStatus);
    ports.Out16(kPortScanData, 0);
    return true;
}

}  // namespace borvane::jtag
