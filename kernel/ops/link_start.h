// The link set-up steps that several exported chains share. Each runs its steps in order
// and, at the first failing one, releases the kernel, logs the step and returns its code.
#pragma once

#include <cstdint>

namespace borvane::ops {

// Time the loader is given after a JTAG start before the first command reaches it.
inline constexpr uint32_t kJtagLoaderSettleMs = 1000;

// Stores the wake-up flag, opens the port at baud and meets the boot ROM, which receives
// the loader. port is the kernel's own copy or, for dl_flexDM, the caller's pointer.
int OpenPortAndBootRs232(const char* port, int baud, int wakeup);

enum class LoaderStart { Rs232, Jtag };

// Initialises by flash device index, converts the loader, then opens the port and starts
// the loader over the boot ROM or the JTAG emulator. After a JTAG start the loader is
// given 1000 ms before the call returns 0.
int InitAndStartLoader(const char* port, int baud, int wakeup, int flash_device_index,
                       LoaderStart how);

}  // namespace borvane::ops
