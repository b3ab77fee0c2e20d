// The station's processes: a simulator per handset with --sim=N, a worker per handset,
// the poll over their outputs and their channels, the stop passed on, the reaping. What
// it shows is the view's (station_view.cpp), how it ends the summary's.
#include "station.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "child_process.h"
#include "console.h"
#include "outcome.h"
#include "sim_process.h"
#include "sim_start.h"
#include "station_summary.h"
#include "station_view.h"
#include "worker_channel.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The station's view is redrawn at this pace; the workers report as their counts change.
constexpr int kPollMs = 100;

struct Handset {
    std::string port;
    std::string base;     // names its log file and its line
    std::size_t row = 0;  // its line in the view
    pid_t pid = -1;
    int out_fd = -1;   // the worker's standard output and error: its log
    int chan_fd = -1;  // the worker's channel
    std::string out_pending;
    std::string chan_pending;
    std::FILE* log = nullptr;
    bool stop_sent = false;
    bool reaped = false;
    int wait_status = 0;
    int exit_code = -1;

    std::string report;  // the worker's JSON report (or one made up for it)
    Json parsed;         // null until the worker has ended

    bool Done() const { return reaped && out_fd < 0 && chan_fd < 0; }
};

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

std::string SelfPath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("borvane") : exe.string();
}

// Starts the worker for h; false with *error when it cannot.
bool StartWorker(const StationRun& run, Handset& h, std::string* error) {
    const PipedChild child =
        StartPipedChild(SelfPath(),
                        WorkerArguments(run.options, run.start_dir, h.port, run.records_file,
                                        run.output, run.files),
                        ErrorOutput::kWithOutput, /*channel=*/true, error);
    if (child.pid < 0) return false;
    h.pid = child.pid;
    h.out_fd = child.out_fd;
    h.chan_fd = child.channel_fd;
    return true;
}

class Station {
public:
    Station(const StationRun& run, const volatile sig_atomic_t& stop_signal)
        : run_(run),
          stop_signal_(stop_signal),
          view_(!run.options.quiet && isatty(STDERR_FILENO) == 1, run.options.quiet,
                run.options.json ? stderr : stdout) {}

    ~Station() {
        for (auto& h : handsets_) {
            CloseFd(h.out_fd);
            CloseFd(h.chan_fd);
            if (h.log != nullptr) std::fclose(h.log);
        }
    }

    int Run() {
        const Options& o = run_.options;
        const int count = o.Handsets();
        if (o.sim) {
            for (int i = 1; i <= count; ++i) {
                sims_.push_back(std::make_unique<SimProcess>());
                int status = 0;
                std::string message;
                if (!StartHandsetSim(o, run_.start_dir, SimStateFile(run_.start_dir, i),
                                     *sims_.back(), &status, &message)) {
                    return Abandon(status, message);
                }
                AddHandset(SimPortWord(i, sims_.back()->port()));
            }
        } else {
            for (const auto& p : o.ports) AddHandset(p);
        }
        std::string error;
        if (!MakeRunFolder(&error)) return Abandon(0, "Error: " + error);
        for (auto& h : handsets_) {
            if (!StartWorker(run_, h, &error)) {
                h.report = MadeUpReport(h, "Error: cannot start the worker: " + error);
                h.reaped = true;
                h.exit_code = kExitFailure;
            }
        }
        Follow();
        for (auto& sim : sims_) sim->Stop();
        StationEnd end{o, {}, stop_signal_, folder_.string(), run_.started};
        for (const auto& h : handsets_) end.handsets.push_back({h.base, h.exit_code, h.parsed});
        return PrintStationSummary(end);
    }

private:
    void AddHandset(const std::string& port) {
        Handset h;
        h.port = port;
        h.base = PortBaseName(port);
        h.row = view_.Add(h.base);
        handsets_.push_back(std::move(h));
    }

    // The station could not begin: one result for the whole command.
    int Abandon(int status, const std::string& message) {
        Outcome outcome;
        outcome.Set(Result::kFail, message);
        outcome.status = status;
        outcome.started = run_.started;
        outcome.ended = UtcIso8601(std::time(nullptr));
        std::fprintf(stderr, "%s\n", message.c_str());
        if (run_.options.json) {
            std::printf("%s\n", JsonReport(run_.options.command, outcome).c_str());
            std::fflush(stdout);
        }
        return outcome.exit_code;
    }

