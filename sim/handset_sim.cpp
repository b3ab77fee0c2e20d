#include "handset_sim.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "chunk_checksum.h"
#include "flash_memory.h"
#include "jtag_start_socket.h"
#include "pseudo_terminal.h"
#include "state_file_lock.h"

namespace handset_sim {
namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;

constexpr std::array<uint8_t, 7> kDownloadRequest = {0x1B, 0xF6, 0x02, 0x00, 0x52, 0x01, 0x53};
constexpr uint8_t kWakeUp = 0x13;
constexpr uint8_t kLoaderFrameStart = 0x02;
constexpr std::size_t kMaxChunk = 8192;
constexpr std::size_t kMaxVersionText = 12;
// A read command asks for at most 1 KiB; anything past this is a corrupted frame that
// would otherwise make the handset stream for minutes.
constexpr uint32_t kMaxReadLength = 1u << 20;
// The host may stream faster than a paced line delivers; beyond this much unconsumed
// input the simulator stops reading and lets the pseudo-terminal push back.
constexpr std::size_t kMaxPendingInput = 1u << 20;

// The host purges its input when it opens the port and then waits 500 ms; the boot ROM
// speaks after that, and again every 2 s while the host stays silent.
constexpr milliseconds kFirstResponseDelay{600};
constexpr milliseconds kFirstResponseRepeat{2000};
constexpr milliseconds kSpeedReplyDelay{50};
// The host sleeps and purges after a speed command before it listens for 'H', so the
// loader repeats 'H' until the host confirms with 'R'.
constexpr milliseconds kSpeedReplyRepeat{200};

std::array<uint8_t, 7> BootResponse(int step, bool wrong_check) {
    std::array<uint8_t, 7> frame = {0x1B, 0xF6, 0x02, 0x00, 0x41, static_cast<uint8_t>(step), 0};
    frame[6] = static_cast<uint8_t>(frame[4] ^ frame[5]);
    if (wrong_check) frame[6] ^= 0xFF;
    return frame;
}

uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::string Hex(uint32_t value) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%X", value);
    return text.data();
}

// Time one byte takes on the line: a start bit, 8 data bits and a stop bit.
Clock::duration ByteTime(uint32_t baud) {
    if (baud == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000ll / baud));
}

enum class Phase { kBootRom, kBootAwaitLoader, kLoader };
enum class LoaderMode { kCommand, kProgram, kSpeedAwaitConfirm };

struct InByte {
    uint8_t value;
    TimePoint arrival;  // when its stop bit would have arrived on a paced line
};

struct OutByte {
    uint8_t value;
    TimePoint due;      // when it may be handed to the host
};

}  // namespace

