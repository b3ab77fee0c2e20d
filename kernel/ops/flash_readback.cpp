#include "ops/flash_readback.h"

#include <algorithm>

#include "image/block_walk.h"
#include "link/loader_commands.h"
#include "link/serial_port.h"
#include "ops/device_range.h"
#include "state/kernel_state.h"

namespace borvane::ops {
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

}  // namespace borvane::ops
