/*
 * Copies the kernel's device and block views through the binding's function pointers into
 * DeviceView values, once, in ReadDevices. Every other function works on those copies without
 * calling the kernel. From them it derives a region file's spans, the quick check's sample walk,
 * the marked-block totals, the full check's pieces, and the address window a full-check value
 * points to. Within each view, block_start, block_size and marks are parallel vectors indexed by
 * block number.
 */
#include "device_views.h"

#include <algorithm>
#include <cstdio>

namespace cli {

// Returns nothing unless all three entry points are present. It reads at most 4 devices and 1024
// blocks per device. A failed device query stops the device loop but keeps the devices read so
// far. A failed block query ends that device's block list while still keeping the device, so the
// three block vectors always stay the same length.
std::vector<DeviceView> ReadDevices(const frontend::KernelBinding& k) {
    std::vector<DeviceView> devices;
    if (k.dl_GetDeviceCount == nullptr || k.dl_GetDeviceInfo == nullptr ||
        k.dl_GetBlockInfo == nullptr) {
        return devices;
    }
    const int count = k.dl_GetDeviceCount();
    for (int d = 0; d < count && d < 4; ++d) {
        DeviceView view;
        if (k.dl_GetDeviceInfo(d, &view.info) != 0) break;
        for (unsigned b = 0; b < view.info.block_count && b < 1024; ++b) {
            unsigned start = 0, size = 0;
            int mark = 0;
            if (k.dl_GetBlockInfo(d, static_cast<int>(b), &start, &size, &mark) != 0) break;
            view.block_start.push_back(start);
            view.block_size.push_back(size);
            view.marks.push_back(mark);
        }
        devices.push_back(std::move(view));
    }
    return devices;
}

std::vector<Span> ImageSpans(const std::vector<DeviceView>& devices) {
    std::vector<Span> spans;
    for (const auto& d : devices) {
        // Devices without a range add no span, and the order of the remaining spans follows the
        // device order.
        if (d.HasRange()) spans.push_back({d.info.range_start, d.info.range_len});
    }
    return spans;
}

// Walks the spans in order, subtracting each span's length. For example, with spans {0x1000,0x100}
// and {0x8000,0x200}, offset 0x180 falls 0x80 into the second span and gives 0x8080.
bool AddressOfOffset(const std::vector<Span>& spans, uint64_t offset, uint32_t* address) {
    for (const auto& s : spans) {
        if (offset < s.length) {
            *address = s.address + static_cast<uint32_t>(offset);
            return true;
        }
        offset -= s.length;
    }
    return false;
}

namespace {

// The end of the run of marked blocks that holds the part of the piece [address, end)
// inside block k; the piece's end when block k is not marked (the check never reports
// such an entry: it repeats the sample before it).
uint64_t OwnRunEnd(const DeviceView& d, std::size_t k, uint64_t address, uint64_t end) {
    // From block k, it follows consecutive marked blocks. It stops at an unmarked block, a
    // zero-size block, a block that ends at or before the position reached (a gap), or the piece's
    // end.
    if (d.marks[k] != 'x') return end;
    uint64_t at = address;
    for (std::size_t j = k; at < end && j < d.block_size.size() && d.block_size[j] != 0; ++j) {
        const uint64_t block_end = uint64_t{d.block_start[j]} + d.block_size[j];
        if (block_end <= at || d.marks[j] != 'x') break;
        at = std::min(end, block_end);
    }
    return at;
}

}  // namespace

std::vector<uint32_t> SampleWalk(const std::vector<DeviceView>& devices) {
    constexpr uint64_t kTail = 8;
    std::vector<uint32_t> walk;
    for (const auto& d : devices) {
        if (!d.HasRange()) continue;
        std::size_t k = 0;
        // This finds the block that holds the range start. If no block holds it, k reaches the end
        // and the device adds no entries.
        while (k < d.block_start.size() &&
               !(d.info.range_start >= d.block_start[k] &&
                 d.info.range_start - d.block_start[k] < d.block_size[k])) {
            ++k;
        }
        uint64_t address = d.info.range_start;
        uint64_t remaining = d.info.range_len;
        for (; remaining > 0 && k < d.block_size.size() && d.block_size[k] != 0; ++k) {
            // Each piece takes the full size of block k, even when the range starts partway into
            // that block.
            const uint64_t piece = std::min<uint64_t>(remaining, d.block_size[k]);
            const uint64_t end = OwnRunEnd(d, k, address, address + piece);
            const uint64_t floor = uint64_t{d.info.phy_start} + kTail;
            // Samples the 8 bytes before the run's end; a run ending at 0x20000 samples 0x1FFF8.
            // An end closer than 8 to phy_start samples phy_start instead.
            walk.push_back(static_cast<uint32_t>(end < floor ? d.info.phy_start : end - kTail));
            address += piece;
            remaining -= piece;
        }
    }
    return walk;
}

// Both outputs are reset first and then summed over every 'x' block of every device.
void MarkedBlocks(const std::vector<DeviceView>& devices, int* count, double* bytes) {
    *count = 0;
    *bytes = 0;
    for (const auto& d : devices) {
        for (std::size_t b = 0; b < d.marks.size(); ++b) {
            if (d.marks[b] == 'x') {
                ++*count;
                *bytes += d.block_size[b];
            }
        }
    }
}

namespace {

// Whether [address, address + length) holds a byte of a marked block, walking the blocks
// from the one that holds the address, as the kernel cuts a piece into runs.
bool HoldsMarkedByte(const DeviceView& d, uint32_t address, uint32_t length) {
    // If no block holds the address, k stays 0 and the walk starts at the first block.
    std::size_t k = 0;
    for (std::size_t b = 0; b < d.block_start.size(); ++b) {
        if (d.block_start[b] <= address && address - d.block_start[b] < d.block_size[b]) {
            k = b;
            break;
        }
    }
    const uint64_t end = uint64_t{address} + length;
    uint64_t at = address;
    for (std::size_t j = k; at < end && j < d.block_size.size() && d.block_size[j] != 0; ++j) {
        const uint64_t block_end = uint64_t{d.block_start[j]} + d.block_size[j];
        if (block_end <= at) break;
        // Any marked block that the walk reaches decides the result. The walk stops at a gap, a
        // zero-size block, or the end of the piece.
        if (d.marks[j] == 'x') return true;
        at = std::min(end, block_end);
    }
    return false;
}

}  // namespace

std::vector<Span> ComparedPieces(const std::vector<DeviceView>& devices, bool all_bytes) {
    constexpr uint32_t kPiece = 1024;
    std::vector<Span> pieces;
    for (const auto& d : devices) {
        if (!d.HasRange()) continue;
        // Steps of 1024 bytes from the range start, with only the last piece shorter. For example,
        // a range_len of 2500 gives pieces of 1024, 1024 and 452 bytes.
        for (uint64_t off = 0; off < d.info.range_len; off += kPiece) {
            const uint32_t address = d.info.range_start + static_cast<uint32_t>(off);
            const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kPiece, d.info.range_len - off));
            if (all_bytes || HoldsMarkedByte(d, address, length)) pieces.push_back({address, length});
        }
    }
    return pieces;
}

bool MismatchWindow(const std::vector<Span>& pieces, int check_value, uint32_t* first,
                    uint32_t* last) {
    // Values below 8193 point to no window.
    if (check_value < 8193) return false;
    // Value 8193 covers pieces 0–127 and 8194 covers pieces 128–255. With 300 pieces, value 8195
    // starts at piece 256 and is clamped to end at piece 299.
    const uint64_t first_piece = static_cast<uint64_t>(check_value - 8193) * 128;
    if (first_piece >= pieces.size()) return false;
    const uint64_t last_piece = std::min<uint64_t>(first_piece + 127, pieces.size() - 1);
    *first = pieces[first_piece].address;
    *last = pieces[last_piece].address + pieces[last_piece].length - 1;
    return true;
}

// Always eight upper-case hex digits with leading zeros.
std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace cli
