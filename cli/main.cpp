// borvane: the download kernel for scripts, production lines and people at a terminal.
// The kernel library is loaded at run time and bound by name, as the operator program
// binds it; a command runs on a worker thread while this thread shows the progress and
// turns Ctrl-C into a stop request.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands.h"
#include "console.h"
#include "kernel_binding.h"
#include "options.h"
#include "outcome.h"
#include "serial_ports.h"
#include "sim_process.h"
#include "state/profile.h"
#include "status_text.h"

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t g_interrupts = 0;

void OnInterrupt(int) {
    g_interrupts = g_interrupts + 1;
    if (g_interrupts > 1) {
        // A second Ctrl-C while the kernel winds down: leave at once, but never leave
        // the simulator behind.
        const pid_t sim = cli::g_sim_pid;
        if (sim > 0) kill(sim, SIGTERM);
        _exit(cli::kExitInterrupted);
    }
}

void InstallInterruptHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

std::string ProgramDirectory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

int UsageError(const std::string& error) {
    std::fprintf(stderr, "borvane: %s\n\n%s", error.c_str(), cli::UsageText());
    return cli::kExitUsage;
}

std::string Absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

// Finishes a command: progress line away, the result and hints out, the JSON object.
int Finish(cli::Context& ctx) {
    ctx.console.EndProgress();
    const cli::Outcome& o = ctx.outcome;
    if (o.exit_code == cli::kExitOk) {
        ctx.console.Result(o.message);
    } else if (o.exit_code == cli::kExitMismatch) {
        ctx.console.Result(o.message);
    } else {
        ctx.console.Error(o.message);
        const std::string hint = cli::HintFor(o.status, ctx);
        if (!hint.empty() && o.exit_code == cli::kExitFailure) ctx.console.Error(hint);
    }
    if (ctx.options.json) {
        std::printf("%s\n", cli::JsonReport(ctx.options.command, o).c_str());
        std::fflush(stdout);
    }
    return o.exit_code;
}

int RunPorts(const cli::Options& options) {
    const auto ports = frontend::ListSerialPorts();
    if (options.json) {
        std::string list = "[";
        for (std::size_t i = 0; i < ports.size(); ++i) {
            list += (i > 0 ? ", " : "") + cli::JsonString(ports[i]);
        }
        std::printf("{\"command\": \"ports\", \"result\": \"OK\", \"exit_code\": 0, \"ports\": %s]}\n",
                    list.c_str());
        return cli::kExitOk;
    }
    for (const auto& p : ports) std::printf("%s\n", p.c_str());
    if (ports.empty() && !options.quiet) std::fprintf(stderr, "No serial ports found.\n");
    return cli::kExitOk;
}

// Starts handset-sim for the start directory's flash device. False with the outcome
// filled when it cannot run.
bool StartSimulator(cli::Context& ctx, cli::SimProcess& sim) {
    const cli::Options& o = ctx.options;
    const std::string config = (fs::path(ctx.start_dir) / "config.ini").string();
    const auto fail = [&ctx](int status, const std::string& message) {
        ctx.outcome.exit_code = cli::kExitFailure;
        ctx.outcome.result = "FAIL";
        ctx.outcome.status = status;
        ctx.outcome.message = message;
        return false;
    };
    std::error_code ec;
    if (!fs::is_regular_file(config, ec)) {
        return fail(-310, "Error: " + std::string(frontend::StatusText(-310)) + " (Code:-310)");
    }
    char key[] = "FlDevIni0";
    key[8] = static_cast<char>('0' + o.device);
    char layout[260] = {};
    borvane::profile::GetString("FLASH_DEVICE_EXTENDED_INI_FILE", key, "", layout, sizeof layout,
                                config.c_str());
    fs::path layout_path = layout;
    if (layout_path.is_relative()) layout_path = fs::path(ctx.start_dir) / layout_path;
    if (layout[0] == '\0' || !fs::is_regular_file(layout_path, ec)) {
        return fail(-311, "Error: " + std::string(frontend::StatusText(-311)) + " (Code:-311)");
    }

    const fs::path state_dir = fs::path(ctx.start_dir) / ".handset-sim";
    fs::create_directories(state_dir, ec);
    std::vector<std::string> args = {
        "--layout", layout_path.string(),
        "--flash", o.sim_flash.empty() ? (state_dir / "flash.bin").string() : Absolute(o.sim_flash),
        "--jtag-socket", (state_dir / "jtag.sock").string()};
    // The debug procedure always talks at 115200 without the wake-up byte.
    if (o.turbo && o.command != "compare") args.push_back("--wakeup");
    for (const auto& a : o.sim_args) args.push_back(a);

    std::string error;
    if (!sim.Start(ProgramDirectory() + "/handset-sim", args, &error)) {
        return fail(0, "Error: " + error);
    }
    ctx.port = sim.port();
    if (ctx.port.size() > 15) {
        return fail(0, "Error: the simulator's port " + ctx.port + " is longer than 15 characters");
    }
    return true;
}

