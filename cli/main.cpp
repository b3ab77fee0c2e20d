// borvane: the download kernel for scripts, production lines and people at a terminal.
// The kernel library is loaded at run time and bound by name through the binding the
// dialog uses too, so either front end runs with whatever kernel sits beside it. A
// command runs on a worker thread while this thread shows the progress, gives up on a
// handset that does not answer, and turns a signal into a stop request.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "borvane_version.h"
#include "command_guard.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "console_platform.h"
#include "file_order.h"
#include "flash_devices.h"
#include "hints.h"
#include "kernel_binding.h"
#include "options.h"
#include "preflight.h"
#include "json_text.h"
#include "outcome.h"
#include "progress.h"
#include "serial_ports.h"
#include "start_directory.h"
#include "sim_process.h"
#include "sim_start.h"
#include "station.h"
#include "station_forwarding.h"
#include "station_process.h"
#include "watch_worker.h"
#include "run_record.h"
#include "station_record.h"
#include "worker_channel.h"
#include "status_text.h"
#include "utf8_path.h"

namespace fs = std::filesystem;

namespace {

// The first stop signal received (SIGINT, SIGTERM or SIGHUP), 0 while none came.
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_stop_signals = 0;
// The last stop signal: with --watch a second one stops every handset now.
volatile sig_atomic_t g_last_signal = 0;
// With --watch: the station decides what a second stop signal does (it stops every
// handset and waits for the workers to release their kernels), so only a third leaves
// at once.
volatile sig_atomic_t g_watching = 0;
// A --watch worker: the station asks it to take no new handset.
volatile sig_atomic_t g_drain = 0;

// When the command began (NowSeconds), for its seconds in the report and the record;
// with --watch, when the handset's run began.
double g_started_at = cli::NowSeconds();
// The handset's number on its port in this station run.
int g_unit = 1;
// The station record to append to; empty with --no-records.
std::string g_records_file;
// A station's worker reports its progress and its result here (--worker-channel).
cli::WorkerChannel* g_channel = nullptr;

void OnStopSignal(int signal) {
    if (g_stop_signal == 0) g_stop_signal = signal;
    g_last_signal = signal;
    g_stop_signals = g_stop_signals + 1;
    if (g_stop_signals > (g_watching != 0 ? 2 : 1)) {
        // A second signal while the kernel winds down: leave at once, but never leave
        // the simulator behind.
        cli::EndSimulatorNow();
        cli::LeaveNow(128 + g_stop_signal);
    }
}

void OnDrainSignal(int) {
    g_drain = 1;
}

void InstallSignalHandlers() {
    cli::InstallStopHandlers(OnStopSignal);
#if defined(SIGXFSZ)
    // Past the file size limit (ulimit -f) a write then fails with EFBIG, "File too
    // large", reported like a full disk, and the temporary file is removed, instead of the
    // signal ending the process with the file left behind.
    signal(SIGXFSZ, SIG_IGN);
#endif
}

std::string Now() {
    return cli::UtcIso8601(std::time(nullptr));
}

void PrintJson(const std::string& command, const cli::Outcome& o) {
    std::printf("%s\n", cli::JsonReport(command, o).c_str());
    std::fflush(stdout);
}

// Bad usage: one line with the reason and where to read more; with --json the object too.
int UsageError(const std::string& command, const std::string& error, bool json,
               const std::string& started) {
    std::fprintf(stderr, "borvane: %s\ntry 'borvane --help'\n", error.c_str());
    if (json) {
        cli::Outcome o;
        o.Set(cli::Result::kUsage, error);
        o.started = started;
        o.ended = Now();
        PrintJson(command, o);
    }
    return records::ExitCode(cli::Result::kUsage);
}

std::string Absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::path abs = fs::absolute(borvane::platform::Utf8Path(path), ec);
    return ec ? path : borvane::platform::Utf8Text(abs.lexically_normal());
}

// The flash device INI file that config.ini names for the index, as written there.
std::string DeviceIniName(const std::string& start_dir, int device) {
    return frontend::run::FlashDeviceIniName(
        borvane::platform::Utf8Text(borvane::platform::Utf8Path(start_dir) / "config.ini"), device);
}

