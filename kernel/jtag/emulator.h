// The JTAG emulator library binding: dl_JtagDlLd and the release of the library.
#pragma once

namespace borvane::jtag {

// Unloads the emulator library if it is loaded (dl_Exit calls it).
void ReleaseEmulatorLibrary();

}  // namespace borvane::jtag
