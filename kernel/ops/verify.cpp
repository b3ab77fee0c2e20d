// Verification of the handset against the converted image, and the debug dump.
#include "ops/verify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "borvane.h"
#include "image/block_walk.h"
#include "image/marked_runs.h"
#include "link/loader_commands.h"
#include "link/port_name.h"
#include "link/serial_port.h"
#include "ops/backup.h"
#include "ops/chains.h"
#include "ops/device_range.h"
#include "state/kernel_state.h"

namespace borvane::ops {
namespace {

ChecksumLists g_lists;
std::optional<Difference> g_last_difference;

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
        return visit(d, d.BlockMark[block] == kMarkProgram, SampledTail(d, block, start, length));
    });
}

}  // namespace

ChecksumLists& Checksums() {
    return g_lists;
}

std::optional<Difference>& LastDifference() {
    return g_last_difference;
}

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
    for (int32_t i = 0; i < lists.count && static_cast<std::size_t>(i) < kMaxChecksumEntries; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        if (lists.reference[idx] != lists.handset[idx]) return i + 1;
    }
    return 0;
}

namespace {

// The first differing byte of the quick check's 1-based entry, from its sample's address in
// the walk. The first differing entry is always one of a marked block: an unmarked one
// repeats the entry before it in both lists.
std::optional<Difference> SampleDifference(int entry) {
    if (entry < 1 || static_cast<std::size_t>(entry) > kMaxChecksumEntries) return std::nullopt;
    std::vector<BorvaneCheckEntry> walk(static_cast<std::size_t>(entry));
    if (SampleWalk(walk.data(), entry) < entry) return std::nullopt;
    const BorvaneCheckEntry& sample = walk.back();
    const auto idx = static_cast<std::size_t>(entry - 1);
    const BlockTail& reference = g_lists.reference[idx];
    const BlockTail& handset = g_lists.handset[idx];
    const uint32_t length = sample.last - sample.first + 1;
    for (uint32_t i = 0; i < length && i < kTailSize; ++i) {
        if (reference[i] != handset[i])
            return Difference{sample.first + i, reference[i], handset[i]};
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Pieces per progress step: the size of the block holding the piece, in 1 KiB pieces.
// A block smaller than a piece (or none) counts every piece.
uint32_t PiecesPerStep(const FlashDevice& d, uint32_t address) {
    const uint32_t block = image::BlockIndexIn(d, address);
    return std::max<uint32_t>(1, image::BlockSizeAt(d, block) / kReadPiece);
}

}  // namespace

int ReadRangesFromHandset(ReadbackProgress progress) {
    link::ComPortSetReadTimeout(link::kReadBackTimeout);
    KernelConfig& k = Kernel();
    uint32_t pieces = 0;
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        FlashDevice& d = k.Device[di];
        d.BlockMark.fill(kMarkNone);
        if (d.ImageBuffer) std::fill_n(d.ImageBuffer.get(), d.BufferLen, uint8_t{0xFF});
        d.WriteCursor = 0;
        const int rc = ForEachReadPiece(d, [&](uint32_t address, uint32_t piece) {
            const int read =
                link::ReadFlash(d.ImageBuffer.get() + (address - d.PhyStartAddr), address, piece);
            if (read != 0) return read;
            ++pieces;
            if (progress == ReadbackProgress::Count && pieces % PiecesPerStep(d, address) == 0) {
                AddProgress(1);
            }
            return 0;
        });
        if (rc != 0) return rc;
    }
    link::ComPortSetReadTimeout(link::kNormalReadTimeout);
    return 0;
}

// Verification of the handset against the converted image: the quick check by block
// tails, the full byte-for-byte comparison, and the comparison of the bytes that
// programming writes.
namespace {

constexpr int32_t kEqualPiecesPerStep = 128;  // 128 KiB of equal data per progress step

// The version marker that ends a firmware image. A short last piece that holds nothing
// but (the start of) the marker may differ on the handset without failing the check.
constexpr std::array<char, 14> kVersionMarker = {'V', 'O', 'V', 'U', '.', '9', '0',
                                                 '.', '0', '1', '.', '0', '1', '\0'};

bool IsVersionMarker(const uint8_t* image_bytes, uint32_t length) {
    return length <= kVersionMarker.size() &&
           std::memcmp(image_bytes, kVersionMarker.data(), length) == 0;
}

// Which bytes of the ranges a comparison holds against the handset.
enum class Compared {
    AllBytes,          // every byte of every range
    ProgrammedBlocks,  // only the bytes in blocks marked for programming
};

// Counts the bytes of [offset, end) of a piece that differ between handset and image.
uint32_t Differences(const uint8_t* handset, const uint8_t* image, uint32_t offset, uint32_t end) {
    uint32_t n = 0;
    for (uint32_t i = offset; i < end; ++i) n += handset[i] != image[i] ? 1 : 0;
    return n;
}

// Calls compare(begin, end) for each run of the piece [address, address + piece) that a
// comparison holds against the handset, as offsets into the piece, in order.
template <typename Compare>
void ForEachComparedRun(Compared compared, const FlashDevice& d, uint32_t address, uint32_t piece,
                        Compare&& compare) {
    if (compared == Compared::AllBytes) {
        compare(0u, piece);
        return;
    }
    image::ForEachMarkedRun(d, image::BlockIndexIn(d, address), address, piece,
                            [&](uint32_t start, uint32_t length, bool) {
                                compare(start - address, start - address + length);
                            });
}

bool IsCompared(Compared compared, const FlashDevice& d, uint32_t address, uint32_t piece) {
    bool any_run = false;
    ForEachComparedRun(compared, d, address, piece, [&](uint32_t, uint32_t) { any_run = true; });
    return any_run;
}

// 0 when the handset holds the image over every compared byte; otherwise the progress
// value + 1 at the first differing piece (8193 or more), or the read command's code.
// Progress counts equal compared pieces only. With ProgrammedBlocks and a non-null
// outside, the ranges' other bytes are read too, and those that differ are counted
// into *outside; they never fail the comparison.
int ImageCompare(Compared compared, uint32_t* outside) {
    g_last_difference.reset();
    SetProgress(BORVANE_PROGRESS_VERIFYING);
    link::ComPortSetReadTimeout(link::kReadBackTimeout);
    std::array<uint8_t, kReadPiece> handset{};
    int32_t equal_pieces = 0;
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        const FlashDevice& d = k.Device[di];
        const int rc = ForEachReadPiece(d, [&](uint32_t address, uint32_t piece) {
            auto for_each_run = [&](auto&& compare) {
                ForEachComparedRun(compared, d, address, piece, compare);
            };
            const bool any_run = IsCompared(compared, d, address, piece);
            if (!any_run && outside == nullptr) return 0;

            handset.fill(0xFF);
            if (const int read = link::ReadFlash(handset.data(), address, piece); read != 0) {
                return read;
            }
            const uint8_t* image = d.ImageBuffer.get() + (address - d.PhyStartAddr);
            std::optional<uint32_t> first;  // offset of the first differing compared byte
            uint32_t at = 0;  // end of the last run: what lies between runs is outside
            for_each_run([&](uint32_t begin, uint32_t end) {
                if (outside != nullptr) *outside += Differences(handset.data(), image, at, begin);
                for (uint32_t i = begin; !first && i < end; ++i) {
                    if (handset[i] != image[i]) first = i;
                }
                at = end;
            });
            if (outside != nullptr) *outside += Differences(handset.data(), image, at, piece);
            if (!any_run) return 0;
            if (!first) {
                ++equal_pieces;
                if (equal_pieces % kEqualPiecesPerStep == 0) AddProgress(1);
            } else if (!IsVersionMarker(image, piece)) {
                g_last_difference = Difference{address + *first, image[*first], handset[*first]};
                return Progress() + 1;
            }
            return 0;
        });
        if (rc != 0) return rc;
    }
    link::ComPortSetReadTimeout(link::kNormalReadTimeout);
    return 0;
}

// Fills out[0..capacity-1] with the spans of kEqualPiecesPerStep compared pieces each,
// in the order ImageCompare counts them: entry n holds the pieces among which a result
// of BORVANE_PROGRESS_VERIFYING + 1 + n lies. Returns the number of entries.
int ComparedWindows(Compared compared, BorvaneCheckEntry* out, int capacity) {
    int32_t pieces = 0;
    int windows = 0;
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        const FlashDevice& d = k.Device[di];
        ForEachReadPiece(d, [&](uint32_t address, uint32_t piece) {
            if (!IsCompared(compared, d, address, piece)) return 0;
            const int window = pieces / kEqualPiecesPerStep;
            if (pieces % kEqualPiecesPerStep == 0) {
                if (window < capacity) out[window].first = address;
                ++windows;
            }
            if (window < capacity) out[window].last = address + (piece - 1);
            ++pieces;
            return 0;
        });
    }
    return windows;
}

}  // namespace
}  // namespace borvane::ops

