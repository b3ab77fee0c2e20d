// 16-bit I/O port access for the adapter probe. The probe reaches the adapter only
// through PortAccess, so that the platform's own ports and an emulator library's port
// driver sit behind the same interface.
#pragma once

#include <cstdint>
#include <memory>

#include "trg_abi.h"

namespace borvane::jtag {

class PortAccess {
public:
    virtual ~PortAccess() = default;
    virtual uint16_t In16(uint16_t port) = 0;
    virtual void Out16(uint16_t port, uint16_t value) = 0;
};

// The platform's I/O ports 0x242..0x255 and 0xA40..0xA41, or null where the process may
// not use them: on x86 Linux permission comes from ioperm (which needs privilege), and
// other platforms have no port I/O at all. Permission is dropped again on destruction.
std::unique_ptr<PortAccess> OpenPlatformPorts();

// Ports driven through an emulator library's own entry points. Both must be non-null
// and stay valid for the object's lifetime.
std::unique_ptr<PortAccess> LibraryPorts(TrgPortIn16Fn in16, TrgPortOut16Fn out16);

}  // namespace borvane::jtag
