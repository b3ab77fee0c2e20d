// The kernel's read-only views of its flash devices and the current image, and the
// address arithmetic the commands do with them (walks, region files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_binding.h"

namespace cli {

struct DeviceView {
    BorvaneDeviceInfo info{};
    std::vector<uint32_t> block_start;
    std::vector<uint32_t> block_size;
    std::vector<int> marks;

    bool HasRange() const { return info.range_start != 0xFFFFFFFFu && info.range_len != 0; }
};

// Every device with its block map, as the kernel holds them now (empty when the kernel
// is released or the views are missing).
std::vector<DeviceView> ReadDevices(const frontend::KernelBinding& k);

// The spans a region file holds, in file order: each device's current range.
struct Span {
    uint32_t address = 0;
    uint32_t length = 0;
};
std::vector<Span> ImageSpans(const std::vector<DeviceView>& devices);

// The handset address of byte offset of a region file made of spans; false past its end.
bool AddressOfOffset(const std::vector<Span>& spans, uint64_t offset, uint32_t* address);

// The address of the 8 bytes that the quick check samples for each entry of its walk:
// per device with a range, pieces of block size from the range start, each sampled at
// its last 8 bytes (piece start + piece length - 8). Where a piece runs on into a block
// the plan does not mark, programming writes only the marked run that holds the piece's
// own block, and the sample is that run's last 8 bytes. Never below the device start.
std::vector<uint32_t> SampleWalk(const std::vector<DeviceView>& devices);

// Blocks marked for programming and the bytes they hold, over all devices.
void MarkedBlocks(const std::vector<DeviceView>& devices, int* count, double* bytes);

// The pieces of at most 1024 bytes in which the full check reads each device's range
// from its start, in check order. With all_bytes false, only the pieces holding a byte of
// a block marked for programming: the check of what programming writes counts no other.
std::vector<Span> ComparedPieces(const std::vector<DeviceView>& devices, bool all_bytes);

// The full check's value (8193 and up) as the handset addresses between which the
// first difference lies: the check counts equal compared pieces and raises its value
// once per 128 of them.
bool MismatchWindow(const std::vector<Span>& pieces, int check_value, uint32_t* first,
                    uint32_t* last);

// "0x0001F000".
std::string Hex32(uint32_t value);

}  // namespace cli