void RunCommand(cli::Context& ctx) {
    const std::string& c = ctx.options.command;
    if (c == "flash") cli::RunFlash(ctx);
    else if (c == "backup") cli::RunBackup(ctx);
    else if (c == "restore") cli::RunRestore(ctx);
    else if (c == "verify") cli::RunVerify(ctx);
    else if (c == "compare") cli::RunCompare(ctx);
    else if (c == "dump") cli::RunDump(ctx);
    else if (c == "inspect") cli::RunInspect(ctx);
}

// Runs the command on a worker while this thread polls the progress every 50 ms and
// turns an interrupt into the kernel's stop request.
void RunOnWorker(cli::Context& ctx) {
    const frontend::KernelBinding& k = ctx.kernel;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        RunCommand(ctx);
        if (g_interrupts > 0) k.dl_Exit();  // the kernel's release runs on the worker
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_one();
    });
    bool stop_sent = false;
    std::unique_lock lock(mutex);
    while (!done) {
        cv.wait_for(lock, std::chrono::milliseconds(50));
        if (done) break;
        if (g_interrupts > 0 && !stop_sent) {
            k.dl_RequestStop();
            stop_sent = true;
        }
        ctx.console.Tick(k.ReportProgress());
    }
    lock.unlock();
    worker.join();
}

}  // namespace

int main(int argc, char** argv) {
    cli::Options options;
    std::string error;
    if (!cli::ParseCommandLine(argc, argv, &options, &error)) return UsageError(error);
    if (options.help) {
        std::fputs(cli::UsageText(), stdout);
        return cli::kExitOk;
    }
    if (options.command == "ports") return RunPorts(options);

    // Operands and outputs name files as seen from where the user started, before -C.
    std::vector<std::string> files;
    for (const auto& f : options.args) files.push_back(Absolute(f));
    if (options.command == "dump") files.clear();
    const std::string output = Absolute(options.output);
    if (!options.sim_flash.empty()) options.sim_flash = Absolute(options.sim_flash);

    // The kernel takes its start directory from the current directory when it is
    // loaded, so the change comes first.
    if (!options.start_dir.empty() && chdir(options.start_dir.c_str()) != 0) {
        return UsageError("-C " + options.start_dir + ": " + std::strerror(errno));
    }
    std::error_code ec;
    const std::string start_dir = fs::current_path(ec).string();

    InstallInterruptHandlers();
    cli::Console console(options.quiet, options.json);
    frontend::KernelBinding kernel;
    cli::Context ctx{options, kernel, console, start_dir, options.port, files, output, {}};

    // A firmware file that cannot be read fails before any link is set up, with the
    // code the kernel's conversion would give.
    if (options.command != "restore") {
        for (const auto& f : files) {
            std::FILE* probe = std::fopen(f.c_str(), "rb");
            if (probe != nullptr && fs::is_regular_file(f, ec)) {
                std::fclose(probe);
                continue;
            }
            const std::string why = probe != nullptr ? "not a file" : std::strerror(errno);
            if (probe != nullptr) std::fclose(probe);
            ctx.outcome.exit_code = cli::kExitFailure;
            ctx.outcome.result = "FAIL";
            ctx.outcome.status = -318;
            ctx.outcome.message = "Error: cannot read " + f + ": " + why;
            return Finish(ctx);
        }
    }

    cli::SimProcess sim;
    if (options.sim && !StartSimulator(ctx, sim)) return Finish(ctx);

    if (!frontend::LoadKernel(kernel, &error)) {
        ctx.outcome.exit_code = cli::kExitFailure;
        ctx.outcome.result = "FAIL";
        ctx.outcome.message = "Error: cannot load the kernel library libborvane.so: " + error;
        sim.Stop();
        return Finish(ctx);
    }
    const std::string missing = cli::MissingOperation(options.command, kernel);
    if (!missing.empty()) {
        ctx.outcome.exit_code = cli::kExitFailure;
        ctx.outcome.result = "FAIL";
        ctx.outcome.message = "Error: the kernel library lacks the operation " + missing;
        sim.Stop();
        return Finish(ctx);
    }

    kernel.dl_SetHostHooks(cli::Console::OnKernelMessage, cli::Console::OnKernelLog, &console);
    kernel.dl_ClearStop();
    if (g_interrupts == 0) RunOnWorker(ctx);
    kernel.dl_SetHostHooks(nullptr, nullptr, nullptr);

    const int sim_status = sim.Stop();
    if (options.sim && sim_status != 0 && sim_status != -1) {
        console.Error("Warning: handset-sim ended with status " + std::to_string(sim_status) +
                      "; its flash state may not have been saved.");
    }
    if (g_interrupts > 0) {
        ctx.outcome.exit_code = cli::kExitInterrupted;
        ctx.outcome.result = "INTERRUPTED";
        ctx.outcome.message = "Interrupted: the run was stopped and the kernel released.";
        console.EndProgress();
        console.Error(ctx.outcome.message);
        if (options.json) std::printf("%s\n", cli::JsonReport(options.command, ctx.outcome).c_str());
        return cli::kExitInterrupted;
    }
    return Finish(ctx);
}
