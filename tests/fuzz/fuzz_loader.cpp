// Fuzz target for the loader's conversion: any input becomes "r_INTEL.mot" of the start
// directory, and dl_ConvertLd must either refuse it or give a loader that fits its
// buffer and sends something.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "borvane.h"
#include "fuzz_support.h"
#include "state/kernel_state.h"

namespace {

using fuzzsupport::Require;

void Quiet(const char*, const char*, void*) {}
void QuietLog(const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        dl_SetHostHooks(Quiet, QuietLog, nullptr);
        auto& names = borvane::Names();
        std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s",
                      fuzzsupport::ScratchDir());
        return true;
    }();
    (void)ready;
    const std::string path = fuzzsupport::WriteScratch("r_INTEL.mot", data, size);

    // With and without the record checksum check, half the inputs each; the stateless
    // pre-flight check of the same file must answer within its reason buffer.
    const int accept = static_cast<int>(size % 2);
    dl_SetAcceptBadChecksums(accept);
    char reason[64];
    reason[sizeof reason - 1] = 'x';
    const int check =
        dl_CheckMotFile(path.c_str(), accept, reason, static_cast<int>(sizeof reason));
    Require(check == BORVANE_OK || check == BORVANE_CONVERT_IMAGE_FAILED, "check status");
    Require(std::memchr(reason, '\0', sizeof reason) != nullptr, "reason ends within its buffer");

    const int status = dl_ConvertLd();
    const borvane::LoaderImage& loader = borvane::Kernel().Loader;
    Require(status == BORVANE_OK || status == BORVANE_CONVERT_LOADER_FAILED, "loader status");
    Require(loader.Length <= borvane::kLoaderCapacity, "loader length within its buffer");
    if (status == BORVANE_OK) {
        Require(loader.Length > 0, "a converted loader sends something");
    } else {
        Require(loader.Length == 0, "a refused loader is empty");
    }
    return 0;
}
