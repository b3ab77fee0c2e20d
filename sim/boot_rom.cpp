/*
 * Plays the handset's boot ROM on a PacedLine, driven from outside. The caller asks FrameLength
 * until a whole frame is buffered, passes it to HandleFrame, calls RunTimers at or after
 * NextDeadline, and reports opens and closes through HostChanged. The state is the stage plus two
 * optional deadlines: the first response after an open, and its repeat while the host stays
 * silent. A good loader frame returns kLoaderLoaded, after which the loader takes over; a bad one
 * starts the greeting over through Enter.
 */
#include "boot_rom.h"

#include <algorithm>
#include <array>

namespace handset_sim {
namespace {

using std::chrono::milliseconds;

// This is the only download request accepted, compared byte for byte.
constexpr std::array<uint8_t, 7> kDownloadRequest = {0x1B, 0xF6, 0x02, 0x00, 0x52, 0x01, 0x53};
constexpr uint8_t kFrameStart = 0x1B;
constexpr uint8_t kWakeUp = 0x13;
constexpr uint8_t kLoaderFrameStart = 0x02;

// The host purges its input when it opens the port and then waits 500 ms; the boot ROM
// speaks after that, and again every 2 s while the host stays silent.
constexpr milliseconds kFirstResponseDelay{600};
// The repeat applies only without wake-up mode.
constexpr milliseconds kFirstResponseRepeat{2000};

// The last byte is the XOR of bytes 4 and 5: step 1 gives 0x41 ^ 0x01 = 0x40, or 0xBF when
// wrong_check flips every bit.
std::array<uint8_t, 7> Response(int step, bool wrong_check) {
    std::array<uint8_t, 7> frame = {0x1B, 0xF6, 0x02, 0x00, 0x41, static_cast<uint8_t>(step), 0};
    frame[6] = static_cast<uint8_t>(frame[4] ^ frame[5]);
    if (wrong_check) frame[6] ^= 0xFF;
    return frame;
}

}  // namespace

BootRom::BootRom(PacedLine& line, ProtocolLog& log, Settings settings)
    : line_(line), log_(log), settings_(std::move(settings)) {}

void BootRom::Enter(TimePoint now) {
    stage_ = Stage::kGreeting;
    line_.RestorePowerUpPace();  // a reset handset speaks at its power-up speed
    repeat_at_.reset();
    first_response_at_.reset();
    // With nobody holding the line, no timer is set; HostChanged arms it after an open.
    if (line_.host_present() && SpeaksOnOpen()) first_response_at_ = now + kFirstResponseDelay;
}

void BootRom::Leave() {
    first_response_at_.reset();
    repeat_at_.reset();
}

void BootRom::HostChanged(bool opened, TimePoint now) {
    if (!line_.host_present()) {
        // Half-way through a handshake the boot ROM starts over, and half a frame from a
        // host that has gone must not swallow the next host's request.
        first_response_at_.reset();
        repeat_at_.reset();
        stage_ = Stage::kGreeting;
        line_.DiscardInput();
        return;
    }
    // The timer follows whatever is open at the end of a batch of opens and closes.
    if (opened && stage_ == Stage::kGreeting && SpeaksOnOpen()) {
        first_response_at_ = now + kFirstResponseDelay;
        repeat_at_.reset();
    }
}

std::size_t BootRom::FrameLength() const {
    const uint8_t head = line_.InputByte(0);
    if (head == kFrameStart) return kDownloadRequest.size();
    // While greeting, every byte other than the frame start is its own one-byte frame, so wake-up
    // bytes and stray bytes are handled one at a time.
    if (stage_ == Stage::kGreeting || head != kLoaderFrameStart) return 1;
    if (line_.InputSize() < 3) return 3;
    // Bytes 1 and 2 hold a big-endian length; three header bytes and one check byte are added, so
    // 0x00 0x10 gives 20.
    return 3 + (std::size_t{line_.InputByte(1)} << 8 | line_.InputByte(2)) + 1;
}

BootRom::Outcome BootRom::HandleFrame(const std::vector<uint8_t>& frame, TimePoint now) {
    const uint8_t head = frame[0];
    if (head == kFrameStart) {
        HandleDownloadRequest(frame, now);
    } else if (head == kLoaderFrameStart && stage_ == Stage::kAwaitLoader) {
        return HandleLoaderFrame(frame, now);
    } else if (head == kWakeUp) {
        // A wake-up byte answers only in wake-up mode, while greeting, and when not silent.
        if (settings_.wakeup && stage_ == Stage::kGreeting && !settings_.silent)
            SendFirstResponse(now);
    } else {
        log_.Violation("unexpected byte " + Hex(head) + " at the boot ROM");
    }
    return Outcome::kStays;
}

void BootRom::SendResponse(int step, bool wrong_check, TimePoint now) {
    line_.Send(Response(step, wrong_check), now);
}

void BootRom::SendFirstResponse(TimePoint now) {
    line_.Send(settings_.noise_before_first_response, now);
    SendResponse(1, settings_.wrong_response == 1, now);
    log_.FirstResponseSent();
    repeat_at_.reset();
    // In wake-up mode nothing repeats; each new 0x13 asks again.
    if (!settings_.wakeup) repeat_at_ = now + kFirstResponseRepeat;
}

void BootRom::HandleDownloadRequest(const std::vector<uint8_t>& frame, TimePoint now) {
    log_.RecordFrame('Q', frame);
    // The frame is exactly seven bytes here, as FrameLength sized it.
    if (!std::equal(frame.begin(), frame.end(), kDownloadRequest.begin())) {
        log_.Violation("wrong download request");
        return;
    }
    // A silent boot ROM logs the request but stays in the greeting.
    if (settings_.silent) return;
    SendResponse(2, settings_.wrong_response == 2, now);
    stage_ = Stage::kAwaitLoader;
}

BootRom::Outcome BootRom::HandleLoaderFrame(const std::vector<uint8_t>& frame, TimePoint now) {
    log_.RecordFrame('L', frame);
    uint8_t check = 0;
    // The expected check byte is the XOR of every byte but the last.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) check ^= frame[i];
    if (settings_.silent) return Outcome::kStays;
    if (check != frame.back()) {
        log_.Violation("loader frame check byte " + Hex(frame.back()) + ", expected " + Hex(check));
        SendResponse(3, true, now);
        // Enter puts the stage back to greeting, restores the power-up pace and arms a new first
        // response if a host is present.
        Enter(now);
        return Outcome::kStays;
    }
    SendResponse(3, settings_.wrong_response == 3, now);
    return Outcome::kLoaderLoaded;
}

void BootRom::RunTimers(TimePoint now) {
    for (auto* timer : {&first_response_at_, &repeat_at_}) {
        // Each due timer is cleared and sends only while greeting with a host present. If both are
        // due, the first sets a new repeat deadline in the future, so the second is skipped.
        if (!*timer || **timer > now) continue;
        timer->reset();
        if (stage_ == Stage::kGreeting && line_.host_present()) SendFirstResponse(now);
    }
}

std::optional<TimePoint> BootRom::NextDeadline() const {
    // The earlier of the two deadlines is returned, or none when both are empty.
    if (first_response_at_ && (!repeat_at_ || *first_response_at_ < *repeat_at_))
        return first_response_at_;
    return repeat_at_;
}

}  // namespace handset_sim