// Appends the handset run to the station record. A record that cannot be written is a
// warning beside the run's own result, which stands.
void RecordRun(cli::Context& ctx) {
    const cli::RecordedFiles recorded = ctx.options.row->recorded;
    if (g_records_file.empty() || recorded == cli::RecordedFiles::kNone) return;
    const cli::Outcome& o = ctx.outcome;
    records::RunRecordBuilder record(ctx.options.command, cli::PortName(ctx.port),
                                     "borvane " BORVANE_VERSION);
    std::vector<std::string> paths;
    if (recorded == cli::RecordedFiles::kOperands || recorded == cli::RecordedFiles::kFlashOrder) {
        paths = ctx.files;
        // as the dialog records them: in download order
        if (recorded == cli::RecordedFiles::kFlashOrder) frontend::run::ExchangeVovuLast(paths);
    } else if (recorded == cli::RecordedFiles::kBackup) {
        paths.push_back(ctx.files.empty()
                            ? borvane::platform::Utf8Text(
                                  borvane::platform::Utf8Path(ctx.start_dir) / cli::kBackupName)
                            : ctx.files[0]);
    } else if (o.exit_code == cli::kExitOk) {
        for (const auto& f : o.files) paths.push_back(f.name);  // what backup or dump wrote
    }
    record.AddFiles(paths);
    // The command gathered the handset's facts as it ran, for its report too.
    record.record().started = o.started;
    record.record().ended = o.ended;
    record.record().loader_version = o.loader_version;
    record.record().stamps = o.stamps;
    record.record().notes = o.accepted;
    record.AddBytes(o.bytes);
    record.record().station =
        ctx.options.station.empty() ? records::HostName() : ctx.options.station;
    if (!ctx.options.operator_name.empty())
        record.record().operator_name = ctx.options.operator_name;
    if (!ctx.options.profile_hash.empty()) record.record().profile_hash = ctx.options.profile_hash;
    record.record().unit = g_unit;
    // Another program holding the record is said, and Ctrl-C ends the wait for it.
    records::AppendWatch watch;
    watch.waiting = [&ctx] {
        ctx.console.Error("Waiting for the station record " + g_records_file +
                          ": another program is writing it (Ctrl-C stops waiting; the run is "
                          "then not recorded)");
    };
    // Only a signal that comes during the wait ends it: a run stopped earlier is still
    // recorded, as are its neighbours' in a station stopped at once.
    watch.stop = [before = g_stop_signals] { return g_stop_signals > before; };
    const std::string error = record.Append(g_records_file, o.result, o.status, o.seconds, &watch);
    ctx.outcome.recorded = error.empty();
    if (!error.empty()) {
        ctx.console.Error("Warning: the run is not recorded: " + error);
        ctx.outcome.notes.push_back(error);
        ctx.outcome.record_error = error;
        // A handset that passed but is missing from the record is not a plain success.
        if (ctx.outcome.exit_code == cli::kExitOk) ctx.outcome.exit_code = cli::kExitNotRecorded;
    }
}

// Finishes a command: progress line away, the result, notes and hints out, the record,
// the JSON object.
int Finish(cli::Context& ctx) {
    ctx.console.EndProgress();
    cli::Outcome& o = ctx.outcome;
    o.ended = Now();
    o.seconds = cli::NowSeconds() - g_started_at;
    // The kernel's reason says what the Status text cannot: the file, line, key or library.
    if (o.result == cli::Result::kFail && !o.reason.empty() &&
        o.message.find(o.reason) == std::string::npos) {
        o.message += ": " + o.reason;
    }
    if (o.exit_code == cli::kExitOk || o.exit_code == cli::kExitMismatch) {
        ctx.console.Result(o.message);
    } else {
        ctx.console.Error(o.message);
        std::string hint;
        if (o.result == cli::Result::kTimeout)
            hint = cli::NoAnswerHint(ctx);
        else if (o.result == cli::Result::kFail)
            hint = cli::HintFor(o.status, ctx);
        if (!hint.empty()) ctx.console.Error(hint);
        o.hint = hint;
    }
    // A run that ended early still moved what its polls saw (the flash counts its own).
    if (o.exit_code != cli::kExitOk && o.bytes == 0) {
        o.bytes = static_cast<uint64_t>(ctx.console.MovedBytes());
    }
    cli::DescribeFiles(o);
    RecordRun(ctx);
    if (ctx.options.json) PrintJson(ctx.options.command, o);
    if (g_channel != nullptr) g_channel->Report(cli::JsonReport(ctx.options.command, o));
    return o.exit_code;
}

