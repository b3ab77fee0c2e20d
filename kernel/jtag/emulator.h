// The JTAG emulator library binding: loading the library from the start directory,
// the adapter probe and the emulator's initialisation (JtagOpen), and its release.
// dl_JtagDlLd (jtag_start.cpp) drives the loader start through it.
#pragma once

#include <cstdint>

#include "trg_abi.h"

namespace borvane::jtag {

// Loads the emulator library unless it is loaded, binds its entry points, probes the
// adapter and initialises the emulator. True when the emulator is ready; the library
// then stays loaded. On false a message has been shown where one is due and the
// library is released, except that a library that could not be loaded was never held.
bool JtagOpen();

// TRG_call of the loaded library; only valid after JtagOpen returned true.
int32_t TrgCall(int32_t command, void* parameter);

// Unloads the emulator library if it is loaded (dl_Exit calls it). The next JtagOpen
// loads it afresh and looks its entry points up again.
void ReleaseEmulatorLibrary();

bool EmulatorLibraryLoaded();

}  // namespace borvane::jtag
