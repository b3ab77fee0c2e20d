#include "run_record.h"

#include <array>
#include <chrono>
#include <ctime>

#include "run_result.h"
#include "run_texts.h"
#include "sha256.h"

namespace records {

double MonotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

uint64_t MarkedBytes(const frontend::KernelBinding& k) {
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

void CollectHandsetFacts(const frontend::KernelBinding& k, Record* record) {
    if (k.dl_GetLoaderVersion != nullptr) {
        std::array<char, 64> text{};
        if (k.dl_GetLoaderVersion(text.data(), static_cast<int>(text.size())) >= 0) {
            record->loader_version = std::string(text.data());
        }
    }
    if (k.dl_GetStampRecord != nullptr) {
        for (int i = 0; i < 4; ++i) {
            std::array<unsigned char, 32> stamp{};
            if (k.dl_GetStampRecord(i, stamp.data()) == 0) {
                record->stamps[static_cast<std::size_t>(i)] =
                    frontend::HexText(stamp.data(), stamp.size());
            }
        }
    }
}

RecordingObserver::RecordingObserver(const frontend::KernelBinding& kernel,
                                     const frontend::OperatorJob& job,
                                     frontend::OperatorRunObserver& inner, std::string tool,
                                     std::string path)
    : k_(kernel), inner_(inner), path_(std::move(path)) {
    started_ = MonotonicSeconds();
    record_.started = frontend::UtcIso8601(std::time(nullptr));
    record_.host = HostName();
    record_.port = std::string(job.port.data());
    record_.command = "flash";
    record_.tool = std::move(tool);
    // The digests are of the files as the run found them when it began.
    for (const auto& p : job.paths) record_.files.push_back(DescribeFile(p));
}

bool RecordingObserver::StopRequested() {
    const bool stop = inner_.StopRequested();
    stopped_ = stopped_ || stop;
    return stop;
}

void RecordingObserver::Linked() {
    CollectHandsetFacts(k_, &record_);
    inner_.Linked();
}

void RecordingObserver::Converted(int file, int blocks, double seconds) {
    planned_bytes_ = MarkedBytes(k_);
    inner_.Converted(file, blocks, seconds);
}

void RecordingObserver::Programmed(int file) {
    // The download read the stamp records; the check that follows may release the kernel.
    CollectHandsetFacts(k_, &record_);
    record_.bytes += planned_bytes_;
    inner_.Programmed(file);
}

void RecordingObserver::Ended(const frontend::OperatorRunResult& r) {
    using Kind = frontend::OperatorRunResult::Kind;
    switch (r.kind) {
        case Kind::kPassed: record_.result = ResultWord(Result::kPass); break;
        case Kind::kFailed:
            record_.result = ResultWord(Result::kFail);
            record_.status = r.status;
            break;
        case Kind::kMismatch: record_.result = ResultWord(Result::kMismatch); break;
        case Kind::kStopped: record_.result = ResultWord(Result::kInterrupted); break;
    }
    record_.ended = frontend::UtcIso8601(std::time(nullptr));
    record_.seconds = MonotonicSeconds() - started_;
    error_ = AppendRecord(path_, record_);
    inner_.Ended(r);
}

}  // namespace records