using namespace borvane;

extern "C" int dl_GetCheckWalk(int walk, BorvaneCheckEntry* out, int capacity) {
    if (capacity < 0 || (out == nullptr && capacity > 0)) return -1;
    switch (walk) {
        case BORVANE_WALK_FACTORY_CHECK: return ops::SampleWalk(out, capacity);
        case BORVANE_WALK_FULL_CHECK:
            return ops::ComparedWindows(ops::Compared::AllBytes, out, capacity);
        case BORVANE_WALK_PROGRAMMED_CHECK:
            return ops::ComparedWindows(ops::Compared::ProgrammedBlocks, out, capacity);
        default: return -1;
    }
}

extern "C" int dl_GetFirstDifference(unsigned int* address, unsigned char* expected,
                                     unsigned char* found) {
    const std::optional<ops::Difference>& difference = ops::LastDifference();
    if (address == nullptr || expected == nullptr || found == nullptr || !difference) return -1;
    *address = difference->address;
    *expected = difference->expected;
    *found = difference->found;
    return 0;
}

extern "C" int MultiFile_FactoryCheck(void) {
    ops::LastDifference().reset();
    const int read = ops::ReadHandsetList();
    // A list that could not be read completely says nothing about any block: the caller
    // gets the read failure, not a block number it would blame.
    if (read != 0) return ops::FailStep(read, "Debug_CompareCheckSumList()");
    const int block = ops::CompareChecksumLists();
    if (block != 0) {
        // Located while the kernel still holds the plan: the failure releases it.
        ops::LastDifference() = ops::SampleDifference(block);
        return ops::FailStep(block, "Debug_CompareCheckSumList()");
    }
    return 0;
}

