/*
 * Runs one worker process per handset from this program's own executable and follows all of them
 * from one poll loop until each has been reaped and both of its pipes have closed. Each worker's
 * log pipe is copied into a per-handset file in a timestamped run folder. Its channel pipe carries
 * "P" progress lines and an "R" JSON report. With a terminal, one line per handset is redrawn on
 * stderr; without one, phase changes and results are printed as lines. After the loop the
 * simulators are stopped, and a table or a combined JSON report sets the exit status.
 */
#include "station.h"

#include <fcntl.h>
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
#include "json_value.h"
#include "outcome.h"
#include "progress_text.h"
#include "sim_process.h"
#include "sim_start.h"
#include "status_text.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The station's view is redrawn at this pace; the workers report as their counts change.
constexpr int kPollMs = 100;

// One worker's bookkeeping: its pipe ends, each pipe's unfinished line, reaping state, the last
// decoded progress and its report. Done needs the process reaped and both pipes at end of file, so
// output written just before exit is still read.
struct Handset {
    std::string port;
    std::string base;  // names its log file and its line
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

    // The view's state, from the channel's progress lines.
    ProgressState state{frontend::Phase::kIdle, 0};
    int units = 0;
    double bytes = 0.0;
    double waited = -1.0;
    double phase_started = 0.0;
    double counted_at = 0.0;
    std::string logged_phase;  // last phase told without a terminal

    std::string report;  // the worker's JSON report (or one made up for it)
    JsonValue parsed;

    bool Done() const { return reaped && out_fd < 0 && chan_fd < 0; }
};

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Resolving /proc/self/exe makes the workers run the same binary; if the link cannot be read, the
// bare name "borvane" is used.
std::string SelfPath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("borvane") : exe.string();
}

