// Verification support: the quick check's block tail lists and reading the image's
// ranges back from the handset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "borvane.h"
#include "state/kernel_state.h"

// The block tail lists of the quick factory check: one 8-byte sample per block walked,
// taken from the image when a file is converted and from the handset after programming.
// They live outside KernelConfig, so a release (dl_Exit) leaves them as they are.
namespace borvane::ops {

inline constexpr std::size_t kTailSize = 8;
// As many entries as a walk can touch: every block of every device.
inline constexpr std::size_t kMaxChecksumEntries = kMaxDevices * kMaxBlocks;

using BlockTail = std::array<uint8_t, kTailSize>;

struct ChecksumLists {
    std::array<BlockTail, kMaxChecksumEntries> reference{};
    std::array<BlockTail, kMaxChecksumEntries> handset{};
    int32_t count = 0;  // set by the reference list alone
};

ChecksumLists& Checksums();

// Address of the 8 bytes that end a piece. A piece shorter than 8 bytes at the very start
// of its device would put them before the device, so they start at the device's first
// byte instead: the sample then never leaves the device's buffer.
uint32_t TailAddress(uint32_t device_start, uint32_t piece_start, uint32_t piece_length);

// Rebuilds the reference list and the count from the converted image.
void BuildReferenceList();

// Reads the handset's tails of the marked blocks (read time-out 16384 ms while it runs).
// 0, or BORVANE_READ_FAILED at the first failing read (the time-out then stays raised).
int ReadHandsetList();

// Fills out[0..capacity-1] with the quick check's samples, entry by entry: the bytes it
// reads for an entry whose block is marked (an entry of an unmarked block repeats the one
// before it; its span is where the piece's tail lies). Returns the number of entries.
int SampleWalk(BorvaneCheckEntry* out, int capacity);

// 0 when every entry agrees, else the 1-based number of the first differing entry.
int CompareChecksumLists();

// The first byte at which the last comparison found the handset different from the image
// (dl_GetFirstDifference). Like the lists it lives outside KernelConfig: the release that
// follows a failed comparison keeps it.
struct Difference {
    uint32_t address = 0;  // handset address
    uint8_t expected = 0;  // the image's byte there
    uint8_t found = 0;     // the handset's byte there
};
std::optional<Difference>& LastDifference();

// Refilling the device buffers from the handset over their current ranges, for the region
// dump and the debug procedure.

enum class ReadbackProgress { Count, Leave };

// For each device in order: clears its block marks, fills its buffer with 0xFF, puts the write
// cursor back to the start, then reads its range from the handset in pieces of at most 1024
// bytes (the ranges themselves stay). With Count, DownloadProgress rises by 1 per block's worth
// of pieces. The read time-out is 8192 ms while it runs and 3000 ms afterwards. 0, or
// BORVANE_READ_FAILED at the first failing read: the time-out then stays raised, the failing
// device holds what was read before, later devices are left untouched.
int ReadRangesFromHandset(ReadbackProgress progress);

}  // namespace borvane::ops
