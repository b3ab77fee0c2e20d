// Fuzz target for the flash device INI file as dl_Init reads it into the kernel record:
// any input becomes the file that "config.ini" names. A file dl_Init takes must give
// devices whose buffers hold them and whose block maps stay in their tables; then a small
// image with records at each device's first and last bytes converts (for layouts of a
// few megabytes), and every mark and range it leaves stays inside the devices.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "borvane.h"
#include "fuzz_support.h"
#include "state/kernel_state.h"

namespace {

using fuzzsupport::Require;

void Quiet(const char*, const char*, void*) {}
void QuietLog(const char*, void*) {}

// One S3 record of `length` bytes of 0x5A at `address`.
std::string S3Line(uint32_t address, unsigned length) {
    std::vector<uint8_t> bytes = {
        static_cast<uint8_t>(length + 5), static_cast<uint8_t>(address >> 24),
        static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
        static_cast<uint8_t>(address)};
    bytes.insert(bytes.end(), length, 0x5A);
    unsigned sum = 0;
    std::string line = "S3";
    char hex[3];
    for (uint8_t b : bytes) {
        sum += b;
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return line + hex + "\n";
}

// The conversion fills a device's whole buffer before it places the first record in it:
// beyond a few megabytes that fill is all an input would time, so larger layouts are
// only initialised.
constexpr uint64_t kMaxConvertedBytes = 8u << 20;

bool SmallEnoughToConvert() {
    uint64_t total = 0;
    for (uint32_t i = 0; i < borvane::DevicesInUse(); ++i)
        total += borvane::Kernel().Device[i].PhyLen;
    return total <= kMaxConvertedBytes;
}

// Records at the first and the last four bytes of every device that holds bytes.
std::string ImageForDevices() {
    const auto& k = borvane::Kernel();
    std::string text = "S00600004844521B\n";
    for (uint32_t i = 0; i < borvane::DevicesInUse(); ++i) {
        const borvane::FlashDevice& d = k.Device[i];
        if (d.PhyLen < 4) continue;
        text += S3Line(d.PhyStartAddr, 4);
        text += S3Line(d.PhyStartAddr + d.PhyLen - 4, 4);
    }
    return text + "S70500000000FA\n";
}

void CheckDevices() {
    const auto& k = borvane::Kernel();
    Require(k.DeviceCount <= borvane::kMaxDevices, "at most four devices");
    for (uint32_t i = 0; i < borvane::DevicesInUse(); ++i) {
        const borvane::FlashDevice& d = k.Device[i];
        if (d.PhyLen == 0) continue;
        Require(uint64_t{d.PhyStartAddr} + d.PhyLen <= (uint64_t{1} << 32),
                "device within the address space");
        Require(d.BootDevice >= 0 && d.BootDevice <= 2, "a device that holds bytes has a map");
        Require(d.ImageBuffer != nullptr && d.BufferLen >= d.PhyLen, "buffer holds the device");
        Require(d.BlockCount() > 0 && d.BlockCount() <= borvane::kMaxBlocks, "block count");
        // Both ends of the buffer are the kernel's to write: AddressSanitizer sees a short one.
        d.ImageBuffer.get()[0] = 0;
        d.ImageBuffer.get()[d.PhyLen - 1] = 0;
    }
}

void CheckImage(int status) {
    const auto& k = borvane::Kernel();
    Require(status == BORVANE_OK || status == BORVANE_CONVERT_IMAGE_FAILED, "image status");
    for (uint32_t i = 0; i < borvane::DevicesInUse(); ++i) {
        const borvane::FlashDevice& d = k.Device[i];
        for (uint32_t b = d.BlockCount(); b < borvane::kMaxBlocks; ++b) {
            Require(d.BlockMark[b] == 0, "marks within the map");
        }
        if (d.LowestAddr == borvane::kNoAddress) continue;
        Require(status == BORVANE_OK, "a rejected image leaves no range");
        const uint64_t offset = uint64_t{d.LowestAddr} - d.PhyStartAddr;
        Require(d.LowestAddr >= d.PhyStartAddr && offset + d.ImageLen <= d.PhyLen,
                "range inside the device");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        dl_SetHostHooks(Quiet, QuietLog, nullptr);
        // The image written for each layout is what is under test here, not its records'
        // checksums.
        dl_SetAcceptBadChecksums(1);
        auto& names = borvane::Names();
        std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s",
                      fuzzsupport::ScratchDir());
        fuzzsupport::WriteScratch("config.ini",
                                  "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=flashdev\\device.ini\n"
                                  "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n");
        fuzzsupport::WriteScratch("r_INTEL.mot", "");
        std::filesystem::create_directory(std::string(fuzzsupport::ScratchDir()) + "/flashdev");
        return true;
    }();
    (void)ready;
    fuzzsupport::WriteScratch("flashdev/device.ini", data, size);

    const int status = dl_Init();
    Require(status == BORVANE_OK || status == BORVANE_BAD_FLASH_DEVICE_FILE ||
                status == BORVANE_ALLOC_FLASH_FAILED,
            "init status");
    if (status == BORVANE_OK) CheckDevices();
    if (status == BORVANE_OK && SmallEnoughToConvert()) {
        static std::string image;
        image = fuzzsupport::WriteScratch("image.mot", ImageForDevices());
        CheckImage(dl_ConvertImg(image.c_str()));
    }
    borvane::ClearKernelConfig();
    return 0;
}