// Starts the worker for h; false with *error when it cannot.
bool StartWorker(const StationRun& run, Handset& h, std::string* error) {
    // Both pipes are close-on-exec. out takes the worker's stdout and stderr together, and chan
    // carries its progress and report lines; the write ends go into ChildWiring for the child.
    int out[2], chan[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(chan, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    ChildWiring wiring;
    wiring.stdout_fd = out[1];
    wiring.stderr_fd = out[1];
    wiring.extra_fd = chan[1];
    const pid_t pid = StartChild(SelfPath(),
                                 WorkerArguments(run.options, run.start_dir, h.port,
                                                 run.records_file, run.output, run.files),
                                 wiring, error);
    if (pid < 0) {
        for (int fd : {out[0], out[1], chan[0], chan[1]}) close(fd);
        return false;
    }
    // The parent drops its write ends so that each read end reaches end of file once the worker's
    // copies close.
    close(out[1]);
    close(chan[1]);
    h.pid = pid;
    h.out_fd = out[0];
    h.chan_fd = chan[0];
    return true;
}

// Splits complete lines off pending.
std::vector<std::string> TakeLines(std::string& pending) {
    // Cuts a line at each newline and strips a trailing carriage return. Only what was consumed is
    // erased, so a partial last line waits for the next read: "a\r\nb" yields {"a"} and leaves
    // "b".
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = pending.find('\n'); nl != std::string::npos;
         nl = pending.find('\n', start)) {
        std::string line = pending.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    pending.erase(0, start);
    return lines;
}

class Station {
public:
    // Under --json the view's lines go to stderr so that stdout holds only JSON. The live view
    // needs a terminal on stderr and no --quiet.
    Station(const StationRun& run, const volatile sig_atomic_t& stop_signal)
        : run_(run),
          stop_signal_(stop_signal),
          view_stream_(run.options.json ? stderr : stdout),
          live_(!run.options.quiet && isatty(STDERR_FILENO) == 1) {}

    ~Station() {
        for (auto& h : handsets_) {
            CloseFd(h.out_fd);
            CloseFd(h.chan_fd);
            if (h.log != nullptr) std::fclose(h.log);
        }
    }

    // The order matters. With --sim the simulators start first, because their ports name the
    // handsets. The run folder and log files exist before any worker starts. The simulators stop
    // only after Follow has seen every worker end.
    int Run() {
        const Options& o = run_.options;
        const int count = o.Handsets();
        if (o.sim) {
            for (int i = 1; i <= count; ++i) {
                sims_.push_back(std::make_unique<SimProcess>());
                int status = 0;
                std::string message;
                // Each simulator gets its own state file, numbered from 1. A failed start abandons
                // the run, and simulators already started are stopped by their destructors when
                // the Station goes away.
                if (!StartHandsetSim(o, run_.start_dir, SimStateFile(run_.start_dir, i),
                                     *sims_.back(), &status, &message)) {
                    return Abandon(status, message);
                }
                AddHandset(sims_.back()->port());
            }
        } else {
            for (const auto& p : o.ports) AddHandset(p);
        }
        std::string error;
        if (!MakeRunFolder(&error)) return Abandon(0, "Error: " + error);
        for (auto& h : handsets_) {
            // A worker that cannot start is marked reaped with a failure report and closed pipes,
            // so Follow counts it as done and the summary still lists it.
            if (!StartWorker(run_, h, &error)) {
                h.report = MadeUpReport(h, "Error: cannot start the worker: " + error);
                h.reaped = true;
                h.exit_code = kExitFailure;
                CloseFd(h.out_fd);
                CloseFd(h.chan_fd);
            }
        }
        Follow();
        for (auto& sim : sims_) sim->Stop();
        return Summary();
    }

private:
    void AddHandset(const std::string& port) {
        Handset h;
        h.port = port;
        h.base = PortBaseName(port);
        h.phase_started = h.counted_at = NowSeconds();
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
        return kExitFailure;
    }

    bool MakeRunFolder(std::string* error) {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char stamp[32];
        // The folder is named by the UTC time and the process id, e.g. 20260102T030405Z-1234, so
        // two stations started in the same second still differ.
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
            // One log file that cannot be opened abandons the whole run before any worker starts.
            h.log = std::fopen(path.c_str(), "w");
            if (h.log == nullptr) {
                *error = "cannot write " + path + ": " + std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    // Stands in for a worker's report when the worker could not start or ended without a valid
    // one; the port, device and baud are filled in from the run.
    std::string MadeUpReport(const Handset& h, const std::string& message) {
        Outcome outcome;
        outcome.Set(Result::kFail, message);
        outcome.port = h.port;
        outcome.device_index = run_.options.device;
        outcome.baud = run_.options.Baud();
        outcome.started = run_.started;
        outcome.ended = UtcIso8601(std::time(nullptr));
        return JsonReport(run_.options.command, outcome);
    }

    void Follow() {
        for (;;) {
            // A pending stop signal is passed once to each live worker. The loop keeps going so
            // that their final reports and exits are still collected.
            if (stop_signal_ != 0) {
                for (auto& h : handsets_) {
                    if (h.pid > 0 && !h.reaped && !h.stop_sent) {
                        // Each worker asks its kernel to stop and releases it.
                        kill(h.pid, stop_signal_);
                        h.stop_sent = true;
                    }
                }
            }
            // The poll set is rebuilt on each pass because pipes close as workers end; owners maps
            // each entry back to its handset and says which pipe it is.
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
            // The check comes before polling, so the loop ends as soon as every worker is reaped
            // and drained.
            bool all_done = true;
            for (auto& h : handsets_) all_done = all_done && h.Done();
            if (all_done) break;
            // The wait lasts at most kPollMs, so reaping, the stop check and the redraw run at
            // least that often even when no worker writes.
            const int ready = poll(fds.data(), fds.size(), kPollMs);
            // EINTR, as from the stop signal, only repeats the loop; any other poll error ends the
            // following.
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
            // At end of file a partial last line gets a newline so that TakeLines releases it.
            if (!h.out_pending.empty()) h.out_pending += '\n';
            CloseFd(h.out_fd);
        } else {
            h.out_pending.append(buffer, static_cast<std::size_t>(n));
            // Raw bytes go to the log file at once and are flushed, so the log keeps up with the
            // worker.
            if (h.log != nullptr) {
                std::fwrite(buffer, 1, static_cast<std::size_t>(n), h.log);
                std::fflush(h.log);
            }
        }
        const auto lines = TakeLines(h.out_pending);
        if (!run_.options.verbose) return;
        for (const auto& line : lines) {
            // The kernel's "*" per block is what the view's count already shows.
            if (line.find_first_not_of('*') == std::string::npos) continue;
            std::string text = line;
            const auto stars = text.find_first_not_of('*');
            text.erase(0, stars);
            Print("[" + h.base + "] " + text);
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
            // An "R " line carries the worker's JSON report; a later one replaces an earlier one.
            if (line.rfind("R ", 0) == 0) {
                h.report = line.substr(2);
                continue;
            }
            int value = 0, units = 0;
            double bytes = 0;
            long waited = -1;
            // Progress lines read "P value units bytes waited"; a line that does not yield all
            // four fields is skipped.
            if (std::sscanf(line.c_str(), "P %d %d %lf %ld", &value, &units, &bytes, &waited) != 4)
                continue;
            const ProgressState state = frontend::DecodeProgress(value);
            const double now = NowSeconds();
            // A new phase restarts both clocks. Within a phase only a changed count moves
            // counted_at, so it marks the last progress.
            if (state.phase != h.state.phase) {
                h.phase_started = h.counted_at = now;
            } else if (state.count != h.state.count) {
                h.counted_at = now;
            }
            h.state = state;
            h.units = units;
            h.bytes = bytes;
            h.waited = static_cast<double>(waited);
            const std::string phase =
                waited >= 0 ? "waiting for the handset" : PhaseWord(state.phase);
            // Without a live view, each change of the phase word is printed once per handset, not
            // once per progress line.
            if (!live_ && !run_.options.quiet && phase != h.logged_phase) {
                h.logged_phase = phase;
                Print("[" + h.base + "] " + phase);
            }
        }
    }

    void Reap(Handset& h) {
        if (h.reaped || h.pid <= 0) return;
        int status = 0;
        const pid_t r = waitpid(h.pid, &status, WNOHANG);
        // 0 means the worker is still running and EINTR means try again on the next pass. Any
        // other waitpid error counts as a failed worker.
        if (r == 0 || (r < 0 && errno == EINTR)) return;
        h.reaped = true;
        h.wait_status = status;
        if (r < 0) {
            h.exit_code = kExitFailure;
        } else if (WIFEXITED(status)) {
            h.exit_code = WEXITSTATUS(status);
        } else {
            // A worker ended by a signal gets 128 plus the signal number: SIGTERM (15) gives 143.
            h.exit_code = 128 + WTERMSIG(status);
        }
    }

    // Writes a line of the tool's own above the live view.
    void Print(const std::string& line) {
        // The escape sequences move the cursor up over the drawn view and clear to the end of the
        // screen. The line is written where the view was, and the view is then redrawn below it.
        if (live_ && drawn_ > 0) {
            std::fprintf(stderr, "\033[%dA\033[J", drawn_);
            drawn_ = 0;
        }
        std::fprintf(view_stream_, "%s\n", line.c_str());
        std::fflush(view_stream_);
        if (live_) Draw(true);
    }

    // Empty while the worker runs, so StationLine shows progress. After that it is the report's
    // result word, or the fail word when the report has none.
    std::string ResultOf(const Handset& h) const {
        if (!h.Done()) return {};
        const JsonValue* r = h.parsed.Find("result");
        if (r != nullptr) return r->text;
        return records::ResultWord(Result::kFail);
    }

    void Draw(bool force) {
        for (auto& h : handsets_) {
            // A finished worker is settled by the first draw that finds it done, so ResultOf reads
            // a parsed report.
            if (h.Done() && h.parsed.kind == JsonValue::kNull) Settle(h);
        }
        if (!live_) {
            for (auto& h : handsets_) {
                // Setting logged_phase to this marker makes each handset's result print only once.
                if (h.Done() && h.logged_phase != "\x01") {
                    h.logged_phase = "\x01";
                    if (!run_.options.quiet) {
                        std::fprintf(view_stream_, "[%s] %s\n", h.base.c_str(),
                                     ResultOf(h).c_str());
                        std::fflush(view_stream_);
                    }
                }
            }
            return;
        }
        const double now = NowSeconds();
        std::string block;
        winsize_cols_ = 100;
        for (const auto& h : handsets_) {
            const double per_unit = h.units > 0 ? h.bytes / h.units : 0.0;
            block += "\r\033[K" +
                     StationLine(h.base, h.state, h.units, per_unit,
                                 {now - h.phase_started, h.counted_at - h.phase_started}, h.waited,
                                 ResultOf(h), winsize_cols_) +
                     "\n";
        }
        if (!force && block == last_block_) return;
        last_block_ = block;
        // The cursor goes back up over the previous block, and each line starts with a carriage
        // return and erase-line, so the new block overwrites the old one in place. drawn_ keeps
        // the block's height for the next redraw and for Print.
        if (drawn_ > 0) std::fprintf(stderr, "\033[%dA", drawn_);
        std::fputs(block.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = static_cast<int>(handsets_.size());
    }

    // A worker that has ended: its report read, or one made up for it.
    void Settle(Handset& h) {
        // An empty, unparsable or non-object report is replaced by a made-up failure that names
        // the signal or exit status. A worker that exited with the success or mismatch code then
        // counts as failed, because its result is unknown.
        std::string error;
        if (h.report.empty() || !ParseJson(h.report, &h.parsed, &error) ||
            h.parsed.kind != JsonValue::kObject) {
            std::string why = "Error: the worker for " + h.port + " ended without a result";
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
    }

    static std::string Text(const JsonValue& report, const char* key) {
        const JsonValue* v = report.Find(key);
        return v != nullptr ? v->text : std::string();
    }

    // An interruption outranks a failure, which outranks a mismatch. An interrupted station exits
    // with 128 plus the signal, e.g. 130 for SIGINT (2).
    int Summary() {
        const Options& o = run_.options;
        int failed = 0, mismatched = 0, passed = 0;
        std::string failing;
        for (const auto& h : handsets_) {
            if (h.exit_code == kExitOk) {
                ++passed;
            } else if (h.exit_code == kExitMismatch) {
                ++mismatched;
            } else {
                ++failed;
            }
            if (h.exit_code != kExitOk) failing += (failing.empty() ? "" : ", ") + h.base;
        }
        const int total = static_cast<int>(handsets_.size());
        Result result = Result::kPass;
        if (stop_signal_ != 0) {
            result = Result::kInterrupted;
        } else if (failed > 0) {
            result = Result::kFail;
        } else if (mismatched > 0) {
            result = Result::kMismatch;
        }
        const int exit_code = stop_signal_ != 0 ? 128 + stop_signal_ : records::ExitCode(result);
        std::string verdict;
        if (stop_signal_ != 0) {
            verdict = "Interrupted: every handset was stopped and its kernel released.";
        } else if (exit_code == kExitOk) {
            verdict = Format("%s: all %d handsets passed", records::ResultWord(result), total);
        } else {
            verdict = Format("%s: %d of %d handsets did not pass: ", records::ResultWord(result),
                             total - passed, total) +
                      failing;
        }

        if (o.json) {
            std::string out = "{\"command\": " + JsonString(o.command);
            out += ", \"result\": " + JsonString(records::ResultWord(result));
            out += ", \"exit_code\": " + std::to_string(exit_code);
            out += ", \"message\": " + JsonString(verdict);
            out += ", \"run_folder\": " + JsonString(folder_.string());
            out += ", \"started\": " + JsonString(run_.started);
            out += ", \"ended\": " + JsonString(UtcIso8601(std::time(nullptr)));
            out += ", \"handsets\": [";
            // Each handset's report text is embedded unchanged in the handsets array.
            for (std::size_t i = 0; i < handsets_.size(); ++i) {
                out += (i > 0 ? ", " : "") + handsets_[i].report;
            }
            out += "]}";
            std::printf("%s\n", out.c_str());
            std::fflush(stdout);
            // A verdict other than success is also written to stderr, since stdout holds only
            // JSON.
            if (exit_code != kExitOk) std::fprintf(stderr, "%s\n", verdict.c_str());
            return exit_code;
        }

        std::FILE* out = stdout;
        // The table shows each report's fields as text, empty when a field is absent; the failing
        // handsets' messages follow it.
        std::fprintf(out, "%-12s %-11s %7s  %-40s %8s %10s\n", "PORT", "RESULT", "STATUS",
                     "STATUS TEXT", "SECONDS", "BYTES");
        for (const auto& h : handsets_) {
            const JsonValue& r = h.parsed;
            std::fprintf(out, "%-12s %-11s %7s  %-40s %8s %10s\n", h.base.c_str(),
                         Text(r, "result").c_str(), Text(r, "status").c_str(),
                         Text(r, "status_text").c_str(), Text(r, "seconds").c_str(),
                         Text(r, "bytes").c_str());
        }
        for (const auto& h : handsets_) {
            if (h.exit_code == kExitOk) continue;
            std::fprintf(out, "%s: %s\n", h.base.c_str(), Text(h.parsed, "message").c_str());
        }
        std::fprintf(out, "%s\n", verdict.c_str());
        if (!o.quiet) std::fprintf(out, "Logs: %s\n", folder_.string().c_str());
        std::fflush(out);
        return exit_code;
    }

    template <typename... Args>
    static std::string Format(const char* format, Args... args) {
        char text[256];
        std::snprintf(text, sizeof text, format, args...);
        return text;
    }

    const StationRun& run_;
    // Follow reads it on every pass and Summary reads it once. Being a volatile sig_atomic_t, it
    // can be set by a signal handler at any moment.
    const volatile sig_atomic_t& stop_signal_;
    std::FILE* const view_stream_;  // phase lines without a terminal, -v's log lines
    const bool live_;               // one redrawn line per handset on standard error
    std::vector<std::unique_ptr<SimProcess>> sims_;
    std::vector<Handset> handsets_;
    fs::path folder_;
    // The number of live-view lines now on screen, which Draw moves up over and Print erases; 0
    // before the first draw.
    int drawn_ = 0;
    std::string last_block_;
    std::size_t winsize_cols_ = 100;
};

}  // namespace

// The temporary Station's destructor closes the remaining pipes and log files once Run returns.
int RunStation(const StationRun& run, const volatile sig_atomic_t& stop_signal) {
    return Station(run, stop_signal).Run();
}

}  // namespace cli
