// The record of a handset run and the facts it holds, gathered the same way by both
// front ends: the kernel's loader version and stamp records, the bytes its plan marks
// for programming, and the record itself (RunRecordBuilder). RecordingObserver records
// an operator run as it goes; the dialog wraps its observer in one:
//
//     records::RecordingObserver recorded(kernel, job, view, "kestrin " VERSION);
//     frontend::run::RunOperatorDownload(kernel, job, recorded);
//
// The borvane tool builds the record of each of its commands at the command's end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "operator_run.h"
#include "run_result.h"
#include "station_record.h"

namespace records {

// The loader's version text, when the kernel tells it; *version is left as it was
// otherwise.
void ReadLoaderVersion(const frontend::binding::KernelBinding& kernel,
                       std::optional<std::string>* version);

// The stamp records the kernel read last; a record it does not hold is left as it was.
void ReadStampRecords(const frontend::binding::KernelBinding& kernel, Stamps* stamps);

// The bytes of the blocks the kernel's plan marks for programming, over every device
// (0 when the kernel lacks the views).
uint64_t MarkedBytes(const frontend::binding::KernelBinding& kernel);

// Seconds of a monotonic clock.
double MonotonicSeconds();

// The record of one handset run.
class RunRecordBuilder {
public:
    // A run of command on port that begins now (its start time, this host, a new run id;
    // the station is the host until the front end names it); tool names the front end
    // ("borvane 1.2.0").
    RunRecordBuilder(std::string command, std::string port, std::string tool);

    // The files the run used or wrote, each described (size, SHA-256) as it is now.
    void AddFiles(const std::vector<std::string>& paths);
    // The loader version and the stamp records the kernel holds now.
    void ReadHandsetFacts(const frontend::binding::KernelBinding& kernel);
    void AddBytes(uint64_t bytes) { record_.bytes += bytes; }

    // The run's end: its result, Status code (0 when none failed) with its text, and
    // seconds; the end time is now unless set already. Appends the record to the database at path:
    // empty, or why it could not be written.
    std::string Append(const std::string& path, Result result, int status, double seconds,
                       const AppendWatch* watch = nullptr);

    // The record so far, for what a front end knows better (a start time of its own).
    Record& record() { return record_; }

private:
    Record record_;
};

class RecordingObserver : public frontend::run::OperatorRunObserver {
public:
    // inner receives every event; tool names the front end in the record. The record goes
    // to path (default: kDefaultRecordsFile in the current directory, the start directory).
    RecordingObserver(const frontend::binding::KernelBinding& kernel,
                      const frontend::run::OperatorJob& job,
                      frontend::run::OperatorRunObserver& inner, std::string tool,
                      std::string path = kDefaultRecordsFile);

    bool StopRequested() override { return inner_.StopRequested(); }
    bool WaitTimedOut() override { return inner_.WaitTimedOut(); }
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
    void Ended(const frontend::run::OperatorRunResult& result) override;

    // Why the record could not be written; empty when it was (or the run has not ended).
    const std::string& error() const { return error_; }
    // The record so far, for what the front end knows of the run (the handset's number).
    Record& record() { return builder_.record(); }

private:
    const frontend::binding::KernelBinding& k_;
    frontend::run::OperatorRunObserver& inner_;
    const std::string path_;
    RunRecordBuilder builder_;
    double started_ = 0.0;
    uint64_t planned_bytes_ = 0;  // of the file converted last
    std::string error_;
};

}  // namespace records
