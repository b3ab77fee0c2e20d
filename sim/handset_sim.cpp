#include "handset_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// One JSON line per handset, in the order they were switched on.
std::string CountsText(const std::vector<HandsetCounts>& counts) {
    std::string text;
    for (const auto& c : counts) {
        char line[448];
        std::snprintf(line, sizeof line,
                      "{\"handset\":%d,\"present\":%s,\"loader_starts\":%d,\"resets\":%d,"
                      "\"erased\":%d,\"programmed\":%d,\"blocks_erased\":%llu,"
                      "\"program_commands\":%llu,\"answer_ms\":%lld,\"closed_ms\":%lld,"
                      "\"reopened_ms\":%lld,\"spoke_ms\":%lld,\"switched_on_ms\":%lld}\n",
                      c.number, c.present ? "true" : "false", c.loader_starts, c.resets, c.erased,
                      c.programmed, static_cast<unsigned long long>(c.blocks_erased),
                      static_cast<unsigned long long>(c.program_commands),
                      static_cast<long long>(c.answer_ms), static_cast<long long>(c.closed_ms),
                      static_cast<long long>(c.reopened_ms), static_cast<long long>(c.spoke_ms),
                      static_cast<long long>(c.switched_on_ms));
        text += line;
    }
    return text;
}

