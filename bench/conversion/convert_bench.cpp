// Conversion benchmark program: initialises the kernel from a start directory, converts
// one S-record image and writes each device's range (LowestAddr .. LowestAddr + ImageLen)
// into one output file, in device order. It stands in for the command-line tool's
// inspection where that is not built, and times the same work as a whole process.
//
//   convert_bench START_DIR IMAGE.mot OUT.bin
#include <cstdio>

#include "borvane.h"
#include "state/kernel_state.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s START_DIR IMAGE.mot OUT.bin\n", argv[0]);
        return 2;
    }
    auto& names = borvane::Names();
    std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s", argv[1]);

    int status = dl_Init();
    if (status == 0) status = dl_ConvertImg(argv[2]);
    if (status != 0) {
        std::fprintf(stderr, "%s: failed with status %d\n", argv[0], status);
        dl_Exit();
        return 1;
    }

    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        dl_Exit();
        return 1;
    }
    const auto& k = borvane::Kernel();
    bool ok = true;
    for (int d = 0; d < k.DeviceCount; ++d) {
        const borvane::FlashDevice& dev = k.Device[d];
        if (dev.LowestAddr == borvane::kNoAddress || dev.ImageLen == 0) continue;
        const uint8_t* range = dev.ImageBuffer.get() + (dev.LowestAddr - dev.PhyStartAddr);
        ok = ok && std::fwrite(range, 1, dev.ImageLen, out) == dev.ImageLen;
    }
    ok = std::fclose(out) == 0 && ok;
    dl_Exit();
    if (!ok) {
        std::fprintf(stderr, "%s: writing %s failed\n", argv[0], argv[3]);
        return 1;
    }
    return 0;
}