// Starts handset-sim for the start directory's flash device. False with the outcome
// filled when it cannot run.
bool StartSimulator(cli::Context& ctx, cli::SimProcess& sim) {
    const cli::Options& o = ctx.options;
    const std::string state =
        o.sim_flash.empty() ? cli::SimStateFile(ctx.start_dir, o.sim_count) : Absolute(o.sim_flash);
    int status = 0;
    std::string message;
    if (!cli::StartHandsetSim(o, ctx.start_dir, state, sim, &status, &message)) {
        ctx.outcome.Set(cli::Result::kFail, message);
        ctx.outcome.status = status;
        return false;
    }
    // The simulated handset is shown by its place, not by its pseudo-terminal's number.
    ctx.port = cli::SimPortWord(1, sim.port());
    return true;
}

// With --watch, when the run's handset first answered; a drain request stops a run whose
// handset has not.
struct HandsetSeen {
    bool greeted = false;
    bool stopped = false;  // the run was stopped (a signal, a drain)
    double at = 0.0;       // NowSeconds
    std::string started;   // UTC, ISO 8601
};

// Runs the command on a worker while this thread polls the progress every 50 ms, turns
// a stop signal into the kernel's stop request, and stops a link set-up that has waited
// longer than the connect time-out for the handset. True when it gave up waiting.
bool RunOnWorker(cli::Context& ctx, HandsetSeen* seen = nullptr) {
    const frontend::binding::KernelBinding& k = ctx.kernel;
    const int timeout = ctx.options.connect_timeout;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> stop_sent{false};
    std::thread worker([&] {
        cli::RunCaught(ctx, [&] { ctx.options.row->run(ctx); });
        if (stop_sent.load()) k.dl_Exit();  // the kernel's release runs on the worker
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_one();
    });
    bool timed_out = false;
    double answered_for = 0.0;  // the link set-up in which the handset answered
    std::unique_lock lock(mutex);
    while (!done) {
        // A watched port that waits for its next handset looks less often: eight such
        // ports stay well under a hundredth of a core.
        const bool idle = seen != nullptr && !seen->greeted && ctx.connect_since.load() > 0;
        cv.wait_for(lock, std::chrono::milliseconds(idle ? 250 : 50));
        if (done) break;
        if (g_stop_signal != 0 && !stop_sent.load()) {
            stop_sent.store(true);
            k.dl_RequestStop();
        }
        const int progress = k.ReportProgress();
        if (seen != nullptr && !seen->greeted && cli::HandsetGreeted(progress)) {
            seen->greeted = true;
            seen->at = cli::NowSeconds();
            seen->started = Now();
        }
        if (seen != nullptr && !seen->greeted && g_drain != 0 && !stop_sent.load()) {
            stop_sent.store(true);  // no handset yet, and none is to be taken
            k.dl_RequestStop();
        }
        const double since = ctx.connect_since.load();
        double waited = -1.0;
        if (since > 0 && answered_for != since) {
            if (frontend::binding::HandsetAnswered(progress)) {
                answered_for = since;
            } else {
                waited = cli::NowSeconds() - since;
                if (timeout > 0 && waited >= timeout && !stop_sent.load()) {
                    timed_out = true;
                    stop_sent.store(true);
                    k.dl_RequestStop();
                }
            }
        }
        ctx.console.Tick(progress, waited, cli::PortName(ctx.port), timeout);
        if (g_channel != nullptr) {
            g_channel->Progress(progress, ctx.console.plan_units(), ctx.console.plan_bytes(),
                                waited);
        }
    }
    lock.unlock();
    worker.join();
    if (seen != nullptr) seen->stopped = stop_sent.load();
    return timed_out;
}

