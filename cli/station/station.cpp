// The station's processes: a simulator per handset with --sim=N, a worker per handset,
// the wait for their outputs and their channels, the stop passed on, the reaping, the
// same on every platform (the processes themselves are station_process.h's). What it
// shows is the view's (station_view.cpp), how it ends the summary's.
#include "station.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "console.h"
#include "console_platform.h"
#include "outcome.h"
#include "sim_process.h"
#include "sim_start.h"
#include "station_process.h"
#include "station_summary.h"
#include "station_view.h"
#include "watch_worker.h"
#include "worker_channel.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The station's view is redrawn at this pace; the workers report as their counts change.
constexpr int kPollMs = 100;

struct Handset {
    std::string port;
    std::string base;        // names its log file and its line
    std::size_t row = 0;     // its line in the view
    int worker = -1;         // in the station's WorkerGroup
    bool out_open = false;   // the worker's standard output and error: its log
    bool chan_open = false;  // the worker's channel
    std::string out_pending;
    std::string chan_pending;
    std::FILE* log = nullptr;
    bool stop_sent = false;
    bool ended_in_order = false;  // its channel's last line came
    bool reaped = false;
    WorkerEnd end;
    int exit_code = -1;

    std::string report;  // the worker's JSON report (or one made up for it)
    Json parsed;         // null until the worker has ended

    // With --watch.
    int units = 0;      // handsets that ended on this port
    bool busy = false;  // a handset is under way
    bool drain_sent = false;
    bool settled = false;  // the worker's end is counted

    bool Done() const { return reaped && !out_open && !chan_open; }
};

// Starts the worker for h; false with *error when it cannot.
bool StartWorker(const StationRun& run, WorkerGroup& workers, Handset& h, std::string* error) {
    h.worker = workers.Start(WorkerArguments(run.options, run.start_dir, h.port, run.records_file,
                                             run.output, run.files),
                             error);
    if (h.worker < 0) return false;
    h.out_open = h.chan_open = true;
    return true;
}

class Station {
public:
    Station(const StationRun& run, const StopSignals& stop)
        : run_(run),
          stop_(stop),
          stop_signal_(stop.first),
          watch_(run.options.watch),
          view_(!run.options.quiet && StandardErrorIsTerminal(), run.options.quiet,
                run.options.json ? stderr : stdout) {
        view_.SetWatch(watch_);
    }

