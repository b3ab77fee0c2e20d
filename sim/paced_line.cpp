/*
 * Keeps the handset's serial line as two timed queues over the pseudo-terminal master: bytes read
 * from the host wait in pending_ with arrival times until the protocol takes them as frames, and
 * replies wait in outgoing_ with due times until Flush writes them. On a paced line each direction
 * spaces its bytes one byte time apart from its own cursor (last_arrival_ in, line_free_ out), so
 * a burst read at once still arrives byte by byte. A poll loop drives it: BeginRound opens each
 * round, MasterPollEntry and MasterReady wrap the poll of the master, Flush writes what is due and
 * NextDeadline gives the time to wake.
 */
#include "paced_line.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace handset_sim {
namespace {

// The host may stream faster than a paced line delivers; beyond this much unconsumed
// input the simulator stops reading and lets the pseudo-terminal push back.
constexpr std::size_t kMaxPendingInput = 1u << 20;

// Not expected while the simulator's own slave descriptor is open; a failed read backs
// off for this long rather than spin.
constexpr std::chrono::milliseconds kReadRetry{50};

// Time one byte takes on the line: a start bit, 8 data bits and a stop bit.
Clock::duration ByteTime(uint32_t baud) {
    if (baud == 0) return Clock::duration::zero();
    // Ten bits at baud bits per second: 10^10 ns / 115200 = 86805 ns per byte, and 1041666 ns at
    // 9600; baud 0 is the unpaced line with no time per byte.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(10'000'000'000ll / baud));
}

}  // namespace

PacedLine::PacedLine(Settings settings)
    : settings_(std::move(settings)), pace_baud_(settings_.power_up_baud) {}

bool PacedLine::Open(std::string* error) {
    return pty_.Open(error);
}

bool PacedLine::Silenced() const {
    const int64_t limit = settings_.silence_after_bytes;
    // The limit counts bytes the protocol took, not bytes read, so input still waiting does not
    // silence the handset; a limit of 0 silences it at once.
    return limit >= 0 && consumed_ >= static_cast<uint64_t>(limit);
}

void PacedLine::Send(std::span<const uint8_t> bytes, TimePoint now) {
    if (dead_ || Silenced()) return;
    const auto byte_time = ByteTime(pace_baud_);
    for (const uint8_t value : bytes) {
        TimePoint due = now;
        if (pace_baud_ != 0) {
            // At 9600 baud, three bytes sent at t on an idle line are due at t+1.04, t+2.08 and
            // t+3.12 ms; bytes sent before line_free_ queue behind them.
            due = std::max(line_free_, now) + byte_time;
            line_free_ = due;
        }
        outgoing_.push_back({value, due});
    }
}

std::optional<std::vector<uint8_t>> PacedLine::TakeFrame(std::size_t length, TimePoint now) {
    if (length == 0 || pending_.size() < length) return std::nullopt;
    if (pending_[length - 1].arrival > now) {
        next_input_at_ = pending_[length - 1].arrival;
        return std::nullopt;
    }
    std::vector<uint8_t> frame(length);
    for (std::size_t i = 0; i < length; ++i) frame[i] = pending_[i].value;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
    consumed_ += length;
    return frame;
}

PseudoTerminal::WatchEvents PacedLine::ReadHostEvents() {
    const auto events = pty_.ReadWatchEvents();
    // Order within one batch is lost; an open and a close in one batch means the host
    // came and went.
    host_opens_ = std::max(0, host_opens_ + events.opens - events.closes);
    return events;
}

void PacedLine::LoseBytesInFlight(TimePoint now) {
    pending_.clear();
    outgoing_.clear();
    next_input_at_.reset();
    // Both cursors restart at now, so bytes after the cycle are timed from an idle wire rather
    // than behind the lost ones.
    last_arrival_ = now;
    line_free_ = now;
}

void PacedLine::DiscardOutput() {
    outgoing_.clear();
    pty_.DiscardUnreadByHost();
}

void PacedLine::HangUp() {
    pty_.HangUp();
    dead_ = true;
    pending_.clear();
    outgoing_.clear();
}

