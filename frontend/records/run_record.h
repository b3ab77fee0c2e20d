// The station record of an operator run: an observer that passes every event of
// frontend::RunOperatorDownload on to the front end's own observer, gathers what the
// record holds on the way (files with their digests, loader version, stamp records, the
// bytes programmed) and appends the record once the run has ended. The dialog wraps its
// observer in one:
//
//     records::RecordingObserver recorded(kernel, job, view, "kestrin " VERSION);
//     frontend::RunOperatorDownload(kernel, job, recorded);
#pragma once

#include <string>

#include "operator_run.h"
#include "station_record.h"

namespace records {

class RecordingObserver : public frontend::OperatorRunObserver {
public:
    // inner receives every event; tool names the front end in the record. The record goes
    // to path (default: kDefaultRecordsFile in the current directory, the start directory).
    RecordingObserver(const frontend::KernelBinding& kernel, const frontend::OperatorJob& job,
                      frontend::OperatorRunObserver& inner, std::string tool,
                      std::string path = kDefaultRecordsFile);

    bool StopRequested() override;
    void Planned(const std::vector<uint64_t>& data_bytes) override { inner_.Planned(data_bytes); }
    void StatusText(const std::string& text) override { inner_.StatusText(text); }
    void LinkStarting() override { inner_.LinkStarting(); }
    void LinkEnded() override { inner_.LinkEnded(); }
    void Linked() override;
    void ConvertStarting(int file) override { inner_.ConvertStarting(file); }
    void ConvertEnded(int file) override { inner_.ConvertEnded(file); }
    void Converted(int file, int blocks, double seconds) override;
    void Programmed(int file) override;
    void Checked(int file, int result, double seconds) override {
        inner_.Checked(file, result, seconds);
    }
    void Ended(const frontend::OperatorRunResult& result) override;

    // Why the record could not be written; empty when it was (or the run has not ended).
    const std::string& error() const { return error_; }

private:
    const frontend::KernelBinding& k_;
    frontend::OperatorRunObserver& inner_;
    const std::string path_;
    Record record_;
    double started_ = 0.0;
    uint64_t planned_bytes_ = 0;  // of the file converted last
    bool stopped_ = false;
    std::string error_;
};

// The bytes of the blocks the kernel's plan marks for programming, over every device
// (0 when the kernel lacks the views).
uint64_t MarkedBytes(const frontend::KernelBinding& kernel);

// The loader's version and the stamp records the kernel holds now, into record.
void CollectHandsetFacts(const frontend::KernelBinding& kernel, Record* record);

// Seconds of a monotonic clock.
double MonotonicSeconds();

}  // namespace records
