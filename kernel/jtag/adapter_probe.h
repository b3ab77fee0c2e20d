// A short direct check of the JTAG adapter before the emulator library takes it over:
// does the adapter answer, and is the target behind it powered and connected?
#pragma once

#include "jtag/port_access.h"

namespace borvane::jtag {

// The adapter's ports, 16 bits wide.
inline constexpr uint16_t kPortScanData = 0x242;
inline constexpr uint16_t kPortScanMode = 0x244;
inline constexpr uint16_t kPortScanCount = 0x246;
inline constexpr uint16_t kPortScanWidth = 0x248;
inline constexpr uint16_t kPortControl = 0x24A;
inline constexpr uint16_t kPortEnable = 0x254;
inline constexpr uint16_t kPortStatus = 0xA40;

// True when the adapter answers and the target is powered and connected. Leaves the
// adapter's scan register at 0.
bool AdapterProbe(PortAccess& ports);

}  // namespace borvane::jtag