    ~Station() {
        for (auto& h : handsets_) {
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
                                     *sims_.back(), &status, &message, i)) {
                    return Abandon(status, message);
                }
                AddHandset(SimPortWord(i, sims_.back()->port()));
            }
        } else {
            for (const auto& p : o.ports) AddHandset(p);
        }
        std::string error;
        if (watch_ && !CountEarlierPasses(&error)) return Abandon(0, "Error: " + error);
        if (watch_ && o.max_passes > 0 && passes_before_ >= o.max_passes) {
            return Abandon(0, "Refused: the profile's " + std::to_string(o.max_passes) +
                                  " passes are reached (" + std::to_string(passes_before_) +
                                  " in " + run_.records_file + ")");
        }
        if (!MakeRunFolder(&error)) return Abandon(0, "Error: " + error);
        started_at_ = NowSeconds();
        for (auto& h : handsets_) {
            if (!StartWorker(run_, workers_, h, &error)) {
                h.report = MadeUpReport(h, "Error: cannot start the worker: " + error);
                h.reaped = true;
                h.exit_code = kExitFailure;
                continue;
            }
            by_worker_.resize(static_cast<std::size_t>(h.worker) + 1);
            by_worker_[h.worker] = &h;
        }
        Follow();
        for (auto& sim : sims_) sim->Stop();
        if (watch_) return WatchSummary();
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
        last_result_.resize(h.row + 1);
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
                  (std::string(stamp) + "-" + std::to_string(CurrentProcessId()));
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (ec) {
            *error = "cannot make the run folder " + folder_.string() + ": " + ec.message();
            return false;
        }
        for (auto& h : handsets_) {
            const std::string path = (folder_ / (PortFileBase(h.port) + ".log")).string();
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

    // The passes already in the station record under this profile, so that a limit of
    // passes survives a restart of the station.
    bool CountEarlierPasses(std::string* error) {
        const Options& o = run_.options;
        if (o.max_passes <= 0 || o.profile_hash.empty() || run_.records_file.empty()) return true;
        records::Filter filter;
        filter.result = records::ResultWord(Result::kPass);
        std::vector<records::Record> found;
        *error = records::ReadRecords(run_.records_file, filter, &found);
        if (!error->empty()) return false;
        for (const auto& r : found) {
            if (r.profile_hash == o.profile_hash && r.command == "flash") ++passes_before_;
        }
        return true;
    }

    // With --watch: the signals, the limits. The first Ctrl-C (or a limit reached) takes no
    // new handset; a second stop signal, or SIGTERM first, stops every handset now.
    void Watch() {
        const Options& o = run_.options;
        if (stop_.first != 0 && stop_now_ == 0 && (stop_.count > 1 || stop_.first != SIGINT)) {
            stop_now_ = stop_.last;
            for (auto& h : handsets_) {
                if (h.worker >= 0 && !h.reaped)
                    workers_.Stop(h.worker, SIGTERM);  // each releases its kernel
            }
            view_.Print("Stopping every handset now.");
            return;
        }
        if (stop_now_ != 0) return;
        int busy = 0;
        for (const auto& h : handsets_) busy += h.busy ? 1 : 0;
        const int ended = view_.totals().passed + view_.totals().failed;
        std::string why;
        if (stop_.first == SIGINT) {
            why = "Ctrl-C";
        } else if (o.max_units > 0 && ended + busy >= o.max_units) {
            why = std::to_string(o.max_units) + " handsets (--max-units)";
        } else if (o.max_passes > 0 &&
                   passes_before_ + view_.totals().passed + busy >= o.max_passes) {
            why = "the profile's " + std::to_string(o.max_passes) + " passes";
        }
        if (why.empty() || draining_) return;
        draining_ = true;
        for (auto& h : handsets_) {
            if (h.worker >= 0 && !h.reaped && !h.drain_sent) {
                workers_.Drain(h.worker);
                h.drain_sent = true;
            }
        }
        view_.Print("No new handset (" + why + "): " + std::to_string(busy) + " running finish" +
                    (why == "Ctrl-C" ? "; Ctrl-C again stops them now." : "."));
    }

    void Follow() {
        for (;;) {
            if (watch_) {
                Watch();
            } else if (stop_signal_ != 0) {
                for (auto& h : handsets_) {
                    if (h.worker >= 0 && !h.reaped && !h.stop_sent) {
                        // Each worker asks its kernel to stop and releases it.
                        workers_.Stop(h.worker, stop_signal_);
                        h.stop_sent = true;
                    }
                }
            }
            bool all_done = true;
            for (auto& h : handsets_) all_done = all_done && h.Done();
            if (all_done) break;
            for (auto& piece : workers_.Wait(kPollMs)) {
                Handset& h = *by_worker_[piece.worker];
                if (piece.channel)
                    ReadChannel(h, piece);
                else
                    ReadLog(h, piece);
            }
            for (auto& h : handsets_) Reap(h);
            Draw(false);
        }
        Draw(true);
    }

    void ReadLog(Handset& h, const WorkerGroup::Piece& piece) {
        if (piece.closed) {
            if (!h.out_pending.empty()) h.out_pending += '\n';
            h.out_open = false;
        } else {
            h.out_pending += piece.data;
            if (h.log != nullptr) {
                std::fwrite(piece.data.data(), 1, piece.data.size(), h.log);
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

    void ReadChannel(Handset& h, const WorkerGroup::Piece& piece) {
        if (piece.closed) {
            h.chan_open = false;
            return;
        }
        h.chan_pending += piece.data;
        for (const auto& line : TakeLines(h.chan_pending)) {
            const WorkerLine parsed = ParseWorkerLine(line);
            if (parsed.kind == WorkerLine::Kind::kReport) {
                h.report = parsed.report;
                if (run_.record_appended) run_.record_appended();
                if (watch_) HandsetEnded(h);
            } else if (parsed.kind == WorkerLine::Kind::kProgress) {
                if (watch_ && !h.busy && HandsetGreeted(parsed.value)) {
                    h.busy = true;
                    view_.WatchState(h.row, "");  // the next handset's run shows
                }
                view_.Progress(h.row, parsed);
            } else if (parsed.kind == WorkerLine::Kind::kEnd) {
                h.ended_in_order = true;
            } else if (watch_ && parsed.kind == WorkerLine::Kind::kState) {
                if (parsed.state == "waiting") {
                    view_.WatchState(
                        h.row, "waiting for the next handset; the last: " + last_result_[h.row]);
                }
                if (parsed.state == "remove") {
                    view_.WatchState(h.row, last_result_[h.row] + ", remove the handset");
                }
            }
        }
    }

    void Reap(Handset& h) {
        if (h.reaped || h.worker < 0) return;
        if (!workers_.Ended(h.worker, &h.end)) return;
        h.reaped = true;
        h.exit_code = h.end.exit_code;
    }

    void Draw(bool force) {
        for (auto& h : handsets_) {
            if (watch_) {
                if (h.Done() && !h.settled) SettleWatched(h);
            } else if (h.Done() && h.parsed.is_null()) {
                Settle(h);
            }
        }
        if (watch_) {
            view_.totals().seconds = NowSeconds() - started_at_;
            if (draining_ && stop_now_ == 0) {
                int busy = 0;
                for (const auto& h : handsets_) busy += h.busy && !h.reaped ? 1 : 0;
                view_.totals().note =
                    "No new handset: " + std::to_string(busy) + " running to finish";
            } else if (stop_now_ != 0) {
                view_.totals().note = "Stopping every handset now";
            }
        }
        view_.Draw(force);
    }

    // With --watch: a handset has ended on h's port. Its report is a line of its own on
    // standard output with --json (JSON Lines), with its number on the port.
    void HandsetEnded(Handset& h) {
        h.busy = false;
        Json report;
        std::string error;
        if (!ParseJson(h.report, &report, &error) || !report.is_object()) return;
        report["unit"] = ++h.units;
        const auto result = report.find("result");
        const bool passed = result != report.end() && result->is_string() &&
                            result->get<std::string>() == records::ResultWord(Result::kPass);
        HandsetRow& row = view_.row(h.row);
        (passed ? row.passed : row.failed) += 1;
        (passed ? view_.totals().passed : view_.totals().failed) += 1;
        std::string shown = passed ? "PASS" : "FAIL";
        if (!passed) {
            const std::string why = SummaryStatusText(report, 0);
            shown += ": " + (why.empty() ? StringOf(report, "message") : why);
        }
        last_result_[h.row] = shown;
        view_.Print("[" + h.base + "] handset " + std::to_string(h.units) + ": " + shown);
        if (run_.options.json) {
            Json line = {{"type", "handset"}};
            for (auto it = report.begin(); it != report.end(); ++it) line[it.key()] = it.value();
            std::printf("%s\n", JsonText(line).c_str());
            std::fflush(stdout);
        }
    }

    static std::string StringOf(const Json& report, const char* key) {
        const auto it = report.find(key);
        return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // With --watch: a worker has ended. One that died midway counts its handset as failed,
    // and so does one ended from outside between handsets (its port takes no more): on
    // Windows a process ended from outside may have any exit status, 1 included.
    void SettleWatched(Handset& h) {
        h.settled = true;
        const bool known =
            h.ended_in_order && (h.exit_code == kExitOk || h.exit_code == kExitFailure ||
                                 h.exit_code == 128 + SIGTERM || h.exit_code == 128 + SIGINT);
        if (known && !h.busy) {
            // A worker that ended in order but failed without a failed handset of its own
            // lost its port (the line failed between handsets) or could not begin a run:
            // its log says why, and the station did not pass.
            if (h.exit_code == kExitFailure && view_.row(h.row).failed == 0) {
                worker_failed_ = true;
                ports_failed_.push_back(PortName(h.port));
            }
            return;
        }
        std::string why = "Error: the worker for " + PortName(h.port) + " ended without a result";
        why += h.end.signal != 0 ? " (signal " + std::to_string(h.end.signal) + ")"
                                 : " (" + h.end.text + ")";
        h.report = MadeUpReport(h, why);
        HandsetEnded(h);
        worker_failed_ = true;
    }

    // The end of a station that watched its ports: per port the handsets passed and failed,
    // the totals; with --json one summary object as the last line.
    int WatchSummary() {
        const Options& o = run_.options;
        Draw(true);
        const WatchTotals& t = view_.totals();
        const int ended = t.passed + t.failed;
        Result result = Result::kPass;
        int exit_code = kExitOk;
        if (stop_now_ != 0) {
            result = Result::kInterrupted;
            exit_code = 128 + stop_now_;
        } else if (t.failed > 0 || worker_failed_) {
            result = Result::kFail;
            exit_code = kExitFailure;
        }
        std::string verdict = std::string(records::ResultWord(result)) + ": " +
                              std::to_string(ended) + " handsets, " + std::to_string(t.passed) +
                              " passed, " + std::to_string(t.failed) + " failed";
        if (!ports_failed_.empty()) {
            verdict += "; ended with an error (see the port's log):";
            for (const auto& port : ports_failed_) verdict += " " + port;
        }
        if (stop_now_ != 0) verdict += "; all stopped, kernels released";
        if (o.json) {
            Json ports = Json::array();
            for (const auto& h : handsets_) {
                const HandsetRow& row = view_.row(h.row);
                ports.push_back(
                    {{"port", PortName(h.port)}, {"passed", row.passed}, {"failed", row.failed}});
            }
            const Json totals = {
                {"handsets", ended},
                {"passed", t.passed},
                {"failed", t.failed},
                {"first_pass_yield", ended > 0 ? Json(double(t.passed) / ended) : Json()},
                {"handsets_per_hour", t.seconds >= 1.0 ? Json(ended * 3600.0 / t.seconds) : Json()},
                {"seconds", t.seconds}};
            const Json out = {
                {"type", "summary"},
                {"schema", kReportSchema},
                {"command", o.command},
                {"result", records::ResultWord(result)},
                {"exit_code", exit_code},
                {"message", verdict},
                {"station", o.station.empty() ? records::HostName() : o.station},
                {"operator", o.operator_name.empty() ? Json() : Json(o.operator_name)},
                {"profile_hash", o.profile_hash.empty() ? Json() : Json(o.profile_hash)},
                {"run_folder", folder_.string()},
                {"started", run_.started},
                {"ended", UtcIso8601(std::time(nullptr))},
                {"totals", totals},
                {"ports", ports}};
            std::printf("%s\n", JsonText(out).c_str());
            std::fflush(stdout);
            if (exit_code != kExitOk) std::fprintf(stderr, "%s\n", verdict.c_str());
            return exit_code;
        }
        std::FILE* out = stdout;
        std::fprintf(out, "%-12s %8s %8s\n", "PORT", "PASSED", "FAILED");
        for (const auto& h : handsets_) {
            const HandsetRow& row = view_.row(h.row);
            std::fprintf(out, "%-12s %8d %8d\n", h.base.c_str(), row.passed, row.failed);
        }
        std::fprintf(out, "%s\n", WatchTotalLine(t, 200).c_str());
        std::fprintf(out, "%s\n", verdict.c_str());
        if (!o.quiet) std::fprintf(out, "Logs: %s\n", folder_.string().c_str());
        std::fflush(out);
        return exit_code;
    }

    // A worker that has ended: its report read, or one made up for it.
    void Settle(Handset& h) {
        std::string error;
        if (h.report.empty() || !ParseJson(h.report, &h.parsed, &error) || !h.parsed.is_object()) {
            std::string why =
                "Error: the worker for " + PortName(h.port) + " ended without a result";
            why += " (" + h.end.text + ")";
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
    const StopSignals stop_;
    const volatile sig_atomic_t& stop_signal_;
    const bool watch_;
    StationView view_;
    // With --watch.
    std::vector<std::string> last_result_;  // per row: its last handset's result
    double started_at_ = 0.0;
    int passes_before_ = 0;  // in the station record under the profile
    bool draining_ = false;
    int stop_now_ = 0;  // the signal that stopped every handset
    bool worker_failed_ = false;
    std::vector<std::string> ports_failed_;  // ports whose worker failed with no handset failed
    std::vector<std::unique_ptr<SimProcess>> sims_;
    std::vector<Handset> handsets_;
    WorkerGroup workers_;
    std::vector<Handset*> by_worker_;  // each worker's handset
    fs::path folder_;
};

}  // namespace

int RunStation(const StationRun& run, const StopSignals& stop) {
    return Station(run, stop).Run();
}

}  // namespace cli