struct Simulator::Impl {
    explicit Impl(Options o)
        : options(std::move(o)), jtag(options.jtag_socket, [this](TimePoint now) { StartLoaderByJtag(now); }) {}
    ~Impl() {
        if (wake_fd >= 0) close(wake_fd);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    Options options;
    mutable std::mutex mutex;
    StateFileLock state_lock;  // held from Start until the simulator is destroyed
    FlashMemory flash;
    Recording recording;
    PseudoTerminal pty;
    JtagStartSocket jtag;
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> stop_requested{false};
    bool started = false;
    bool stopped = false;

    // The wire.
    std::deque<InByte> pending;
    std::deque<OutByte> outgoing;
    TimePoint last_arrival{};
    TimePoint line_free{};
    uint32_t pace_baud = 0;
    bool master_writable = true;
    bool line_dead = false;
    uint64_t consumed = 0;        // bytes taken by the protocol since start
    uint64_t received_total = 0;  // bytes read from the line since start
    std::optional<TimePoint> next_input_at;
    std::optional<TimePoint> master_retry_at;

    // The host as seen through the watch on the slave.
    int host_opens = 0;

    // Boot ROM.
    Phase phase = Phase::kBootRom;
    std::optional<TimePoint> first_response_at;
    std::optional<TimePoint> repeat_at;

    // Loader.
    LoaderMode mode = LoaderMode::kCommand;
    uint32_t program_address = 0;
    uint32_t program_remaining = 0;
    std::vector<bool> touched;  // blocks erased or programmed since the loader started
    std::optional<TimePoint> speed_reply_at;
    uint32_t speed_baud = 0;
    int chunks_seen = 0;
    int blocks_seen = 0;
    int erases_seen = 0;
    int reads_seen = 0;

    // ---- output ----------------------------------------------------------------------

    bool Silenced() const {
        const int64_t limit = options.faults.silence_after_bytes;
        return limit >= 0 && consumed >= static_cast<uint64_t>(limit);
    }

    void Send(const uint8_t* data, std::size_t count, TimePoint now) {
        if (line_dead || Silenced()) return;
        const auto byte_time = ByteTime(pace_baud);
        for (std::size_t i = 0; i < count; ++i) {
            TimePoint due = now;
            if (pace_baud != 0) {
                due = std::max(line_free, now) + byte_time;
                line_free = due;
            }
            outgoing.push_back({data[i], due});
        }
    }
    void Send(std::initializer_list<uint8_t> bytes, TimePoint now) {
        Send(bytes.begin(), bytes.size(), now);
    }
    template <std::size_t N>
    void Send(const std::array<uint8_t, N>& bytes, TimePoint now) {
        Send(bytes.data(), bytes.size(), now);
    }

    void Flush(TimePoint now) {
        if (line_dead || !master_writable) return;
        std::array<uint8_t, 4096> buffer{};
        while (!outgoing.empty() && outgoing.front().due <= now) {
            std::size_t count = 0;
            while (count < buffer.size() && count < outgoing.size() && outgoing[count].due <= now) {
                buffer[count] = outgoing[count].value;
                ++count;
            }
            const ssize_t n = write(pty.master(), buffer.data(), count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                master_writable = false;
                return;
            }
            outgoing.erase(outgoing.begin(), outgoing.begin() + n);
            recording.bytes_sent += static_cast<uint64_t>(n);
            if (static_cast<std::size_t>(n) < count) {
                master_writable = false;
                return;
            }
        }
    }

    void Violation(std::string text) { recording.violations.push_back(std::move(text)); }

    void Record(char command, const std::vector<uint8_t>& bytes) {
        Frame frame;
        frame.command = command;
        frame.length = bytes.size();
        if (command == 'M' && bytes.size() > kRecordedChunkLimit) {
            frame.bytes.assign(bytes.begin(), bytes.begin() + kRecordedChunkPrefix);
        } else {
            frame.bytes = bytes;
        }
        recording.frames.push_back(std::move(frame));
    }

    // ---- boot ROM --------------------------------------------------------------------

    bool BootRomSpeaksOnOpen() const {
        return !options.wakeup && !options.faults.boot_rom_silent;
    }

    void SendFirstResponse(TimePoint now) {
        const auto& noise = options.faults.noise_before_first_response;
        Send(noise.data(), noise.size(), now);
        Send(BootResponse(1, options.faults.wrong_boot_response == 1), now);
        repeat_at.reset();
        if (!options.wakeup) repeat_at = now + kFirstResponseRepeat;
    }

    void EnterBootRom(TimePoint now) {
        phase = Phase::kBootRom;
        pace_baud = options.pace_baud;  // a reset handset speaks at its power-up speed
        mode = LoaderMode::kCommand;
        speed_reply_at.reset();
        repeat_at.reset();
        first_response_at.reset();
        recording.loader_running = false;
        if (host_opens > 0 && BootRomSpeaksOnOpen()) first_response_at = now + kFirstResponseDelay;
    }

    void StartLoader(TimePoint now) {
        phase = Phase::kLoader;
        mode = LoaderMode::kCommand;
        first_response_at.reset();
        repeat_at.reset();
        speed_reply_at.reset();
        touched.assign(flash.BlockCount(), false);
        recording.loader_running = true;
        if (!options.faults.no_version_text) {
            const std::string& text = options.version_text;
            Send(reinterpret_cast<const uint8_t*>(text.data()), std::min(text.size(), kMaxVersionText),
                 now);
        }
    }

    // A JTAG start: the emulator resets the handset's processor into the loader. The
    // boot ROM greets every host that opens the line (a stand-in for the power-up a real
    // handset sends before the host is there), so a first response may sit unread in the
    // host's input; a real handset's would have been purged long before. It goes, so
    // that the host reads the loader's version text and nothing before it.
    void StartLoaderByJtag(TimePoint now) {
        pace_baud = options.pace_baud;
        outgoing.clear();
        pty.DiscardUnreadByHost();
        StartLoader(now);
    }

    void HandleDownloadRequest(const std::vector<uint8_t>& frame, TimePoint now) {
        Record('Q', frame);
        if (!std::equal(frame.begin(), frame.end(), kDownloadRequest.begin())) {
            Violation("wrong download request");
            return;
        }
        if (options.faults.boot_rom_silent) return;
        Send(BootResponse(2, options.faults.wrong_boot_response == 2), now);
        phase = Phase::kBootAwaitLoader;
    }

    void HandleLoaderFrame(const std::vector<uint8_t>& frame, TimePoint now) {
        Record('L', frame);
        uint8_t check = 0;
        for (std::size_t i = 0; i + 1 < frame.size(); ++i) check ^= frame[i];
        if (options.faults.boot_rom_silent) return;
        if (check != frame.back()) {
            Violation("loader frame check byte " + Hex(frame.back()) + ", expected " + Hex(check));
            Send(BootResponse(3, true), now);
            EnterBootRom(now);
            return;
        }
        Send(BootResponse(3, options.faults.wrong_boot_response == 3), now);
        StartLoader(now);
    }

    // ---- loader ----------------------------------------------------------------------

    uint8_t WrongLetter() const {
        return options.faults.wrong_letter == 'R' ? 'S' : options.faults.wrong_letter;
    }

    // The program command erases first, so that a one-shot download (which never erases
    // separately) does not AND new data into old. Only blocks not yet erased or
    // programmed since the loader started are erased: an image that starts inside a
    // block arrives as pieces straddling two blocks, and the second piece must not wipe
    // what the first wrote.
    void EraseUntouchedBlocks(uint32_t address, uint32_t length) {
        const uint64_t begin = address;
        const uint64_t end = begin + length;
        for (std::size_t i = 0; i < flash.BlockCount(); ++i) {
            const FlashBlock block = flash.Block(i);
            const uint64_t block_end = uint64_t{block.start} + block.size;
            if (block.start >= end || block_end <= begin) continue;
            if (!touched[i]) flash.EraseBlock(i);
            touched[i] = true;
        }
    }

    void HandleRead(const std::vector<uint8_t>& frame, TimePoint now) {
        Record('r', frame);
        ++reads_seen;
        const uint32_t address = Le32(frame, 1);
        uint32_t length = Le32(frame, 5);
        if (length > kMaxReadLength) {
            Violation("read of " + std::to_string(length) + " bytes at " + Hex(address));
            return;
        }
        if (options.faults.short_read_at == reads_seen && length > 0) --length;
        std::vector<uint8_t> data(length);
        flash.Read(address, length, data.data());
        Send(data.data(), data.size(), now);
    }

    void HandleErase(const std::vector<uint8_t>& frame, TimePoint now) {
        Record('e', frame);
        ++erases_seen;
        const uint32_t address = Le32(frame, 1);
        const auto block = flash.BlockAt(address);
        if (block) {
            flash.EraseBlock(*block);
            touched[*block] = true;
        } else {
            Violation("erase at " + Hex(address) + " outside the flash");
        }
        if (options.faults.no_reply_at_erase == erases_seen) return;
        const uint8_t reply = options.faults.wrong_reply_at_erase == erases_seen ? WrongLetter() : 'R';
        Send({reply}, now);
    }

    void FinishBlock(TimePoint now) {
        ++blocks_seen;
        mode = LoaderMode::kCommand;
        if (options.faults.no_reply_at_block == blocks_seen) return;
        const uint8_t reply = options.faults.wrong_reply_at_block == blocks_seen ? WrongLetter() : 'T';
        Send({reply}, now);
    }

    void HandleProgram(const std::vector<uint8_t>& frame, TimePoint now) {
        Record('p', frame);
        program_address = Le32(frame, 1);
        program_remaining = Le32(frame, 5);
        if (program_remaining == 0) {
            FinishBlock(now);
            return;
        }
        if (uint64_t{program_address} + program_remaining > (1ull << 32)) {
            Violation("program range at " + Hex(program_address) + " wraps the address space");
        }
        EraseUntouchedBlocks(program_address, program_remaining);
        mode = LoaderMode::kProgram;
    }

    void HandleChunk(const std::vector<uint8_t>& frame, TimePoint now) {
        Record('M', frame);
        ++chunks_seen;
        const std::size_t count = frame.size() - 5;
        const uint8_t* data = frame.data() + 1;
        const uint32_t received = Le32(frame, 1 + count);
        if (!ChunkChecksumMatches(data, count, received)) {
            Violation("chunk " + std::to_string(chunks_seen) + " at " + Hex(program_address) +
                      " has checksum " + Hex(received) + ", expected " +
                      Hex(ChunkChecksum(data, count)));
            mode = LoaderMode::kCommand;
            Send({WrongLetter()}, now);
            return;
        }
        if (flash.Program(program_address, data, count) != 0) {
            Violation("chunk " + std::to_string(chunks_seen) + " at " + Hex(program_address) +
                      " reaches outside the flash");
        }
        program_address += static_cast<uint32_t>(count);
        program_remaining -= static_cast<uint32_t>(count);
        // An injected fault ends the program command: the host gives up on it.
        if (options.faults.no_reply_at_chunk == chunks_seen) {
            mode = LoaderMode::kCommand;
            return;
        }
        if (options.faults.wrong_reply_at_chunk == chunks_seen) {
            mode = LoaderMode::kCommand;
            Send({WrongLetter()}, now);
            return;
        }
        Send({'R'}, now);
        if (program_remaining == 0) FinishBlock(now);
    }

    void HandleSpeed(const std::vector<uint8_t>& frame, TimePoint now) {
        Record('b', frame);
        const uint32_t divisor = uint32_t{frame[1]} << 8 | frame[2];
        speed_baud = pace_baud;
        if (divisor == 0) {
            Violation("speed command with divisor 0");
        } else if (pace_baud != 0) {
            speed_baud = 13'000'000u / (16u * divisor);
        }
        mode = LoaderMode::kSpeedAwaitConfirm;
        speed_reply_at = now + kSpeedReplyDelay;
    }

    // ---- framing ---------------------------------------------------------------------

    // Length of the frame at the head of the input, as far as the bytes so far tell;
    // a value above pending.size() means "wait for more".
    std::size_t FrameLength() {
        const uint8_t head = pending.front().value;
        switch (phase) {
            case Phase::kBootRom:
                return head == 0x1B ? kDownloadRequest.size() : 1;
            case Phase::kBootAwaitLoader:
                if (head == 0x1B) return kDownloadRequest.size();
                if (head != kLoaderFrameStart) return 1;
                if (pending.size() < 3) return 3;
                return 3 + (std::size_t{pending[1].value} << 8 | pending[2].value) + 1;
            case Phase::kLoader:
                break;
        }
        if (mode == LoaderMode::kProgram && head == 'M') {
            return 1 + std::min<std::size_t>(kMaxChunk, program_remaining) + 4;
        }
        if (mode == LoaderMode::kSpeedAwaitConfirm && head == 'R') return 1;
        switch (head) {
            case 'r': return 9;
            case 'q': return 5;
            case 'b': return 4;
            case 'e': return 6;
            case 'p': return 11;
            default: return 1;
        }
    }

    // A loader waiting for a chunk or a speed confirmation that gets something else
    // gives up waiting and takes the byte as a command.
    void LeaveModeOnUnexpectedByte() {
        if (phase != Phase::kLoader || pending.empty()) return;
        const uint8_t head = pending.front().value;
        if (mode == LoaderMode::kProgram && head != 'M') {
            Violation("expected a data chunk, got " + Hex(head));
            mode = LoaderMode::kCommand;
        } else if (mode == LoaderMode::kSpeedAwaitConfirm && head != 'R') {
            Violation("expected 'R' after the speed change, got " + Hex(head));
            mode = LoaderMode::kCommand;
            speed_reply_at.reset();
        }
    }

    void HandleFrame(const std::vector<uint8_t>& frame, TimePoint now) {
        const uint8_t head = frame[0];
        if (phase != Phase::kLoader) {
            if (head == 0x1B) {
                HandleDownloadRequest(frame, now);
            } else if (head == kLoaderFrameStart && phase == Phase::kBootAwaitLoader) {
                HandleLoaderFrame(frame, now);
            } else if (head == kWakeUp) {
                if (options.wakeup && phase == Phase::kBootRom && !options.faults.boot_rom_silent) {
                    SendFirstResponse(now);
                }
            } else {
                Violation("unexpected byte " + Hex(head) + " at the boot ROM");
            }
            return;
        }
        if (mode == LoaderMode::kProgram) {
            HandleChunk(frame, now);
            return;
        }
        if (mode == LoaderMode::kSpeedAwaitConfirm) {
            Record('R', frame);
            mode = LoaderMode::kCommand;
            speed_reply_at.reset();
            return;
        }
        switch (head) {
            case 'r': HandleRead(frame, now); break;
            case 'q':
                Record('q', frame);
                Send(options.flash_id.data(), options.flash_id.size(), now);
                break;
            case '0':
                Record('0', frame);
                EnterBootRom(now);
                break;
            case 'b': HandleSpeed(frame, now); break;
            case 'e': HandleErase(frame, now); break;
            case 'p': HandleProgram(frame, now); break;
            default: Violation("unknown command letter " + Hex(head)); break;
        }
    }

    void ProcessInput(TimePoint now) {
        next_input_at.reset();
        while (!pending.empty()) {
            LeaveModeOnUnexpectedByte();
            const std::size_t need = FrameLength();
            if (pending.size() < need) break;
            if (pending[need - 1].arrival > now) {
                next_input_at = pending[need - 1].arrival;
                break;
            }
            std::vector<uint8_t> frame(need);
            for (std::size_t i = 0; i < need; ++i) frame[i] = pending[i].value;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(need));
            consumed += need;
            HandleFrame(frame, now);
        }
    }