// Writes text into path through a temporary file beside it and a rename, so that a
// reader sees the old file or the new one, never half of one.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = done == text.size() && fchmod(fd, 0644) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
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
          jtag(options.jtag_socket, [this](TimePoint now) { return StartLoaderByJtag(now); }),
          jtag_tcp(options.jtag_tcp_port,
                   [this](TimePoint now) { return StartLoaderByJtag(now); }) {
        counts.push_back({.number = 1});
    }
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
    JtagStartSocket jtag_tcp;
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> stop_requested{false};
    bool started = false;
    bool stopped = false;

    // The recording; its byte counts are the line's totals less these.
    Recording recording;
    uint64_t sent_before_recording = 0;
    uint64_t received_before_recording = 0;

    // The operator: whether a handset is on the line, when it goes and when the next
    // one comes, and what each handset went through.
    bool present = true;
    std::optional<TimePoint> remove_at;
    std::optional<TimePoint> switch_on_at;
    std::vector<uint8_t> new_handset_bytes;  // the flash of every new handset
    std::vector<HandsetCounts> counts;
    bool session_erased = false;  // in the running loader session
    bool session_programmed = false;
    bool counts_changed = false;  // not yet in the stats file
    bool stats_failed = false;    // told once, not on every change
    // When the handset on the line first greeted the host, and when it was switched on.
    std::optional<TimePoint> first_greeting;
    TimePoint switched_on = Clock::now();

    static int64_t MsBetween(TimePoint from, TimePoint to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    }

    // ---- recording -------------------------------------------------------------------

    void RecordFrame(char command, const std::vector<uint8_t>& bytes) override {
        if (command == 'Q' && first_greeting && counts.back().answer_ms < 0) {
            counts.back().answer_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Clock::now() - *first_greeting)
                                          .count();
            counts_changed = true;
        }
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

    void FirstResponseSent() override {
        if (first_greeting) return;
        first_greeting = Clock::now();
        counts.back().switched_on_ms = MsBetween(switched_on, *first_greeting);
        counts_changed = true;
    }

    // The host's steps between the first response and the download request.
    void NoteHostEvents(const PseudoTerminal::WatchEvents& events, TimePoint now) {
        HandsetCounts& c = counts.back();
        if (!first_greeting || c.answer_ms >= 0) return;
        if (c.closed_ms < 0 && events.closes > 0) c.closed_ms = MsBetween(*first_greeting, now);
        if (c.reopened_ms < 0 && events.opens > 0) c.reopened_ms = MsBetween(*first_greeting, now);
    }
    void NoteHostSpoke(TimePoint now) {
        HandsetCounts& c = counts.back();
        if (first_greeting && c.reopened_ms >= 0 && c.spoke_ms < 0)
            c.spoke_ms = MsBetween(*first_greeting, now);
    }

    void BlockErased() override {
        HandsetCounts& c = counts.back();
        ++c.blocks_erased;
        if (!session_erased) {
            session_erased = true;
            ++c.erased;
            counts_changed = true;
        }
    }

    void ProgramCommandTaken() override {
        HandsetCounts& c = counts.back();
        ++c.program_commands;
        if (!session_programmed) {
            session_programmed = true;
            ++c.programmed;
            counts_changed = true;
        }
    }

    void WriteStats() {
        counts_changed = false;
        if (options.stats_file.empty()) return;
        std::string error;
        if (!ReplaceFile(options.stats_file, CountsText(counts), &error) && !stats_failed) {
            stats_failed = true;
            Violation(error);
        }
    }

    Recording Snapshot() const {
        Recording copy = recording;
        copy.bytes_sent = line.bytes_sent() - sent_before_recording;
        copy.bytes_received = line.bytes_received() - received_before_recording;
        copy.loader_running = loader.running();
        copy.handset_present = present;
        copy.handset_number = counts.back().number;
        return copy;
    }

    void ClearRecording() {
        recording = Recording{};
        sent_before_recording = line.bytes_sent();
        received_before_recording = line.bytes_received();
    }

    // ---- who is in charge of the line ------------------------------------------------

    void EndLoaderSession() {
        loader.Halt();
        session_erased = false;
        session_programmed = false;
    }

    void EnterBootRom(TimePoint now) {
        EndLoaderSession();
        boot_rom.Enter(now);
    }

    void StartLoader(TimePoint now) {
        EndLoaderSession();
        boot_rom.Leave();
        loader.Start(now);
        ++counts.back().loader_starts;
        counts_changed = true;
    }

    // The reset command: the handset restarts into its boot ROM, which greets the host
    // as after power-up; with the operator set to remove it, it goes a while later.
    void ResetByHost(TimePoint now) {
        ++counts.back().resets;
        counts_changed = true;
        EnterBootRom(now);
        if (options.remove_after_reset_ms >= 0 && !remove_at) {
            remove_at = now + std::chrono::milliseconds(options.remove_after_reset_ms);
        }
    }

    // The handset leaves the line: it says nothing more, and what was on its way either
    // way is lost. The adapter stays, so the host can keep the port open.
    void RemoveHandset(TimePoint now) {
        EndLoaderSession();
        boot_rom.Leave();
        line.LoseBytesInFlight(now);
        present = false;
        remove_at.reset();
        counts.back().present = false;
        counts_changed = true;
        switch_on_at = now + std::chrono::milliseconds(options.swap_pause_ms);
        std::string error;
        if (!flash.Save(options.flash_file, &error)) Violation(error);
    }

    // A new handset, numbered after the last, with the new handset's flash, powered up.
    void SwitchOnHandset(TimePoint now) {
        switch_on_at.reset();
        flash.Replace(new_handset_bytes);
        std::string error;
        if (!flash.Save(options.flash_file, &error)) Violation(error);
        counts.push_back({.number = counts.back().number + 1});
        first_greeting.reset();
        switched_on = now;
        counts_changed = true;
        present = true;
        line.LoseBytesInFlight(now);
        EnterBootRom(now);
    }

    // Erased flash, or the template's bytes, which must fit the layout as a state file does.
    bool LoadNewHandsetFlash(std::string* error) {
        if (options.new_handset_flash.empty()) {
            new_handset_bytes.assign(flash.Bytes().size(), 0xFF);
            return true;
        }
        std::error_code ec;
        if (!std::filesystem::is_regular_file(options.new_handset_flash, ec)) {
            *error = "new handset flash file not found: " + options.new_handset_flash;
            return false;
        }
        FlashMemory template_flash;
        if (!template_flash.Load(options.layout_ini, options.new_handset_flash, error))
            return false;
        new_handset_bytes = template_flash.Bytes();
        return true;
    }

    void RunOperator(TimePoint now) {
        if (remove_at && *remove_at <= now) RemoveHandset(now);
        if (switch_on_at && *switch_on_at <= now) SwitchOnHandset(now);
    }

    // A JTAG start: the emulator resets the handset's processor into the loader. The
    // boot ROM greets every host that opens the line (a stand-in for the power-up a real
    // handset sends before the host is there), so a first response may sit unread in the
    // host's input; a real handset's would have been purged long before. It goes, so
    // that the host reads the loader's version text and nothing before it.
    bool StartLoaderByJtag(TimePoint now) {
        if (!present) return false;  // no target behind the emulator
        line.RestorePowerUpPace();
        line.DiscardOutput();
        StartLoader(now);
        return true;
    }

    // Off and on again: what was on its way in either direction is lost with the
    // handset's state, and the boot ROM starts as after power-up. The flash and the
    // counts of the injected faults stay; a line hung up by a fault stays dead.
    void PowerCycle(TimePoint now) {
        if (!present) return;
        line.LoseBytesInFlight(now);
        EnterBootRom(now);
    }

    void ProcessInput(TimePoint now) {
        if (!present) {
            line.DiscardInput();  // written into an adapter with nothing behind it
            return;
        }
        while (line.InputSize() > 0) {
            const std::size_t length =
                loader.running() ? loader.NextFrameLength() : boot_rom.FrameLength();
            const auto frame = line.TakeFrame(length, now);
            if (!frame) break;
            if (loader.running()) {
                if (loader.HandleFrame(*frame, now) == Loader::Outcome::kReset) ResetByHost(now);
            } else if (boot_rom.HandleFrame(*frame, now) == BootRom::Outcome::kLoaderLoaded) {
                StartLoader(now);
            }
        }
    }

    void HandleWatchEvents(TimePoint now) {
        const auto events = line.ReadHostEvents();
        recording.slave_opens += events.opens;
        recording.slave_closes += events.closes;
        NoteHostEvents(events, now);
        // A running loader keeps running when the host goes, as a handset on its own
        // power would.
        if (present && !loader.running()) boot_rom.HostChanged(events.opens > 0, now);
    }

    // ---- the poll loop ---------------------------------------------------------------

    std::optional<TimePoint> NextDeadline() const {
        std::optional<TimePoint> next;
        for (const auto& t : {boot_rom.NextDeadline(), loader.NextDeadline(), line.NextDeadline(),
                              remove_at, switch_on_at}) {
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
            RunOperator(now);
            line.Flush(now);
            if (counts_changed) WriteStats();

            std::vector<pollfd> fds;
            fds.push_back({wake_fd, POLLIN, 0});
            fds.push_back({line.watch_fd(), POLLIN, 0});
            fds.push_back(line.MasterPollEntry());
            const std::size_t first_socket = jtag.AddPollEntries(fds);
            const std::size_t first_tcp_socket = jtag_tcp.AddPollEntries(fds);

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
            if (line.MasterReady(fds[2].revents, now) > 0) {
                boot_rom.HostSpoke();
                NoteHostSpoke(now);
            }
            if (fds[1].revents & POLLIN) HandleWatchEvents(now);
            jtag.Serve(fds, first_socket, now);
            jtag_tcp.Serve(fds, first_tcp_socket, now);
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
    if (!s.LoadNewHandsetFlash(error)) return fail();
    s.flash.SetStuckBit(s.options.faults.stuck_bit_address, s.options.faults.stuck_bit_mask);
    if (!s.line.Open(error)) return fail();
    s.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wake_fd < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return fail();
    }
    if (!s.jtag.Open(error) || !s.jtag_tcp.Open(error)) return fail();
    s.started = true;
    s.WriteStats();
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
    s.jtag_tcp.Close();
    if (s.wake_fd >= 0) {
        close(s.wake_fd);
        s.wake_fd = -1;
    }
    std::string error;
    if (!s.flash.Save(s.options.flash_file, &error)) s.Violation(error);
    s.WriteStats();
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

bool Simulator::SwapHandset(std::string* error) {
    std::string scratch;
    if (error == nullptr) error = &scratch;
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started || s.stopped) {
            *error = "the simulator is not running";
            return false;
        }
        // A handset already gone waits for its successor as planned.
        if (s.present) s.RemoveHandset(Clock::now());
    }
    s.Wake();
    return true;
}

std::vector<HandsetCounts> Simulator::Counts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->counts;
}

int Simulator::JtagTcpPort() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->jtag_tcp.tcp_port();
}

void Simulator::StartLoaderDirectly() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->StartLoaderByJtag(Clock::now());
    }
    impl_->Wake();
}

}  // namespace handset_sim
