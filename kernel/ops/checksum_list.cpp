#include "ops/checksum_list.h"

#include <algorithm>
#include <cstring>

#include "image/marked_runs.h"
#include "link/loader_commands.h"
#include "link/serial_port.h"
#include "ops/device_range.h"

namespace borvane::ops {
namespace {

ChecksumLists g_lists;

// Bytes of a tail that exist in the device: 8, or fewer for a device shorter than that.
uint32_t TailLength(const FlashDevice& d) {
    return std::min<uint32_t>(kTailSize, DeviceExtent(d));
}

uint32_t SampledTail(const FlashDevice& d, uint32_t block, uint32_t piece_start,
                     uint32_t piece_length) {
    // The tail is the end of what programming wrote for this block: the piece's end
    // when the piece runs on into a marked block, else the end of the block's own part.
    uint32_t run_start = piece_start;
    uint32_t run_length = piece_length;
    image::ForEachMarkedRun(d, block, piece_start, piece_length,
                            [&](uint32_t start, uint32_t length, bool own) {
                                if (own) {
                                    run_start = start;
                                    run_length = length;
                                }
                            });
    return TailAddress(d.PhyStartAddr, run_start, run_length);
}

// Walks the entries of the quick check, at most kMaxChecksumEntries: one per piece of
// the ranges' block walk. visit(device, marked, tail address) returns false to stop the
// walk; marked is false for an entry whose block is not marked for programming.
template <typename Visit>
void WalkSamples(Visit&& visit) {
    std::size_t entries = 0;
    const KernelConfig& k = Kernel();
    WalkRanges([&](uint32_t di, uint32_t block, uint32_t start, uint32_t length) {
        if (entries++ >= kMaxChecksumEntries) return false;
        const FlashDevice& d = k.Device[di];
        return visit(d, d.BlockMark[block] == kMarkProgram,
                     SampledTail(d, block, start, length));
    });
}

}  // namespace

ChecksumLists& Checksums() { return g_lists; }

uint32_t TailAddress(uint32_t device_start, uint32_t piece_start, uint32_t piece_length) {
    const uint64_t end = uint64_t{piece_start} + piece_length;
    if (end < uint64_t{device_start} + kTailSize) return device_start;
    return static_cast<uint32_t>(end - kTailSize);
}

void BuildReferenceList() {
    ChecksumLists& lists = g_lists;
    lists.count = 0;
    // Unmarked blocks repeat the tail before them (zeros before the first marked block),
    // so they can never report a difference of their own.
    BlockTail current{};
    WalkSamples([&](const FlashDevice& d, bool marked, uint32_t tail) {
        if (marked) {
            current.fill(0);
            std::memcpy(current.data(), d.ImageBuffer.get() + (tail - d.PhyStartAddr),
                        TailLength(d));
        }
        lists.reference[static_cast<std::size_t>(lists.count++)] = current;
        return true;
    });
}

int ReadHandsetList() {
    ChecksumLists& lists = g_lists;
    // A walk that ends early (the ranges changed since the conversion) must not compare
    // against tails left over from an earlier check.
    for (BlockTail& tail : lists.handset) tail.fill(0);
    link::ComPortSetReadTimeout(link::kFactoryCheckTimeout);
    BlockTail current{};
    std::size_t entry = 0;
    int result = 0;
    WalkSamples([&](const FlashDevice& d, bool marked, uint32_t tail) {
        if (marked) {
            current.fill(0);
            result = link::ReadFlash(current.data(), tail, TailLength(d));
            if (result != 0) return false;
        }
        lists.handset[entry++] = current;
        return true;
    });
    if (result != 0) return result;
    link::ComPortSetReadTimeout(link::kNormalReadTimeout);
    return 0;
}

int SampleWalk(BorvaneCheckEntry* out, int capacity) {
    int count = 0;
    WalkSamples([&](const FlashDevice& d, bool, uint32_t tail) {
        if (count < capacity) out[count] = {tail, tail + TailLength(d) - 1};
        ++count;
        return true;
    });
    return count;
}

int CompareChecksumLists() {
    const ChecksumLists& lists = g_lists;
    for (int32_t i = 0; i < lists.count && static_cast<std::size_t>(i) < kMaxChecksumEntries;
         ++i) {
        const auto idx = static_cast<std::size_t>(i);
        if (lists.reference[idx] != lists.handset[idx]) return i + 1;
    }
    return 0;
}

}  // namespace borvane::ops
