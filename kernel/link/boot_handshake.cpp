// The boot ROM handshake: three fixed 7-byte responses around the download request and
// the loader frame, then the loader's version text.
#include "link/boot_handshake.h"

#include <algorithm>
#include <cstring>

#include "borvane.h"
#include "host/host.h"
#include "link/loader_session.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"

namespace borvane::link {
namespace {

using BootFrame = std::array<uint8_t, kBootFrameLength>;

constexpr std::array<BootFrame, 3> kExpectedResponse{{
    {0x1B, 0xF6, 0x02, 0x00, 0x41, 0x01, 0x40},
    {0x1B, 0xF6, 0x02, 0x00, 0x41, 0x02, 0x43},
    {0x1B, 0xF6, 0x02, 0x00, 0x41, 0x03, 0x42},
}};
constexpr BootFrame kDownloadRequest{0x1B, 0xF6, 0x02, 0x00, 0x52, 0x01, 0x53};
constexpr uint8_t kFrameStart = 0x1B;
constexpr uint8_t kWakeUpByte = 0x13;
constexpr std::size_t kVersionTextLength = 12;

constexpr std::array<int, 3> kStepFailure{BORVANE_BAD_FIRST_RESPONSE, BORVANE_BAD_SECOND_RESPONSE,
                                          BORVANE_BAD_THIRD_RESPONSE};
constexpr std::array<int32_t, 3> kStepProgress{
    BORVANE_PROGRESS_BOOT_STEP_1, BORVANE_PROGRESS_BOOT_STEP_2, BORVANE_PROGRESS_BOOT_STEP_3};

// Drops whatever is not a frame start until one arrives. False when the wait can no
// longer succeed: the line hung up or a stop was requested.
bool AwaitFrameStart() {
    for (;;) {
        if (host::StopRequested() || PortLineDown()) return false;
        if (Kernel().WakeUp != 0) {
            if (!host::SleepMs(50)) return false;
            ComPortWrite(&kWakeUpByte, 1);
        }
        uint8_t byte = 0;
        if (ComPortRead(&byte, 1) == 1 && byte == kFrameStart) return true;
    }
}

}  // namespace

int AwaitBootResponse(int step) {
    if (step < 1 || step > 3) return BORVANE_BAD_FIRST_RESPONSE;
    const std::size_t index = static_cast<std::size_t>(step - 1);
    BootFrame received{};
    if (step == 1) {
        if (AwaitFrameStart()) {
            received[0] = kFrameStart;
            ComPortRead(received.data() + 1, kBootFrameLength - 1);
        }
    } else {
        ComPortRead(received.data(), kBootFrameLength);
    }
    if (received != kExpectedResponse[index]) {
        host::FailureLog("-- error BootCode [%d] response.\r\n", step);
        return kStepFailure[index];
    }
    SetProgress(kStepProgress[index]);
    host::Log("-- Get the BootCode [%d] response.\r\n", step);
    return 0;
}

std::size_t BuildLoaderFrame(const uint8_t* loader, std::size_t length,
                             std::array<uint8_t, kLoaderFrameCapacity>& frame) {
    if (loader == nullptr) length = 0;
    length = std::min(length, kLoaderCapacity);
    frame[0] = 0x02;
    frame[1] = static_cast<uint8_t>(length >> 8);
    frame[2] = static_cast<uint8_t>(length);
    if (length > 0) std::memcpy(frame.data() + 3, loader, length);
    uint8_t check = 0;
    for (std::size_t i = 0; i < length + 3; ++i) check ^= frame[i];
    frame[length + 3] = check;
    return length + 4;
}

}  // namespace borvane::link

extern "C" int dl_Rs232DlLd(void) {
    using namespace borvane;
    using namespace borvane::link;
    BeginLoaderStart();
    host::Log("-- Switch on the target now!\r\n");
    if (const int r = AwaitBootResponse(1); r != 0) return r;
    ComPortWrite(kDownloadRequest.data(), kDownloadRequest.size());
    if (const int r = AwaitBootResponse(2); r != 0) return r;

    const LoaderImage& loader = Kernel().Loader;
    std::array<uint8_t, kLoaderFrameCapacity> frame{};
    const std::size_t frame_length = BuildLoaderFrame(loader.Data.get(), loader.Length, frame);
    ComPortWrite(frame.data(), frame_length);
    if (const int r = AwaitBootResponse(3); r != 0) return r;

    std::array<uint8_t, kVersionTextLength> version{};
    const std::size_t got = ComPortRead(version.data(), version.size());
    RecordLoaderVersion(version.data(), got);
    host::LogText("-- Get the LOADER Version: ");
    for (std::size_t i = 0; i < got; ++i) host::Log("%c", version[i]);
    host::LogText("\r\n");
    return 0;
}
