// The simulated handset's end of the serial line: the pseudo-terminal, the bytes on their
// way in either direction, and the pace at which they travel. On a paced line a byte the
// host wrote counts as arrived only when its stop bit would have, and a byte the handset
// sends reaches the host only when it would have left the wire. The protocol layers above
// take whole frames of arrived bytes and queue their replies; every time is given by the
// caller, so the line itself never reads the clock.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pseudo_terminal.h"

namespace handset_sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class PacedLine {
public:
    struct Settings {
        // 0: as fast as the pseudo-terminal goes; else at most power_up_baud / 10 bytes
        // per second each way, until the handset changes its speed.
        uint32_t power_up_baud = 0;
        // Injected faults; byte counts run over the line's whole life, -1 turns them off.
        int64_t silence_after_bytes = -1;  // nothing more is sent once the protocol has
                                           // taken this many bytes
        int64_t hangup_after_bytes = -1;   // the line is closed once this many bytes were read
    };

    explicit PacedLine(Settings settings);
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    // Creates the pseudo-terminal. False with *error on failure.
    bool Open(std::string* error);
    const std::string& slave_path() const { return pty_.slave_path(); }

    // The speed both directions travel at (0: unpaced). A new speed applies to bytes
    // sent or read after the change.
    uint32_t pace() const { return pace_baud_; }
    void SetPace(uint32_t baud) { pace_baud_ = baud; }
    void RestorePowerUpPace() { pace_baud_ = settings_.power_up_baud; }

    // Queues bytes for the host; each leaves the wire one byte time after the previous
    // one. Nothing is queued on a line that was hung up or silenced.
    void Send(std::span<const uint8_t> bytes, TimePoint now);
    void Send(uint8_t byte, TimePoint now) { Send(std::span<const uint8_t>(&byte, 1), now); }

    // The host's bytes read so far and not yet taken, arrived or not.
    std::size_t InputSize() const { return pending_.size(); }
    uint8_t InputByte(std::size_t index) const { return pending_[index].value; }
    // Takes the first length bytes of the input once the last of them has arrived by now.
    // Nothing when fewer are there, or when the last arrives later: then its arrival is
    // the line's next deadline.
    std::optional<std::vector<uint8_t>> TakeFrame(std::size_t length, TimePoint now);
    void DiscardInput() { pending_.clear(); }

    // Opens and closes of the slave by the host since the last call, drained from the
    // watch; host_present() follows them.
    PseudoTerminal::WatchEvents ReadHostEvents();
    bool host_present() const { return host_opens_ > 0; }

    // A power cycle: what was on its way in either direction is lost, and the wire is
    // idle from now on.
    void LoseBytesInFlight(TimePoint now);
    // Drops what the host has not been handed yet and what it has not read yet of what
    // it was handed.
    void DiscardOutput();

    // The poll loop's side. BeginRound comes first in every round: it applies the
    // hang-up fault and forgets the deadlines of the previous round.
    void BeginRound(TimePoint now);
    // The master's entry for this round's poll; its fd is -1 (ignored by poll) while the
    // master is not watched.
    pollfd MasterPollEntry() const;
    // Takes the master's poll result; returns how many bytes were read from the host.
    std::size_t MasterReady(short revents, TimePoint now);
    // Hands the host every byte that is due by now, as far as the master takes them.
    void Flush(TimePoint now);
    // The earliest time at which the line has something to do, if any.
    std::optional<TimePoint> NextDeadline() const;
    int watch_fd() const { return pty_.watch(); }

    // Totals over the line's life.
    uint64_t bytes_sent() const { return bytes_sent_; }
    uint64_t bytes_received() const { return bytes_received_; }

private:
    struct InByte {
        uint8_t value;
        TimePoint arrival;  // when its stop bit would have arrived on a paced line
    };
    struct OutByte {
        uint8_t value;
        TimePoint due;  // when it may be handed to the host
    };

    bool Silenced() const;
    void HangUp();
    void ReadMaster(TimePoint now);

    Settings settings_;
    PseudoTerminal pty_;
    uint32_t pace_baud_ = 0;
    std::deque<InByte> pending_;
    std::deque<OutByte> outgoing_;
    TimePoint last_arrival_{};
    TimePoint line_free_{};
    bool master_writable_ = true;
    bool dead_ = false;            // hung up by the fault
    uint64_t consumed_ = 0;        // bytes taken by the protocol
    uint64_t bytes_received_ = 0;  // bytes read from the host
    uint64_t bytes_sent_ = 0;      // bytes handed to the host
    int host_opens_ = 0;           // the host as seen through the watch on the slave
    std::optional<TimePoint> next_input_at_;
    std::optional<TimePoint> master_retry_at_;
};

}  // namespace handset_sim