// A --watch worker: handset after handset on its port, each run and reported as a single
// run is, until the station asks for no more.
int RunWatchedHandsets(cli::Context& ctx) {
    const cli::Outcome blank = ctx.outcome;
    const frontend::binding::KernelBinding& k = ctx.kernel;
    const auto run_handset = [&](int unit, bool* passed) {
        using Run = frontend::run::WatchHooks::Run;
        g_unit = unit;
        ctx.outcome = blank;
        k.dl_Exit();  // the progress starts from idle, whatever the last run left
        k.dl_ClearStop();
        HandsetSeen seen;
        const double begun = cli::NowSeconds();
        const std::string begun_text = Now();
        RunOnWorker(ctx, &seen);
        const bool handset_failed_at_boot = ctx.outcome.status <= BORVANE_BAD_FIRST_RESPONSE &&
                                            ctx.outcome.status >= BORVANE_THIRD_RESPONSE_TIMEOUT;
        // A wait that was stopped also ends as a bad first response. A quick run may begin
        // and end between two looks at the progress: its loader version or its result
        // says a handset was there.
        const bool handset = seen.greeted || ctx.outcome.loader_version.has_value() ||
                             ctx.outcome.result == cli::Result::kPass ||
                             ctx.outcome.result == cli::Result::kMismatch ||
                             (handset_failed_at_boot && !seen.stopped);
        if (!handset && seen.stopped) return Run::kNone;
        // The handset's time begins when it answered, not with the wait for it.
        g_started_at = seen.greeted ? seen.at : begun;
        ctx.outcome.started = seen.greeted ? seen.started : begun_text;
        if (g_stop_signal != 0) {
            ctx.outcome.Set(cli::Result::kInterrupted,
                            "Interrupted: the run was stopped and the kernel released.");
            ctx.outcome.exit_code = 128 + g_stop_signal;
        }
        *passed = Finish(ctx) == cli::kExitOk;
        // A run that failed before any handset answered (a file, the port) would fail
        // again for the next: the port's loop ends with it.
        return handset ? Run::kEnded : Run::kRefused;
    };
    return cli::RunWatchWorker(ctx.options, ctx.port, *g_channel, g_stop_signal, g_drain,
                               run_handset);
}

