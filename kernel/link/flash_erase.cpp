// Erasing the blocks of the block plan, one 'e' frame and one 'R' reply each.
#include <array>
#include <cstdio>
#include <string>

#include "borvane.h"
#include "host/host.h"
#include "link/loader_commands.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"

namespace borvane::link {
namespace {

// Sends a 6-byte frame: 'e', the block's start address little-endian, then the flash type letter.
// It then waits for one reply byte. 'R' means erased and adds one progress step; anything else, or
// no byte at all, ends with a report. index is used only in the messages.
int EraseBlock(uint32_t index, uint32_t address, uint8_t flash_type) {
    std::array<uint8_t, 6> frame{};
    uint8_t* p = frame.data();
    PutByte(p, 'e');
    PutU32(p, address);
    PutByte(p, flash_type);
    ComPortWrite(frame.data(), frame.size());

    uint8_t reply = 0;
    char text[96];
    if (ComPortRead(&reply, 1) != 1) {
        std::snprintf(text, sizeof text, "-- erase target flash block[%d] time-out.",
                      static_cast<int>(index));
        const std::string line = std::string(text) + "\r\n";
        host::ReportFailure(line.c_str(), text, "Erase flash block time-out");
        return BORVANE_SMALL_BLOCK_TIMEOUT;
    }
    if (reply != 'R') {
        std::snprintf(text, sizeof text, "-- erase target flash block[%d] error status: %d\r\n",
                      static_cast<int>(index), static_cast<int>(static_cast<int8_t>(reply)));
        host::ReportFailure(text, text, "Erase flash block error");
        return BORVANE_SMALL_BLOCK_WRONG;
    }
    host::LogText("*");
    AddProgress(1);
    return 0;
}

}  // namespace
}  // namespace borvane::link

extern "C" int dl_EraseFlash(void) {
    using namespace borvane;
    KernelConfig& k = Kernel();
    SetProgress(BORVANE_PROGRESS_ERASING);
    const uint32_t devices = DevicesInUse();
    for (uint32_t d = 0; d < devices; ++d) {
        const FlashDevice& dev = k.Device[d];
        const uint8_t letter = link::FlashTypeLetter(dev.FlashType);
        const uint32_t blocks = dev.BlockCount();
        for (uint32_t b = 0; b < blocks; ++b) {
            // Only blocks the plan marked for programming are erased. b restarts at 0 for each
            // device, so the messages name a device-local index.
            if (dev.BlockMark[b] != kMarkProgram) continue;
            // The first failing block ends the whole erase with its code.
            if (const int r = link::EraseBlock(b, dev.BlockStart[b], letter); r != 0) return r;
        }
    }
    return 0;
}
