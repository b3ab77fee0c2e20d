// Verification of the handset against the converted image: the quick check by block
// tails and the full byte-for-byte comparison.
#include <algorithm>
#include <array>
#include <cstring>

#include "borvane.h"
#include "link/loader_commands.h"
#include "link/serial_port.h"
#include "ops/checksum_list.h"
#include "ops/device_range.h"
#include "ops/teardown.h"
#include "state/kernel_state.h"

namespace borvane::ops {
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

// 0 when the handset holds the image over every range; otherwise the progress value + 1
// at the first difference (8193 or more), or the read command's code.
int ImageCompare() {
    SetProgress(kProgressVerifyBase);
    link::ComPortSetReadTimeout(link::kReadBackTimeout);
    std::array<uint8_t, kReadPiece> handset{};
    int32_t equal_pieces = 0;
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < k.DeviceCount && di < kMaxDevices; ++di) {
        const FlashDevice& d = k.Device[di];
        const int rc = ForEachReadPiece(d, [&](uint32_t address, uint32_t piece) {
            handset.fill(0xFF);
            if (const int read = link::ReadFlash(handset.data(), address, piece); read != 0) {
                return read;
            }
            const uint8_t* image = d.ImageBuffer.get() + (address - d.PhyStartAddr);
            if (std::memcmp(handset.data(), image, piece) == 0) {
                ++equal_pieces;
                if (equal_pieces % kEqualPiecesPerStep == 0) AddProgress(1);
            } else if (!IsVersionMarker(image, piece)) {
                return Progress() + 1;
            }
            return 0;
        });
        if (rc != 0) return rc;
    }
    link::ComPortSetReadTimeout(link::kNormalReadTimeout);
    return 0;
}

}  // namespace
}  // namespace borvane::ops

using namespace borvane;

extern "C" int MultiFile_FactoryCheck(void) {
    const int read = ops::ReadHandsetList();
    // A list that could not be read completely says nothing about any block: the caller
    // gets the read failure, not a block number it would blame.
    if (read != 0) return ops::FailStep(read, "Debug_CompareCheckSumList()");
    const int block = ops::CompareChecksumLists();
    if (block != 0) return ops::FailStep(block, "Debug_CompareCheckSumList()");
    return 0;
}

extern "C" int MultiFile_CheckTargetWithImgData(void) {
    const int result = ops::ImageCompare();
    if (result != 0) return ops::FailStep(result, "Debug_CheckTargetWithImgData()");
    return 0;
}
