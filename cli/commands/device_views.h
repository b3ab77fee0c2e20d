// The kernel's read-only views of its flash devices, the current image and the
// verification walks, and the address arithmetic the commands do with them.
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
std::vector<DeviceView> ReadDevices(const frontend::binding::KernelBinding& k);

// The spans a region file holds, in file order: each device's current range.
struct Span {
    uint32_t address = 0;
    uint32_t length = 0;
};
std::vector<Span> ImageSpans(const std::vector<DeviceView>& devices);

// The handset address of byte offset of a region file made of spans; false past its end.
bool AddressOfOffset(const std::vector<Span>& spans, uint64_t offset, uint32_t* address);

// The address the quick check samples for each entry of its walk, as the kernel walks
// the current image (empty when the kernel lacks the view).
std::vector<uint32_t> SampleWalk(const frontend::binding::KernelBinding& k);

// The windows of the full check (all_bytes) or of the check of what programming writes,
// as the kernel walks the current image: window n holds the compared pieces among which
// a check value of BORVANE_PROGRESS_VERIFYING + 1 + n finds the first difference. Read
// them before the check, which releases the kernel when it fails.
std::vector<BorvaneCheckEntry> CheckWindows(const frontend::binding::KernelBinding& k,
                                            bool all_bytes);

// The full check's value as the handset addresses between which the first difference
// lies; false for a value that names no window.
bool MismatchWindow(const std::vector<BorvaneCheckEntry>& windows, int check_value, uint32_t* first,
                    uint32_t* last);

// "0x0001F000".
std::string Hex32(uint32_t value);

}  // namespace cli