void PacedLine::BeginRound(TimePoint now) {
    // Checked at the round's start because ReadMaster stops reading exactly at the limit and then
    // reads nothing, so reaching it hangs up in the next round.
    if (!dead_ && settings_.hangup_after_bytes >= 0 &&
        bytes_received_ >= static_cast<uint64_t>(settings_.hangup_after_bytes)) {
        HangUp();
    }
    if (master_retry_at_ && *master_retry_at_ <= now) master_retry_at_.reset();
    next_input_at_.reset();
}

pollfd PacedLine::MasterPollEntry() const {
    if (dead_ || master_retry_at_) return {-1, 0, 0};
    short events = 0;
    if (pending_.size() < kMaxPendingInput) events |= POLLIN;
    // Writability is assumed until a write falls short, and only then is POLLOUT asked for.
    if (!master_writable_ && !outgoing_.empty()) events |= POLLOUT;
    return {pty_.master(), events, 0};
}

std::size_t PacedLine::MasterReady(short revents, TimePoint now) {
    if (dead_) return 0;
    if (revents & POLLOUT) master_writable_ = true;
    // A hang-up or error is read as well, so the failing read sets the retry delay instead of the
    // loop spinning on the same event.
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return 0;
    const uint64_t before = bytes_received_;
    ReadMaster(now);
    return static_cast<std::size_t>(bytes_received_ - before);
}

void PacedLine::ReadMaster(TimePoint now) {
    std::array<uint8_t, 65536> buffer{};
    std::size_t want = buffer.size();
    const int64_t hangup = settings_.hangup_after_bytes;
    if (hangup >= 0) {
        // With a hang-up limit of 100 and 90 bytes read, at most 10 are read now, leaving
        // bytes_received_ exactly at the limit.
        want = static_cast<std::size_t>(
            std::min<uint64_t>(want, static_cast<uint64_t>(hangup) - bytes_received_));
    }
    const ssize_t n = want == 0 ? 0 : read(pty_.master(), buffer.data(), want);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        master_retry_at_ = now + kReadRetry;
        return;
    }
    bytes_received_ += static_cast<uint64_t>(n);
    const auto byte_time = ByteTime(pace_baud_);
    for (ssize_t i = 0; i < n; ++i) {
        TimePoint arrival = now;
        if (pace_baud_ != 0) {
            // A burst of three bytes read at t at 115200 baud arrives at t+86.8, t+173.6 and
            // t+260.4 microseconds.
            arrival = std::max(last_arrival_, now) + byte_time;
            last_arrival_ = arrival;
        }
        pending_.push_back({buffer[static_cast<std::size_t>(i)], arrival});
    }
}

void PacedLine::Flush(TimePoint now) {
    if (dead_ || !master_writable_) return;
    std::array<uint8_t, 4096> buffer{};
    while (!outgoing_.empty() && outgoing_.front().due <= now) {
        std::size_t count = 0;
        while (count < buffer.size() && count < outgoing_.size() && outgoing_[count].due <= now) {
            buffer[count] = outgoing_[count].value;
            ++count;
        }
        const ssize_t n = write(pty_.master(), buffer.data(), count);
        if (n < 0 && errno == EINTR) continue;
        // A failed or short write marks the master unwritable; MasterPollEntry then asks poll for
        // POLLOUT.
        if (n <= 0) {
            master_writable_ = false;
            return;
        }
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
        bytes_sent_ += static_cast<uint64_t>(n);
        if (static_cast<std::size_t>(n) < count) {
            master_writable_ = false;
            return;
        }
    }
}

std::optional<TimePoint> PacedLine::NextDeadline() const {
    std::optional<TimePoint> next = next_input_at_;
    if (master_retry_at_ && (!next || *master_retry_at_ < *next)) next = master_retry_at_;
    // Output counts as a deadline only while the master is writable; otherwise POLLOUT wakes the
    // loop.
    if (!dead_ && master_writable_ && !outgoing_.empty() &&
        (!next || outgoing_.front().due < *next)) {
        next = outgoing_.front().due;
    }
    return next;
}

}  // namespace handset_sim