    bool MakeRunFolder(std::string* error) {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        folder_ = fs::path(run_.start_dir) / "borvane-runs" /
                  (std::string(stamp) + "-" + std::to_string(getpid()));
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (ec) {
            *error = "cannot make the run folder " + folder_.string() + ": " + ec.message();
            return false;
        }
        for (auto& h : handsets_) {
            const std::string path = (folder_ / (h.base + ".log")).string();
            h.log = std::fopen(path.c_str(), "w");
            if (h.log == nullptr) {
                *error = "cannot write " + path + ": " + std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    std::string MadeUpReport(const Handset& h, const std::string& message) {
        Outcome outcome;
        outcome.Set(Result::kFail, message);
        outcome.port = PortName(h.port);
        outcome.device_index = run_.options.device;
        outcome.baud = run_.options.Baud();
        outcome.started = run_.started;
        outcome.ended = UtcIso8601(std::time(nullptr));
        return JsonReport(run_.options.command, outcome);
    }

    void Follow() {
        for (;;) {
            if (stop_signal_ != 0) {
                for (auto& h : handsets_) {
                    if (h.pid > 0 && !h.reaped && !h.stop_sent) {
                        // Each worker asks its kernel to stop and releases it.
                        kill(h.pid, stop_signal_);
                        h.stop_sent = true;
                    }
                }
            }
            std::vector<pollfd> fds;
            std::vector<std::pair<Handset*, bool>> owners;  // true: the channel
            for (auto& h : handsets_) {
                if (h.out_fd >= 0) {
                    fds.push_back({h.out_fd, POLLIN, 0});
                    owners.push_back({&h, false});
                }
                if (h.chan_fd >= 0) {
                    fds.push_back({h.chan_fd, POLLIN, 0});
                    owners.push_back({&h, true});
                }
            }
            bool all_done = true;
            for (auto& h : handsets_) all_done = all_done && h.Done();
            if (all_done) break;
            const int ready = poll(fds.data(), fds.size(), kPollMs);
            if (ready < 0 && errno != EINTR) break;
            for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Handset& h = *owners[i].first;
                if (owners[i].second)
                    ReadChannel(h);
                else
                    ReadLog(h);
            }
            for (auto& h : handsets_) Reap(h);
            Draw(false);
        }
        Draw(true);
    }

    void ReadLog(Handset& h) {
        char buffer[4096];
        const ssize_t n = read(h.out_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            if (!h.out_pending.empty()) h.out_pending += '\n';
            CloseFd(h.out_fd);
        } else {
            h.out_pending.append(buffer, static_cast<std::size_t>(n));
            if (h.log != nullptr) {
                std::fwrite(buffer, 1, static_cast<std::size_t>(n), h.log);
                std::fflush(h.log);
            }
        }
        const auto lines = TakeLines(h.out_pending);
        if (!run_.options.verbose) {
            // A worker waiting for the station record says so on the terminal too: the
            // wait holds the station's end, and Ctrl-C ends it.
            for (const auto& line : lines) {
                if (line.rfind("Waiting for the station record", 0) == 0)
                    view_.Print("[" + h.base + "] " + line);
            }
            return;
        }
        for (const auto& line : lines) {
            // The kernel's "*" per block is what the view's count already shows.
            if (line.find_first_not_of('*') == std::string::npos) continue;
            std::string text = line;
            const auto stars = text.find_first_not_of('*');
            text.erase(0, stars);
            view_.Print("[" + h.base + "] " + text);
        }
    }

    void ReadChannel(Handset& h) {
        char buffer[4096];
        const ssize_t n = read(h.chan_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            CloseFd(h.chan_fd);
            return;
        }
        h.chan_pending.append(buffer, static_cast<std::size_t>(n));
        for (const auto& line : TakeLines(h.chan_pending)) {
            const WorkerLine parsed = ParseWorkerLine(line);
            if (parsed.kind == WorkerLine::Kind::kReport) {
                h.report = parsed.report;
            } else if (parsed.kind == WorkerLine::Kind::kProgress) {
                view_.Progress(h.row, parsed);
            }
        }
    }

    void Reap(Handset& h) {
        if (h.reaped || h.pid <= 0) return;
        int status = 0;
        const pid_t r = waitpid(h.pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return;
        h.reaped = true;
        h.wait_status = status;
        if (r < 0) {
            h.exit_code = kExitFailure;
        } else if (WIFEXITED(status)) {
            h.exit_code = WEXITSTATUS(status);
        } else {
            h.exit_code = 128 + WTERMSIG(status);
        }
    }

    void Draw(bool force) {
        for (auto& h : handsets_) {
            if (h.Done() && h.parsed.is_null()) Settle(h);
        }
        view_.Draw(force);
    }

    // A worker that has ended: its report read, or one made up for it.
    void Settle(Handset& h) {
        std::string error;
        if (h.report.empty() || !ParseJson(h.report, &h.parsed, &error) || !h.parsed.is_object()) {
            std::string why =
                "Error: the worker for " + PortName(h.port) + " ended without a result";
            if (WIFSIGNALED(h.wait_status)) {
                why += " (signal " + std::to_string(WTERMSIG(h.wait_status)) + ", " +
                       strsignal(WTERMSIG(h.wait_status)) + ")";
            } else {
                why += " (exit status " + std::to_string(h.exit_code) + ")";
            }
            h.report = MadeUpReport(h, why);
            ParseJson(h.report, &h.parsed, &error);
            if (h.exit_code == kExitOk || h.exit_code == kExitMismatch) h.exit_code = kExitFailure;
        }
        const auto result = h.parsed.find("result");
        view_.row(h.row).result = result != h.parsed.end() && result->is_string()
                                      ? result->get<std::string>()
                                      : records::ResultWord(Result::kFail);
    }

    const StationRun& run_;
    const volatile sig_atomic_t& stop_signal_;
    StationView view_;
    std::vector<std::unique_ptr<SimProcess>> sims_;
    std::vector<Handset> handsets_;
    fs::path folder_;
};

}  // namespace

int RunStation(const StationRun& run, const volatile sig_atomic_t& stop_signal) {
    return Station(run, stop_signal).Run();
}

}  // namespace cli
