// The simulated handset's boot ROM: it greets a host that opens the line (or, woken, each
// 0x13 byte) with the first response, answers the download request with the second, and
// takes the loader frame: a right check byte gets the third response and hands over to
// the loader, a wrong one a third response with a wrong check byte and a fresh start.
// It speaks on the line it is given; the simulator starts the loader when told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "paced_line.h"
#include "protocol_log.h"

namespace handset_sim {

class BootRom {
public:
    struct Settings {
        bool wakeup = false;  // speaks only after a 0x13 wake-up byte
        // Injected faults.
        std::vector<uint8_t> noise_before_first_response;  // sent before every first response
        bool silent = false;                               // never answers
        int wrong_response = 0;  // 1, 2 or 3: that response has its check byte's bits inverted
    };
    enum class Outcome { kStays, kLoaderLoaded };

    BootRom(PacedLine& line, ProtocolLog& log, Settings settings);
    BootRom(const BootRom&) = delete;
    BootRom& operator=(const BootRom&) = delete;

    // Power-up or reset: the line back at its power-up speed, and a first response
    // ahead when a host has the line open and the boot ROM speaks on open.
    void Enter(TimePoint now);
    // The loader runs: the boot ROM's timers stop.
    void Leave();

    // The host opened or closed the line (opened: at least one open since the last
    // call). Called only while the boot ROM is in charge.
    void HostChanged(bool opened, TimePoint now);
    // Bytes came from the host: no stale first response may follow them.
    void HostSpoke() { repeat_at_.reset(); }

    // Length of the frame at the head of the line's input, as far as the bytes so far
    // tell; a value above the input's size means "wait for more".
    std::size_t FrameLength() const;
    // Takes one whole frame. kLoaderLoaded: the third response is sent and the loader is
    // to start now.
    Outcome HandleFrame(const std::vector<uint8_t>& frame, TimePoint now);

    void RunTimers(TimePoint now);
    std::optional<TimePoint> NextDeadline() const;

private:
    enum class Stage { kGreeting, kAwaitLoader };

    bool SpeaksOnOpen() const { return !settings_.wakeup && !settings_.silent; }
    void SendResponse(int step, bool wrong_check, TimePoint now);
    void SendFirstResponse(TimePoint now);
    void HandleDownloadRequest(const std::vector<uint8_t>& frame, TimePoint now);
    Outcome HandleLoaderFrame(const std::vector<uint8_t>& frame, TimePoint now);

    PacedLine& line_;
    ProtocolLog& log_;
    Settings settings_;
    Stage stage_ = Stage::kGreeting;
    std::optional<TimePoint> first_response_at_;
    std::optional<TimePoint> repeat_at_;
};

}  // namespace handset_sim
