/*
 * Collects the facts of one handset run into a Record and appends it to the database when the run
 * ends. RunRecordBuilder sets the start time, host, run id and file digests at construction, and
 * gathers loader version, stamps and bytes along the way. Append then sets the result, status and
 * end time. RecordingObserver forwards every operator-run event to an inner observer: it reads
 * handset facts on Linked and Programmed, notes the marked bytes on Converted, and writes the
 * record on Ended before passing that event on.
 */
#include "run_record.h"

#include <array>
#include <chrono>
#include <ctime>

#include "run_texts.h"
#include "sha256.h"

namespace records {

double MonotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Returns 0 when any of the three kernel entry points is absent. A failing device query stops the
// walk over all later devices, while a failing block query skips only the rest of that device's
// blocks.
uint64_t MarkedBytes(const frontend::binding::KernelBinding& k) {
    if (k.dl_GetDeviceCount == nullptr || k.dl_GetDeviceInfo == nullptr ||
        k.dl_GetBlockInfo == nullptr) {
        return 0;
    }
    uint64_t bytes = 0;
    const int count = k.dl_GetDeviceCount();
    for (int d = 0; d < count; ++d) {
        BorvaneDeviceInfo info{};
        if (k.dl_GetDeviceInfo(d, &info) != 0) break;
        for (unsigned b = 0; b < info.block_count; ++b) {
            unsigned start = 0, size = 0;
            int mark = 0;
            if (k.dl_GetBlockInfo(d, static_cast<int>(b), &start, &size, &mark) != 0) break;
            if (mark == 'x') bytes += size;
        }
    }
    return bytes;
}

void ReadLoaderVersion(const frontend::binding::KernelBinding& k,
                       std::optional<std::string>* version) {
    if (k.dl_GetLoaderVersion == nullptr) return;
    // A negative return leaves *version as it was.
    std::array<char, 64> text{};
    if (k.dl_GetLoaderVersion(text.data(), static_cast<int>(text.size())) >= 0) {
        *version = std::string(text.data());
    }
}

void ReadStampRecords(const frontend::binding::KernelBinding& k, Stamps* stamps) {
    if (k.dl_GetStampRecord == nullptr) return;
    for (std::size_t i = 0; i < stamps->size(); ++i) {
        std::array<unsigned char, 32> stamp{};
        // A nonzero return keeps whatever the slot already held, so a value read at Linked
        // survives a failing read at Programmed.
        if (k.dl_GetStampRecord(static_cast<int>(i), stamp.data()) == 0) {
            (*stamps)[i] = frontend::support::HexText(stamp.data(), stamp.size());
        }
    }
}

RunRecordBuilder::RunRecordBuilder(std::string command, std::string port, std::string tool) {
    record_.run_id = NewRunId();
    record_.started = frontend::run::UtcIso8601(std::time(nullptr));
    record_.host = HostName();
    record_.station = record_.host;
    record_.port = std::move(port);
    record_.command = std::move(command);
    record_.tool = std::move(tool);
}

void RunRecordBuilder::AddFiles(const std::vector<std::string>& paths) {
    for (const auto& p : paths) record_.files.push_back(DescribeFile(p));
}

void RunRecordBuilder::ReadHandsetFacts(const frontend::binding::KernelBinding& kernel) {
    ReadLoaderVersion(kernel, &record_.loader_version);
    ReadStampRecords(kernel, &record_.stamps);
}

std::string RunRecordBuilder::Append(const std::string& path, Result result, int status,
                                     double seconds, const AppendWatch* watch) {
    record_.result = ResultWord(result);
    record_.status = status;
    record_.status_text = StatusTextOf(status);
    record_.seconds = seconds;
    if (record_.ended.empty()) record_.ended = frontend::run::UtcIso8601(std::time(nullptr));
    return AppendRecord(path, record_, watch);
}

RecordingObserver::RecordingObserver(const frontend::binding::KernelBinding& kernel,
                                     const frontend::run::OperatorJob& job,
                                     frontend::run::OperatorRunObserver& inner, std::string tool,
                                     std::string path)
    : k_(kernel),
      inner_(inner),
      path_(std::move(path)),
      builder_("flash", job.port_name.empty() ? std::string(job.port.data()) : job.port_name,
               std::move(tool)),
      started_(MonotonicSeconds()) {
    // The digests are of the files as the run found them when it began.
    builder_.AddFiles(job.paths);
}

void RecordingObserver::Linked() {
    builder_.ReadHandsetFacts(k_);
    inner_.Linked();
}

void RecordingObserver::Converted(int file, int blocks, double seconds) {
    // Overwritten for each converted file, so Programmed adds the bytes planned for the file just
    // programmed.
    planned_bytes_ = MarkedBytes(k_);
    inner_.Converted(file, blocks, seconds);
}

void RecordingObserver::Programmed(int file) {
    // The download read the stamp records; the check that follows may release the kernel.
    builder_.ReadHandsetFacts(k_);
    // A run of several files records the sum over its programmed files.
    builder_.AddBytes(planned_bytes_);
    inner_.Programmed(file);
}

void RecordingObserver::Ended(const frontend::run::OperatorRunResult& r) {
    using Kind = frontend::run::OperatorRunResult::Kind;
    Result result = Result::kPass;
    int status = 0;
    // kPassed and kMismatch both keep status 0. Only kFailed and an interrupted stop take the
    // run's own status code.
    switch (r.kind) {
        case Kind::kPassed: break;
        case Kind::kFailed:
            result = Result::kFail;
            status = r.status;
            break;
        case Kind::kMismatch: result = Result::kMismatch; break;
        case Kind::kStopped:
            if (inner_.WaitTimedOut()) {
                // The wait for the boot ROM ran out: no first response came, recorded as
                // the command line records its connect time-out.
                result = Result::kTimeout;
                status = BORVANE_BAD_FIRST_RESPONSE;
            } else {
                result = Result::kInterrupted;
                status = r.status;
            }
            break;
    }
    // What the run accepted that it refuses by default (wrong record checksums) stays
    // with the record, not only in the log.
    builder_.record().notes = r.notes;
    // Seconds count from the observer's construction, not from Linked. The record is written
    // before the inner observer hears Ended, so error() is already set when it does.
    error_ = builder_.Append(path_, result, status, MonotonicSeconds() - started_);
    inner_.Ended(r);
}

}  // namespace records