int RunMain(int argc, char** argv) {
    InstallSignalHandlers();
    const std::string started = Now();
    cli::Options options;
    std::string error;
    if (!cli::ParseCommandLine(argc, argv, &options, &error)) {
        return UsageError(options.command, error, cli::JsonRequested(argc, argv), started);
    }
    // A station's worker hears the station's requests from the start: to stop now and,
    // with --watch, to take no new handset.
    if (options.worker_channel >= 0) {
        cli::ListenToStation(OnStopSignal, options.watch ? OnDrainSignal : nullptr);
    }
    // A station set up by a profile: refused before any port is opened when the line or
    // a file differs from it.
    bool refused = false;
    if (!cli::ApplyProfile(argc, argv, &options, &error, &refused)) {
        if (!refused) return UsageError(options.command, error, options.json, started);
        cli::Outcome o;
        o.Set(cli::Result::kRefused, "Refused: " + error);
        o.started = started;
        o.ended = Now();
        std::fprintf(stderr, "%s\n", o.message.c_str());
        if (options.json) PrintJson(options.command, o);
        return o.exit_code;
    }
    if (options.help || options.version) {
        const std::string text =
            options.version ? "borvane " BORVANE_VERSION "\n" : cli::UsageText();
        if (!options.json) {
            std::fputs(text.c_str(), stdout);
        } else {
            cli::Outcome o;
            o.message = options.version ? "borvane " BORVANE_VERSION : text;
            o.started = started;
            o.ended = Now();
            PrintJson(options.version ? "version" : "help", o);
        }
        return cli::kExitOk;
    }

    // Operands and outputs name files as seen from where the user started, before -C.
    std::vector<std::string> files;
    for (const auto& f : options.args) files.push_back(Absolute(f));
    if (options.row->operands == cli::Operands::kAddressLength ||
        options.row->operands == cli::Operands::kCode)
        files.clear();
    std::string output = Absolute(options.output);
    if (!options.output.empty() && options.output.back() == '/') output += '/';
    if (!options.sim_flash.empty()) options.sim_flash = Absolute(options.sim_flash);
    const std::string records_file = Absolute(options.records_file);
    options.line_token_file = Absolute(options.line_token_file);
    cli::WorkerChannel channel(cli::OpenWorkerChannel(options.worker_channel));
    if (channel.open()) g_channel = &channel;
    // The channel's last line says the worker ended in order, however it returns.
    const struct ChannelEnd {
        cli::WorkerChannel& channel;
        ~ChannelEnd() { channel.End(); }
    } channel_end{channel};

    // The kernel takes its start directory from the current directory when it is
    // loaded, so the change comes first.
    if (!options.start_dir.empty() && chdir(options.start_dir.c_str()) != 0) {
        return UsageError(options.command, "-C " + options.start_dir + ": " + std::strerror(errno),
                          options.json, started);
    }
    std::error_code ec;
    const std::string start_dir = borvane::platform::Utf8Text(fs::current_path(ec));
    if (!options.no_records) {
        g_records_file = records_file.empty()
                             ? borvane::platform::Utf8Text(borvane::platform::Utf8Path(start_dir) /
                                                           records::kDefaultRecordsFile)
                             : records_file;
    }
    const cli::Command& command = *options.row;
    // The station's records go on to the line server beside the runs (a station's workers
    // leave that to their parent); what went and what is left is told at the end.
    std::unique_ptr<cli::StationForwarding> forwarding;
    if (command.reach == cli::Reach::kHandset && options.worker_channel < 0) {
        std::string line_error;
        forwarding = cli::StationForwarding::Start(options, g_records_file, &line_error);
        if (!line_error.empty()) {
            return UsageError(options.command, line_error, options.json, started);
        }
    }
    const struct ForwardingEnd {
        std::unique_ptr<cli::StationForwarding>& forwarding;
        bool quiet;
        ~ForwardingEnd() {
            if (!forwarding) return;
            const std::string text = forwarding->Finish(std::chrono::seconds(5));
            if (!text.empty() && !quiet) std::fprintf(stderr, "%s\n", text.c_str());
        }
    } forwarding_end{forwarding, options.quiet};
    if (command.reach == cli::Reach::kLocal) {
        return command.run_local({options, g_records_file, started, files, output});
    }
    // With --watch even one port runs as a station: the worker loops, the station shows.
    if (options.Handsets() > 1 || (options.watch && options.worker_channel < 0)) {
        g_watching = options.watch ? 1 : 0;
        const auto wake_forwarding = [&forwarding] {
            if (forwarding) forwarding->Wake();
        };
        return cli::RunStation(
            {options, start_dir, files, output, g_records_file, started, wake_forwarding},
            {g_stop_signal, g_stop_signals, g_last_signal});
    }

    cli::Console console(options.quiet, options.json);
    frontend::binding::KernelBinding kernel;
    cli::Context ctx{options, kernel, console, start_dir, options.port, files, output, {}};
    ctx.outcome.started = started;
    const bool linked = command.reach == cli::Reach::kHandset;
    ctx.outcome.device_index = options.device;
    ctx.outcome.device_ini = DeviceIniName(start_dir, options.device);

    // A firmware or backup file is looked at before it is opened: opening a FIFO would
    // wait for a writer for ever, and a folder is no file. Either fails before any link
    // is set up, with the code the kernel's reading of it would give.
    for (const auto& f : files) {
        struct stat st {};
        const bool restore = command.operands == cli::Operands::kOptionalBackup;
        std::string why;
        if (stat(f.c_str(), &st) != 0) {
            // restore names a missing backup itself, after the link options are known
            if (restore && errno == ENOENT) continue;
            why = "cannot read " + f + ": " + std::strerror(errno);
        } else if (const std::string problem = frontend::run::NotRegularFileText(st);
                   !problem.empty()) {
            why = f + " is " + problem + ": give the " + (restore ? "backup" : "firmware") +
                  " file itself";
        } else if (access(f.c_str(), R_OK) != 0) {
            why = "cannot read " + f + ": " + std::strerror(errno);
        }
        if (why.empty()) continue;
        ctx.outcome.Set(cli::Result::kFail, "Error: " + why);
        ctx.outcome.status = restore ? BORVANE_BACKUP_OPEN_FAILED : BORVANE_CONVERT_IMAGE_FAILED;
        return Finish(ctx);
    }

    cli::SimProcess sim;
    if (options.sim && !StartSimulator(ctx, sim)) return Finish(ctx);
    // backup -o may name its file after the port.
    if (command.several_handsets && command.takes_output &&
        output.find("{port}") != std::string::npos) {
        ctx.output = cli::BackupOutputFor(output, start_dir, ctx.port);
    }
    if (linked) {
        ctx.outcome.port = cli::PortName(ctx.port);
        ctx.outcome.baud = command.fixed_baud != 0 ? command.fixed_baud : options.Baud();
    }

    if (!frontend::binding::LoadKernel(kernel, &error)) {
        ctx.outcome.Set(cli::Result::kFail, std::string("Error: cannot load the kernel library ") +
                                                borvane::platform::kKernelLibraryFile + ": " +
                                                error);
        sim.Stop();
        return Finish(ctx);
    }
    const std::string missing = cli::MissingOperation(command, kernel);
    if (!missing.empty()) {
        ctx.outcome.Set(cli::Result::kFail,
                        "Error: the kernel library lacks the operation " + missing);
        sim.Stop();
        return Finish(ctx);
    }

    kernel.dl_SetHostHooks(cli::Console::OnKernelMessage, cli::Console::OnKernelLog, &console);
    kernel.dl_ClearStop();
    if (options.watch && g_channel != nullptr) {
        const int code = RunWatchedHandsets(ctx);
        kernel.dl_SetHostHooks(nullptr, nullptr, nullptr);
        sim.Stop();
        return code;
    }
    bool timed_out = false;
    if (g_stop_signal == 0) timed_out = RunOnWorker(ctx);
    kernel.dl_SetHostHooks(nullptr, nullptr, nullptr);

    // A simulator that crashed or had to be killed may not have saved its flash: the
    // person is told, beside whatever the run itself reports.
    const bool sim_died = options.sim && !sim.Running();
    sim.Stop();
    if (options.sim && !sim.EndText().empty()) {
        const std::string warning = sim.EndText() + "; its flash state may not have been saved.";
        console.Error("Warning: " + warning);
        ctx.outcome.notes.push_back(warning);
        if (sim_died && ctx.outcome.exit_code == cli::kExitFailure) {
            ctx.outcome.message += " (the simulated handset had died: " + sim.EndText() + ")";
        }
    }
    if (g_stop_signal != 0) {
        ctx.outcome.Set(cli::Result::kInterrupted,
                        "Interrupted: the run was stopped and the kernel released.");
        // The stop is the cause, not the time-out or wrong answer it made the step return.
        ctx.outcome.status = BORVANE_STOPPED;
        ctx.outcome.exit_code = 128 + g_stop_signal;
        return Finish(ctx);
    }
    if (timed_out && ctx.outcome.exit_code != cli::kExitOk) {
        // The kernel's code (the stopped wait's) stays; the message says what happened.
        ctx.outcome.Set(cli::Result::kTimeout, "Error: no answer from the handset on " +
                                                   cli::PortText(ctx.port) + " within " +
                                                   std::to_string(options.connect_timeout) + " s");
    }
    return Finish(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return RunMain(argc, argv);
    } catch (...) {
        // Outside a command's own boundary: reading the command line, a station's parent.
        const std::string text = "Error: " + cli::CaughtExceptionText("running borvane");
        std::fprintf(stderr, "%s\n", text.c_str());
        if (cli::JsonRequested(argc, argv)) {
            try {
                cli::Outcome o;
                o.Set(cli::Result::kFail, text);
                o.started = o.ended = Now();
                PrintJson("", o);
            } catch (...) {
            }
        }
        return cli::kExitFailure;
    }
}
