// The JTAG emulator library binding: loading the library from the start directory,
// the adapter probe and the emulator's initialisation (JtagOpen), and its release.
// dl_JtagDlLd (jtag_start.cpp) drives the loader start through it.
#pragma once

#include <cstdint>

#include "trg_abi.h"

namespace borvane::jtag {

enum class JtagOpenResult {
    Ready,      // the emulator is ready; the library stays loaded
    NoLibrary,  // the library could not be loaded, or lacks TRG_init or TRG_call
    NotReady,   // the adapter does not answer, or the emulator's initialisation failed
};

// Loads the emulator library unless it is loaded, binds its entry points, probes the
// adapter and initialises the emulator. Unless Ready, a message has been shown where one
// is due and the library is released (one that could not be loaded was never held). The
// message for NoLibrary names the file and why it cannot be used: "Error loading
// libvexolin.so: <the system's reason>".
JtagOpenResult JtagOpen();

// TRG_call of the loaded library; only valid after JtagOpen returned true.
int32_t TrgCall(int32_t command, void* parameter);

// Unloads the emulator library if it is loaded (dl_Exit calls it). The next JtagOpen
// loads it afresh and looks its entry points up again.
void ReleaseEmulatorLibrary();

bool EmulatorLibraryLoaded();

}  // namespace borvane::jtag
