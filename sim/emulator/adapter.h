// The simulated JTAG adapter behind the emulator library's port entry points.
//
// Registers: 0xA40 status/reset (bit 0 of the status: target not ready), 0x254 enable,
// 0x24A control, 0x242 scan data; every other port keeps what was last written. The
// status reads ready only after a reset pulse (0x0100 then 0x0000 to 0xA40) and the
// enable word 0x7001 to 0x254, as a real adapter needs before it talks to the target.
#pragma once

#include <array>
#include <cstdint>

#include "board_file.h"

namespace emulator_sim {

class Adapter {
public:
    void Configure(AdapterKind kind) { kind_ = kind; }
    uint16_t In16(uint16_t port) const;
    // True when the write starts a reset pulse, so the caller can re-read its board
    // file before the adapter answers again.
    bool Out16(uint16_t port, uint16_t value);

private:
    AdapterKind kind_ = AdapterKind::Present;
    bool reset_high_ = false;
    bool reset_done_ = false;
    bool enabled_ = false;
    std::array<uint16_t, 0x10000> ports_{};
};

}  // namespace emulator_sim
