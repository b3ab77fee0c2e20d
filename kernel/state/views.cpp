// Read-only views of the kernel record for front ends: devices, block maps and image
// bytes, each checked against the tables and buffers it reads.
#include <cstdint>
#include <cstring>

#include "borvane.h"
#include "state/kernel_state.h"

namespace {

const borvane::FlashDevice* DeviceAt(int device) {
    const borvane::KernelConfig& k = borvane::Kernel();
    if (device < 0 || static_cast<uint32_t>(device) >= borvane::DevicesInUse()) return nullptr;
    return &k.Device[static_cast<std::size_t>(device)];
}

// The device's image bytes from offset, len bytes, or null. The readable span is the
// device's PhyLen bytes, and never more than the buffer holds: a buffer kept from an
// earlier, larger device has stale bytes past PhyLen.
const uint8_t* ImageSpan(int device, unsigned int offset, unsigned int len) {
    const borvane::FlashDevice* d = DeviceAt(device);
    if (d == nullptr || !d->ImageBuffer) return nullptr;
    const uint64_t limit = d->PhyLen < d->BufferLen ? d->PhyLen : d->BufferLen;
    if (uint64_t{offset} + len > limit) return nullptr;
    return d->ImageBuffer.get() + offset;
}

}  // namespace

extern "C" int dl_GetDeviceCount(void) {
    return static_cast<int>(borvane::DevicesInUse());
}

extern "C" int dl_GetDeviceInfo(int device, BorvaneDeviceInfo* out) {
    const borvane::FlashDevice* d = DeviceAt(device);
    if (d == nullptr || out == nullptr) return -1;
    out->phy_start = d->PhyStartAddr;
    out->phy_len = d->PhyLen;
    out->block_count = d->BlockCount();
    out->range_start = d->LowestAddr;
    out->range_len = d->ImageLen;
    out->boot_device = d->BootDevice;
    return 0;
}

extern "C" int dl_GetBlockInfo(int device, int block, unsigned int* start, unsigned int* size,
                               int* mark) {
    const borvane::FlashDevice* d = DeviceAt(device);
    if (d == nullptr || start == nullptr || size == nullptr || mark == nullptr) return -1;
    if (block < 0 || static_cast<uint32_t>(block) >= d->BlockCount()) return -1;
    const auto k = static_cast<std::size_t>(block);
    *start = d->BlockStart[k];
    *size = d->BlockSize[k];
    *mark = d->BlockMark[k];
    return 0;
}

extern "C" int dl_ReadImageBytes(int device, unsigned int offset, void* dst, unsigned int len) {
    const uint8_t* span = ImageSpan(device, offset, len);
    if (span == nullptr) return -1;
    if (len == 0) return 0;
    if (dst == nullptr) return -1;
    std::memcpy(dst, span, len);
    return 0;
}

extern "C" int dl_ViewImageBytes(int device, unsigned int offset, unsigned int len,
                                 const void** view) {
    if (view == nullptr) return -1;
    *view = ImageSpan(device, offset, len);
    return *view != nullptr ? 0 : -1;
}
