#include "handset_sim.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "boot_rom.h"
#include "flash_memory.h"
#include "jtag_start_socket.h"
#include "loader.h"
#include "paced_line.h"
#include "state_file_lock.h"

namespace handset_sim {
namespace {

PacedLine::Settings LineSettings(const Options& o) {
    return {.power_up_baud = o.pace_baud,
            .silence_after_bytes = o.faults.silence_after_bytes,
            .hangup_after_bytes = o.faults.hangup_after_bytes};
}

BootRom::Settings BootRomSettings(const Options& o) {
    return {.wakeup = o.wakeup,
            .noise_before_first_response = o.faults.noise_before_first_response,
            .silent = o.faults.boot_rom_silent,
            .wrong_response = o.faults.wrong_boot_response};
}

Loader::Settings LoaderSettings(const Options& o) {
    const Faults& f = o.faults;
    return {.version_text = o.version_text,
            .flash_id = o.flash_id,
            .wrong_reply_at_chunk = f.wrong_reply_at_chunk,
            .wrong_reply_at_block = f.wrong_reply_at_block,
            .wrong_reply_at_erase = f.wrong_reply_at_erase,
            .no_reply_at_chunk = f.no_reply_at_chunk,
            .no_reply_at_block = f.no_reply_at_block,
            .no_reply_at_erase = f.no_reply_at_erase,
            .wrong_letter = f.wrong_letter,
            .no_version_text = f.no_version_text,
            .short_read_at = f.short_read_at};
}

}  // namespace

// The handset: the line, with the boot ROM or the loader in charge of it, and the flash;
// served by one thread that polls the line, the watch on the slave, the JTAG start
// socket and the wake-up event of the public calls. Everything below the mutex is
// touched only with it held.
struct Simulator::Impl final : ProtocolLog {
    explicit Impl(Options o)
        : options(std::move(o)),
          line(LineSettings(options)),
          boot_rom(line, *this, BootRomSettings(options)),
          loader(line, flash, *this, LoaderSettings(options)),
          jtag(options.jtag_socket, [this](TimePoint now) { StartLoaderByJtag(now); }) {}
    ~Impl() {
        if (wake_fd >= 0) close(wake_fd);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    const Options options;
    mutable std::mutex mutex;
    StateFileLock state_lock;  // held from Start until the simulator is destroyed
    FlashMemory flash;
    PacedLine line;
    BootRom boot_rom;
    Loader loader;
    JtagStartSocket jtag;
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> stop_requested{false};
    bool started = false;
    bool stopped = false;

    // The recording; its byte counts are the line's totals less these.
    Recording recording;
    uint64_t sent_before_recording = 0;
    uint64_t received_before_recording = 0;

    // ---- recording -------------------------------------------------------------------

    void RecordFrame(char command, const std::vector<uint8_t>& bytes) override {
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

    void Violation(std::string text) override { recording.violations.push_back(std::move(text)); }

    Recording Snapshot() const {
        Recording copy = recording;
        copy.bytes_sent = line.bytes_sent() - sent_before_recording;
        copy.bytes_received = line.bytes_received() - received_before_recording;
        copy.loader_running = loader.running();
        return copy;
    }

    void ClearRecording() {
        recording = Recording{};
        sent_before_recording = line.bytes_sent();
        received_before_recording = line.bytes_received();
    }

    // ---- who is in charge of the line ------------------------------------------------

    void EnterBootRom(TimePoint now) {
        loader.Halt();
        boot_rom.Enter(now);
    }

    void StartLoader(TimePoint now) {
        boot_rom.Leave();
        loader.Start(now);
    }

    // A JTAG start: the emulator resets the handset's processor into the loader. The
    // boot ROM greets every host that opens the line (a stand-in for the power-up a real
    // handset sends before the host is there), so a first response may sit unread in the
    // host's input; a real handset's would have been purged long before. It goes, so
    // that the host reads the loader's version text and nothing before it.
    void StartLoaderByJtag(TimePoint now) {
        line.RestorePowerUpPace();
        line.DiscardOutput();
        StartLoader(now);
    }

    // Off and on again: what was on its way in either direction is lost with the
    // handset's state, and the boot ROM starts as after power-up. The flash and the
    // counts of the injected faults stay; a line hung up by a fault stays dead.
    void PowerCycle(TimePoint now) {
        line.LoseBytesInFlight(now);
        EnterBootRom(now);
    }

    void ProcessInput(TimePoint now) {
        while (line.InputSize() > 0) {
            const std::size_t length =
                loader.running() ? loader.NextFrameLength() : boot_rom.FrameLength();
            const auto frame = line.TakeFrame(length, now);
            if (!frame) break;
            if (loader.running()) {
                if (loader.HandleFrame(*frame, now) == Loader::Outcome::kReset) EnterBootRom(now);
            } else if (boot_rom.HandleFrame(*frame, now) == BootRom::Outcome::kLoaderLoaded) {
                StartLoader(now);
            }
        }
    }

    void HandleWatchEvents(TimePoint now) {
        const auto events = line.ReadHostEvents();
        recording.slave_opens += events.opens;
        recording.slave_closes += events.closes;
        // A running loader keeps running when the host goes, as a handset on its own
        // power would.
        if (!loader.running()) boot_rom.HostChanged(events.opens > 0, now);
    }

    // ---- the poll loop ---------------------------------------------------------------

    std::optional<TimePoint> NextDeadline() const {
        std::optional<TimePoint> next;
        for (const auto& t :
             {boot_rom.NextDeadline(), loader.NextDeadline(), line.NextDeadline()}) {
            if (t && (!next || *t < *next)) next = t;
        }
        return next;
    }

    void Serve() {
        std::unique_lock lock(mutex);
        while (!stop_requested.load()) {
            TimePoint now = Clock::now();
            line.BeginRound(now);
            ProcessInput(now);
            boot_rom.RunTimers(now);
            loader.RunTimers(now);
            line.Flush(now);

            std::vector<pollfd> fds;
            fds.push_back({wake_fd, POLLIN, 0});
            fds.push_back({line.watch_fd(), POLLIN, 0});
            fds.push_back(line.MasterPollEntry());
            const std::size_t first_socket = jtag.AddPollEntries(fds);

            timespec timeout{};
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
            // The host is talking: no stale first response may follow.
            if (line.MasterReady(fds[2].revents, now) > 0) boot_rom.HostSpoke();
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

Simulator::~Simulator() {
    Stop();
}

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
    if (s.options.version_text.size() > Loader::kMaxVersionText) {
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
    if (!s.line.Open(error)) return fail();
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

const std::string& Simulator::SlavePath() const {
    return impl_->line.slave_path();
}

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
    return impl_->Snapshot();
}

void Simulator::ClearRecording() {
    std::lock_guard lock(impl_->mutex);
    impl_->ClearRecording();
}

void Simulator::StartLoaderDirectly() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->StartLoaderByJtag(Clock::now());
    }
    impl_->Wake();
}

}  // namespace handset_sim