extern "C" int MultiFile_CheckTargetWithImgData(void) {
    const int result = ops::ImageCompare(ops::Compared::AllBytes, nullptr);
    if (result != 0) return ops::FailStep(result, "Debug_CheckTargetWithImgData()");
    return 0;
}

extern "C" int MultiFile_CheckTargetWithImgDataExtended(int strict,
                                                        unsigned int* outside_differences) {
    if (outside_differences != nullptr) *outside_differences = 0;
    if (strict != 0) return MultiFile_CheckTargetWithImgData();
    uint32_t outside = 0;
    const int result = ops::ImageCompare(ops::Compared::ProgrammedBlocks,
                                         outside_differences != nullptr ? &outside : nullptr);
    if (outside_differences != nullptr) *outside_differences = outside;
    if (result != 0) return ops::FailStep(result, "Debug_CheckTargetWithImgData()");
    return 0;
}

// The debug procedure: the converted image and the same ranges read from the handset,
// written side by side into two region files for a byte-for-byte comparison.
using namespace borvane;

namespace {

constexpr int kDebugBaud = 115200;

}  // namespace

extern "C" int Debug_MainProc(const char* path, const char* port) {
    const link::PortName local = link::CopyPortName(port);
    int rc = dl_Init();
    if (rc != 0) return ops::FailStep(rc, "dl_Init()");
    rc = dl_ConvertImg(path != nullptr ? path : "");
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertImg()");
    ops::WriteRegionFile("MotImage.Bin");

    rc = dl_ConvertLd();
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertLd()");
    rc = ops::OpenPortAndBootRs232(local.data(), kDebugBaud, 0);
    if (rc != 0) return rc;

    // A failed read leaves the file showing where the handset stopped answering; the
    // read command has already told the person.
    ops::ReadRangesFromHandset(ops::ReadbackProgress::Leave);
    ops::WriteRegionFile("TargetImage.Bin");
    return MultiFile_End();
}
