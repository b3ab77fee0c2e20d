#include "ops/flash_readback.h"

#include <algorithm>

#include "image/block_plan.h"
#include "link/loader_commands.h"
#include "link/serial_port.h"
#include "ops/device_range.h"
#include "state/kernel_state.h"

namespace borvane::ops {
namespace {

constexpr uint32_t kReadPiece = 1024;

// Pieces per progress step: the size of the block holding the piece, in 1 KiB pieces.
// A block smaller than a piece (or none) counts every piece.
uint32_t PiecesPerStep(const FlashDevice& d, uint32_t address) {
    const uint32_t block = image::MarkBlocks(address, 0, image::MarkMode::Lookup);
    return std::max<uint32_t>(1, BlockSizeAt(d, block) / kReadPiece);
}

}  // namespace

int ReadRangesFromHandset(ReadbackProgress progress) {
    link::ComPortSetReadTimeout(link::kReadBackTimeout);
    KernelConfig& k = Kernel();
    uint32_t pieces = 0;
    for (uint32_t di = 0; di < k.DeviceCount && di < kMaxDevices; ++di) {
        FlashDevice& d = k.Device[di];
        d.BlockMark.fill(kMarkNone);
        if (d.ImageBuffer) std::fill_n(d.ImageBuffer.get(), d.BufferLen, uint8_t{0xFF});
        d.WriteCursor = 0;
        Span range;
        if (!RangeOf(d, range)) continue;
        uint32_t address = range.start;
        uint32_t remaining = range.length;
        while (remaining != 0) {
            const uint32_t piece = std::min(remaining, kReadPiece);
            const int rc =
                link::ReadFlash(d.ImageBuffer.get() + (address - d.PhyStartAddr), address, piece);
            if (rc != 0) return rc;
            ++pieces;
            if (progress == ReadbackProgress::Count && pieces % PiecesPerStep(d, address) == 0) {
                AddProgress(1);
            }
            address += piece;
            remaining -= piece;
        }
    }
    link::ComPortSetReadTimeout(link::kNormalReadTimeout);
    return 0;
}

}  // namespace borvane::ops
