// Whether the conversions accept records whose checksum is wrong. A caller's setting,
// like the host hooks: it stays across dl_Exit, since the chains release the kernel on
// every failure and a front end sets it once per run.
#include <atomic>

#include "borvane.h"
#include "image/srecord_reader.h"

namespace borvane::image {
namespace {

std::atomic<bool> g_accept_bad_checksums{false};

}  // namespace

bool AcceptBadChecksums() {
    return g_accept_bad_checksums.load(std::memory_order_relaxed);
}

}  // namespace borvane::image

extern "C" BORVANE_API void dl_SetAcceptBadChecksums(int accept) {
    borvane::image::g_accept_bad_checksums.store(accept != 0, std::memory_order_relaxed);
}