    // ---- events ----------------------------------------------------------------------

    void RunTimers(TimePoint now) {
        if (first_response_at && *first_response_at <= now) {
            first_response_at.reset();
            if (phase == Phase::kBootRom && host_opens > 0) SendFirstResponse(now);
        }
        if (repeat_at && *repeat_at <= now) {
            repeat_at.reset();
            if (phase == Phase::kBootRom && host_opens > 0) SendFirstResponse(now);
        }
        if (speed_reply_at && *speed_reply_at <= now) {
            if (phase == Phase::kLoader && mode == LoaderMode::kSpeedAwaitConfirm) {
                pace_baud = speed_baud;  // 'H' already travels at the new speed
                Send({'H'}, now);
                speed_reply_at = now + kSpeedReplyRepeat;
            } else {
                speed_reply_at.reset();
            }
        }
    }

    // Off and on again: what was on its way in either direction is lost with the
    // handset's state, and the boot ROM starts as after power-up. The flash and the
    // counts of the injected faults stay; a line hung up by a fault stays dead.
    void PowerCycle(TimePoint now) {
        pending.clear();
        outgoing.clear();
        next_input_at.reset();
        last_arrival = now;
        line_free = now;
        EnterBootRom(now);
    }

    void HangUpLine() {
        pty.HangUp();
        line_dead = true;
        pending.clear();
        outgoing.clear();
    }

