// The operator's download: set up the link, then for each file convert it, erase its
// blocks when its name asks for that, program it and check what was programmed; end the
// sequence once every file passed. Both front ends run it (borvane flash on its worker
// thread, the Kestrin dialog on its download worker) and differ only in what they show,
// which they decide in an OperatorRunObserver.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel_binding.h"
#include "preflight.h"

namespace frontend::run {

// What a run downloads and over which link.
struct OperatorJob {
    std::vector<std::string> paths;  // in download order (see ExchangeVovuLast)
    std::array<char, 16> port{};     // NUL-terminated, zero-filled: the kernel copies 16 bytes
    std::string port_name;           // the port as the person chose it (a by-id link); empty: port
    int baud = 115200;
    int turbo = 0;  // the wake-up byte
    int device_index = -1;
    int all_mode = 0;          // write the skip regions (the boot core) too
    int interface_choice = 0;  // 0 serial, 1 JTAG
    // After each file's block-sample check, every programmed block is read back and
    // compared (MultiFile_CheckTargetWithImgDataExtended, strict 0). Off for a plain
    // download; a front end that defaults it on (a station profile) sets it here.
    bool verify = false;
    // Files whose records carry wrong checksums are accepted (dl_SetAcceptBadChecksums),
    // with the kernel's note in the log and in OperatorRunResult::notes.
    bool accept_bad_checksums = false;
    std::string loader_path = kLoaderFileName;  // the start directory's loader, checked first
    std::vector<ExpectedDigest> expected;       // files that must have a given SHA-256
};

// A job from the person's choices, its files in download order (ExchangeVovuLast applied
// to the order given): turbo means 460800 baud with the
// wake-up byte; the boot core is written on request and always over JTAG, whose loader
// start leaves it unprotected.
OperatorJob MakeOperatorJob(std::vector<std::string> paths, const std::array<char, 16>& port,
                            bool turbo, bool bootcore, int interface_choice, int device_index);

// The kernel operations a run calls, in the order they are checked.
const std::vector<binding::Operation>& OperatorRunNeeds();

// Their names.
std::vector<const char*> OperatorRunOperations();

// The names of the operations a run calls that the binding lacks, in OperatorRunOperations
// order; empty when the loaded kernel has all of them.
std::vector<const char*> MissingOperatorRunOperations(const binding::KernelBinding& kernel);

// The step of a run, for its result. kPreflight is the check of every file before the
// link is opened (CheckFirmwareFile).
// kVerify is the full read-back after the check, when the job asks for it.
enum class RunStep { kPreflight, kLink, kConvert, kErase, kDownload, kCheck, kVerify, kDone };

// The kernel operation behind a step (for kPreflight the conversion, whose refusal the
// check foresees): "MultiFile_InitRs232" (or "MultiFile_InitJtag" when
// jtag), "MultiFile_Convert", "MultiFile_Erase", "MultiFile_Dl", "MultiFile_FactoryCheck",
// "MultiFile_CheckTargetWithImgDataExtended".
const char* StepOperation(RunStep step, bool jtag);

// The first byte at which a comparison found the handset different from the image.
struct FirstDifference {
    uint32_t address = 0;  // handset address
    uint8_t expected = 0;  // the image's byte
    uint8_t found = 0;     // the handset's byte
};

// What the kernel tells of its last comparison (dl_GetFirstDifference): nothing when it
// found no difference, could not read the handset, or the kernel lacks the operation.
std::optional<FirstDifference> ReadFirstDifference(const binding::KernelBinding& kernel);

// "first difference at 0x0006FFF8 (expected 0xFF, found 0xFD)".
std::string FirstDifferenceText(const FirstDifference& difference);

struct OperatorRunResult {
    enum class Kind {
        kPassed,    // every file programmed and checked; the sequence ended
        kFailed,    // a step failed with status; the kernel released itself (or, before
                    // the link, was never set up)
        kMismatch,  // the check found a block that differs: check is its number + 1
                    // (step kCheck), or the read-back a difference (step kVerify, check
                    // the kernel's value, detail naming file, block and window)
        kStopped,   // the observer asked for a stop; the kernel was released (dl_Exit)
    };
    Kind kind = Kind::kPassed;
    RunStep step = RunStep::kDone;
    int status = 0;                // kFailed: the Status code (enum borvane_status);
                                   // kStopped: BORVANE_STOPPED
    int file = -1;                 // the file in download order the step worked on; -1 for the link
    int check = 0;                 // kMismatch: the check's result
    std::string detail;            // kPreflight: PreflightText, naming the file and what is wrong;
                                   // kMismatch in kVerify: VerifyMismatchText
    uint32_t first = 0, last = 0;  // kMismatch in kVerify: the window of the difference
    std::optional<FirstDifference> difference;  // kMismatch: the first differing byte, when
                                                // the kernel tells it
    std::vector<std::string> notes;             // the kernel's notes on accepted wrong checksums
};

// A programmed block of the current image.
struct ProgrammedBlock {
    int device = 0;
    int block = 0;
    uint32_t start = 0;
    uint32_t size = 0;
};

// The blocks of the current image marked for programming.
std::vector<ProgrammedBlock> ProgrammedBlocks(const binding::KernelBinding& kernel);

// "File[1] PATH: block 6 (0x00060000, 64 KiB) differs from the handset: first difference at
// 0x00064000 (expected 0x5A, found 0x58)", the block being the programmed block that holds
// the difference. Without a known difference, from the read-back's window and the
// programmed blocks it overlaps: "File[1] PATH: blocks 6 to 7 (0x00060000..0x0007FFFF)
// differs from the handset: the first difference lies between 0x00060000 and 0x00077FFF".
std::string VerifyMismatchText(int file, const std::string& path, uint32_t first, uint32_t last,
                               const std::vector<ProgrammedBlock>& blocks,
                               const std::optional<FirstDifference>& difference = std::nullopt);

// What a run tells as it goes. Every call comes from the thread that runs it.
class OperatorRunObserver {
public:
    virtual ~OperatorRunObserver() = default;
    // Asked after each kernel operation; true ends the run there (kStopped).
    virtual bool StopRequested() { return false; }
    // The stop was asked for because the handset did not answer within the front end's
    // connect time-out: the run is recorded as such, not as interrupted.
    virtual bool WaitTimedOut() { return false; }
    // Every file passed the check before the link; data_bytes holds each file's S3 data
    // bytes, in download order.
    virtual void Planned(const std::vector<uint64_t>& /*data_bytes*/) {}
    // The step under way, in the operator's words ("Wait for target ready ...").
    virtual void StatusText(const std::string& /*text*/) {}
    // Around the link set-up, the span in which the handset has to answer.
    virtual void LinkStarting() {}
    virtual void LinkEnded() {}
    // The link is up: the files follow.
    virtual void Linked() {}
    // Around a file's conversion, which reads local files only.
    virtual void ConvertStarting(int /*file*/) {}
    virtual void ConvertEnded(int /*file*/) {}
    // The file converted into blocks (ReportNumOfMotBlock) in seconds.
    virtual void Converted(int /*file*/, int /*blocks*/, double /*seconds*/) {}
    // The file is programmed; its check follows.
    virtual void Programmed(int /*file*/) {}
    // The check of the file returned result (0 passed); seconds span programming and
    // checking.
    virtual void Checked(int /*file*/, int /*result*/, double /*seconds*/) {}
    // The full read-back of the file (job.verify) returned result (0 equal) in seconds.
    virtual void Verified(int /*file*/, int /*result*/, double /*seconds*/) {}
    // The run's end, once the kernel has been released or the sequence ended.
    virtual void Ended(const OperatorRunResult& /*result*/) {}
};

// Runs the job on the calling thread: first the check of every file (a file that fails
// it ends the run with kFailed, step kPreflight and the conversion's Status code, before
// the handset is touched), then the link and the files. The binding must hold every
// operation that MissingOperatorRunOperations checks.
OperatorRunResult RunOperatorDownload(const binding::KernelBinding& kernel, const OperatorJob& job,
                                      OperatorRunObserver& observer);

// A millisecond tick of a steady clock, 32 bits wide as the operator's clock is.
uint32_t TickNow();

// Seconds between two ticks, also across the tick counter's wrap.
double ElapsedSeconds(uint32_t start_tick, uint32_t end_tick);

}  // namespace frontend::run
