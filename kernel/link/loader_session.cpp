/*
 * Holds what the running loader reported in one file-scope session. A loader start clears it, the
 * version text and stamp-read flags are set as the loader answers, and the extern "C" getters copy
 * them out to a front end. A stamp record is handed out only after its flag is set.
 */
#include "link/loader_session.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "borvane.h"
#include "state/kernel_state.h"

namespace borvane::link {
namespace {

struct LoaderSession {
    std::array<char, kLoaderVersionLength + 1> version{};
    std::array<bool, 4> stamp_read{};
};

LoaderSession g_session;

}  // namespace

void BeginLoaderStart() {
    g_session = LoaderSession{};
}

void RecordLoaderVersion(const uint8_t* text, std::size_t length) {
    g_session.version.fill('\0');
    if (text == nullptr) return;
    length = std::min(length, kLoaderVersionLength);
    // The array's 13th byte is never written here, so the text stays NUL-terminated.
    for (std::size_t i = 0; i < length && text[i] != 0; ++i) {
        g_session.version[i] = static_cast<char>(text[i]);
    }
}

void RecordStampRead(std::size_t index) {
    if (index < g_session.stamp_read.size()) g_session.stamp_read[index] = true;
}

void ForgetStampRecords() {
    g_session.stamp_read.fill(false);
}

}  // namespace borvane::link

extern "C" {

int dl_GetStampRecord(int index, unsigned char* dst) {
    using namespace borvane;
    if (dst == nullptr || index < 0 || index >= 4) return -1;
    const auto i = static_cast<std::size_t>(index);
    if (!link::g_session.stamp_read[i]) return -1;
    std::memcpy(dst, Kernel().TargetStamp[i].data(), kStampSize);
    return 0;
}

int dl_GetLoaderVersion(char* dst, int size) {
    using namespace borvane::link;
    // dst must hold 13 bytes even for a shorter text; the return value is the length without the
    // NUL.
    if (dst == nullptr || size < static_cast<int>(kLoaderVersionLength) + 1) return -1;
    const std::size_t length = std::strlen(g_session.version.data());
    std::memcpy(dst, g_session.version.data(), length + 1);
    return static_cast<int>(length);
}

}  // extern "C"