    void ReadMaster(TimePoint now) {
        std::array<uint8_t, 65536> buffer{};
        std::size_t want = buffer.size();
        const int64_t hangup = options.faults.hangup_after_bytes;
        if (hangup >= 0) {
            want = static_cast<std::size_t>(
                std::min<uint64_t>(want, static_cast<uint64_t>(hangup) - received_total));
        }
        const ssize_t n = want == 0 ? 0 : read(pty.master(), buffer.data(), want);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            // Not expected while the own slave descriptor is open; back off rather than spin.
            master_retry_at = now + milliseconds(50);
            return;
        }
        recording.bytes_received += static_cast<uint64_t>(n);
        received_total += static_cast<uint64_t>(n);
        repeat_at.reset();  // the host is talking: no stale first response may follow
        const auto byte_time = ByteTime(pace_baud);
        for (ssize_t i = 0; i < n; ++i) {
            TimePoint arrival = now;
            if (pace_baud != 0) {
                arrival = std::max(last_arrival, now) + byte_time;
                last_arrival = arrival;
            }
            pending.push_back({buffer[static_cast<std::size_t>(i)], arrival});
        }
    }

    void HandleWatchEvents(TimePoint now) {
        const auto events = pty.ReadWatchEvents();
        // Order within one batch is lost; an open and a close in one batch means the host
        // came and went, and the boot ROM timer follows whatever is open at the end.
        recording.slave_opens += events.opens;
        recording.slave_closes += events.closes;
        host_opens = std::max(0, host_opens + events.opens - events.closes);
        if (events.opens > 0 && host_opens > 0 && phase == Phase::kBootRom && BootRomSpeaksOnOpen()) {
            first_response_at = now + kFirstResponseDelay;
            repeat_at.reset();
        }
        if (host_opens == 0) {
            first_response_at.reset();
            repeat_at.reset();
            // A boot ROM half-way through a handshake starts over, and half a frame from a
            // host that has gone must not swallow the next host's request. A running
            // loader keeps running, as a handset on its own power would.
            if (phase != Phase::kLoader) {
                phase = Phase::kBootRom;
                pending.clear();
            }
        }
    }

    std::optional<TimePoint> NextDeadline() const {
        std::optional<TimePoint> next;
        auto consider = [&next](const std::optional<TimePoint>& t) {
            if (t && (!next || *t < *next)) next = t;
        };
        consider(first_response_at);
        consider(repeat_at);
        consider(speed_reply_at);
        consider(next_input_at);
        consider(master_retry_at);
        if (!line_dead && master_writable && !outgoing.empty()) consider(outgoing.front().due);
        return next;
    }

    void Serve() {
        std::unique_lock lock(mutex);
        while (!stop_requested.load()) {
            TimePoint now = Clock::now();
            if (!line_dead && options.faults.hangup_after_bytes >= 0 &&
                received_total >= static_cast<uint64_t>(options.faults.hangup_after_bytes)) {
                HangUpLine();
            }
            if (master_retry_at && *master_retry_at <= now) master_retry_at.reset();
            ProcessInput(now);
            RunTimers(now);
            Flush(now);

            std::vector<pollfd> fds;
            fds.push_back({wake_fd, POLLIN, 0});
            fds.push_back({pty.watch(), POLLIN, 0});
            const bool poll_master = !line_dead && !master_retry_at;
            if (poll_master) {
                short events = 0;
                if (pending.size() < kMaxPendingInput) events |= POLLIN;
                if (!master_writable && !outgoing.empty()) events |= POLLOUT;
                fds.push_back({pty.master(), events, 0});
            }
            const std::size_t first_socket = jtag.AddPollEntries(fds);

            timespec timeout {};
            timespec* timeout_ptr = nullptr;
            if (const auto deadline = NextDeadline()) {
                auto wait = *deadline - now;
                if (wait < Clock::duration::zero()) wait = Clock::duration::zero();
                // Paced bytes are handed over in batches of at least 100 us so that a fast
                // line does not wake the thread for every byte; a longer floor would add
                // a turnaround to every short command and slow a fast line's read-back.
                constexpr auto kBatch = std::chrono::microseconds(100);
                if (wait > Clock::duration::zero() && wait < kBatch) wait = kBatch;
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                timeout_ptr = &timeout;
            }

            lock.unlock();
            const int ready = ppoll(fds.data(), fds.size(), timeout_ptr, nullptr);
            lock.lock();
            if (ready < 0) {
                if (errno == EINTR) continue;
                Violation(std::string("poll failed: ") + std::strerror(errno));
                break;
            }
            now = Clock::now();
            if (fds[0].revents & POLLIN) {
                uint64_t value = 0;
                [[maybe_unused]] const ssize_t n = read(wake_fd, &value, sizeof value);
            }
            if (poll_master && !line_dead) {
                const short revents = fds[2].revents;
                if (revents & POLLOUT) master_writable = true;
                if (revents & (POLLIN | POLLHUP | POLLERR)) ReadMaster(now);
            }
            if (fds[1].revents & POLLIN) HandleWatchEvents(now);
            jtag.Serve(fds, first_socket, now);
        }
    }

    void Wake() const {
        if (wake_fd < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
    }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start(std::string* error) {
    std::string scratch;
    if (error == nullptr) error = &scratch;
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    if (s.started) {
        *error = "the simulator is already started";
        return false;
    }
    if (s.options.flash_file.empty()) {
        *error = "no flash state file given";
        return false;
    }
    if (s.options.version_text.size() > kMaxVersionText) {
        *error = "version text longer than 12 bytes";
        return false;
    }
    // A state file that cannot be saved would lose every write of the run at its end.
    if (!FlashMemory::CanSave(s.options.flash_file, error)) return false;
    // Locked before the flash is read: a simulator that ends saves before it lets go,
    // so the next one reads what the last one wrote.
    if (!s.state_lock.Acquire(s.options.flash_file, error)) return false;
    auto fail = [&s] {
        s.state_lock.Release();
        return false;
    };
    if (!s.flash.Load(s.options.layout_ini, s.options.flash_file, error)) return fail();
    s.flash.SetStuckBit(s.options.faults.stuck_bit_address, s.options.faults.stuck_bit_mask);
    s.touched.assign(s.flash.BlockCount(), false);
    s.pace_baud = s.options.pace_baud;
    if (!s.pty.Open(error)) return fail();
    s.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wake_fd < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return fail();
    }
    if (!s.jtag.Open(error)) return fail();
    s.started = true;
    s.thread = std::thread([&s] { s.Serve(); });
    return true;
}

