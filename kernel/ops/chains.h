// The steps the exported chains share: the release on a failing step, the loader start
// by either route, and forcing a range into the plan.
#pragma once

#include <cstdint>

// The release every exported chain performs when one of its steps fails.
namespace borvane::ops {

// Releases the kernel (dl_Exit), then logs "-- error code in <step>: <code>\r\n" and
// returns code unchanged, so a chain can write `return FailStep(rc, "dl_Init()");`.
// step is the name as the log line shows it, with or without "()".
int FailStep(int code, const char* step);

// The link set-up steps that several exported chains share. Each runs its steps in order
// and, at the first failing one, releases the kernel, logs the step and returns its code.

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

// Forcing an address range into the erase and programming plan.

// Marks for programming every block that covers [address, address + length), whatever
// its mark was (skipped blocks included). Walks from the block that holds address in
// the device that holds it; a block of size 0 (the end of the map) ends the walk.
void ForceRegionIntoPlan(uint32_t address, uint32_t length);

}  // namespace borvane::ops
