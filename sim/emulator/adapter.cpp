/*
 * Simulates the adapter's 16-bit ports. Out16 stores every write and steps a small
 * reset-and-enable state machine. In16 builds the status word from that state and the configured
 * AdapterKind, and returns the stored value for any other port.
 */
#include "adapter.h"

namespace emulator_sim {
namespace {
constexpr uint16_t kStatus = 0xA40;
constexpr uint16_t kEnable = 0x254;
constexpr uint16_t kScanData = 0x242;
constexpr uint16_t kNotReady = 0x0001;
}  // namespace

uint16_t Adapter::In16(uint16_t port) const {
    if (kind_ == AdapterKind::Absent) return 0xFFFF;
    if (port == kStatus) {
        // Unpowered never reads ready, even after a full reset pulse and the enable word.
        const bool ready = reset_done_ && enabled_ && kind_ != AdapterKind::Unpowered;
        return ready ? 0x0000 : kNotReady;
    }
    if (port == kScanData && kind_ == AdapterKind::Loose) return 0;
    return ports_[port];
}

bool Adapter::Out16(uint16_t port, uint16_t value) {
    ports_[port] = value;
    if (port == kStatus) {
        if (value == 0x0100) {
            reset_high_ = true;
            reset_done_ = false;
            enabled_ = false;
            return true;
        }
        if (value == 0x0000 && reset_high_) {
            reset_high_ = false;
            reset_done_ = true;
        }
    } else if (port == kEnable) {
        enabled_ = (value == 0x7001);
    }
    return false;
}

}  // namespace emulator_sim