const std::string& Simulator::SlavePath() const { return impl_->pty.slave_path(); }

void Simulator::Stop() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started || s.stopped) return;
        s.stopped = true;
    }
    s.stop_requested = true;
    s.Wake();
    if (s.thread.joinable()) s.thread.join();
    std::lock_guard lock(s.mutex);
    s.jtag.Close();
    if (s.wake_fd >= 0) {
        close(s.wake_fd);
        s.wake_fd = -1;
    }
    std::string error;
    if (!s.flash.Save(s.options.flash_file, &error)) s.Violation(error);
}

bool Simulator::PowerCycle(std::string* error) {
    std::string scratch;
    if (error == nullptr) error = &scratch;
    Impl& s = *impl_;
    bool saved = false;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started || s.stopped) {
            *error = "the simulator is not running";
            return false;
        }
        s.PowerCycle(Clock::now());
        // Saved before the serving thread runs again: by the time the boot ROM speaks,
        // the state file holds the flash of the cycle.
        saved = s.flash.Save(s.options.flash_file, error);
    }
    s.Wake();
    return saved;
}

bool Simulator::SaveFlash(std::string* error) {
    std::string scratch;
    std::lock_guard lock(impl_->mutex);
    return impl_->flash.Save(impl_->options.flash_file, error != nullptr ? error : &scratch);
}

std::vector<uint8_t> Simulator::Flash() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->flash.Bytes();
}

void Simulator::PokeFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->flash.Poke(address, bytes);
}

Recording Simulator::GetRecording() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recording;
}

void Simulator::ClearRecording() {
    std::lock_guard lock(impl_->mutex);
    const bool running = impl_->recording.loader_running;
    impl_->recording = Recording{};
    impl_->recording.loader_running = running;
}

void Simulator::StartLoaderDirectly() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->StartLoaderByJtag(Clock::now());
    }
    impl_->Wake();
}

}  // namespace handset_sim
