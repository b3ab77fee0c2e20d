/*
 * Drives one operator download through the kernel binding. Run::Execute checks every file first,
 * opens the link over Rs232 or JTAG, and then, for each file in turn, converts, erases when
 * NeedsErase says so, downloads, factory-checks and, if asked, verifies. Each stage is reported to
 * the observer. Every outcome reaches obs_.Ended exactly once, carrying the preflight notes, and a
 * stop request seen after a stage turns the result into kStopped. The free functions describe
 * programmed blocks and first differences, build the job, and list the kernel operations a run
 * needs.
 */
#include "operator_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "borvane.h"
#include "file_order.h"
#include "preflight.h"

namespace frontend::run {

namespace {

OperatorRunResult MakeResult(OperatorRunResult::Kind kind, RunStep step, int status, int file,
                             int check) {
    OperatorRunResult r;
    r.kind = kind;
    r.step = step;
    r.status = status;
    r.file = file;
    r.check = check;
    return r;
}

// snprintf cuts any output longer than 63 characters, so the text is always terminated.
std::string Format(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Holds references to the kernel, the job and the observer for one Execute call, so all three must
// outlive it. notes_ gathers the preflight notes that every result carries.
class Run {
public:
    Run(const binding::KernelBinding& kernel, const OperatorJob& job, OperatorRunObserver& observer)
        : k_(kernel), job_(job), obs_(observer) {}

    OperatorRunResult Execute() {
        // A file the conversion would refuse is found before earlier files are
        // programmed, not when its turn comes.
        std::vector<uint64_t> data_bytes;
        PreflightChecks checks;
        // The front ends start no run with a kernel that lacks it (MissingOperatorRunOperations).
        if (k_.dl_CheckMotFile) checks.kernel = &k_;
        checks.accept_bad_checksums = job_.accept_bad_checksums;
        checks.loader_path = job_.loader_path;
        checks.expected = job_.expected;
        // PreflightFiles fills data_bytes and notes_. A problem ends the run before any link
        // opens, with step kPreflight and the file index the problem names.
        if (const auto problem = PreflightFiles(job_.paths, &data_bytes, checks, &notes_)) {
            OperatorRunResult r = MakeResult(OperatorRunResult::Kind::kFailed, RunStep::kPreflight,
                                             problem->status, problem->file, 0);
            r.detail = PreflightText(*problem);
            r.notes = notes_;
            obs_.Ended(r);
            return r;
        }
        // The conversions follow the same choice; the setting outlives the run.
        if (k_.dl_SetAcceptBadChecksums)
            k_.dl_SetAcceptBadChecksums(job_.accept_bad_checksums ? 1 : 0);
        obs_.Planned(data_bytes);

        obs_.StatusText("Wait for target ready ...");
        int rc = 0;
        obs_.LinkStarting();
        if (job_.interface_choice == 0)
            rc = k_.MultiFile_InitRs232(job_.port.data(), job_.baud, job_.turbo, job_.device_index);
        else if (job_.interface_choice == 1)
            rc = k_.MultiFile_InitJtag(job_.port.data(), job_.baud, job_.turbo, job_.device_index);
        obs_.LinkEnded();
        // The stop test comes before the status, so a run stopped during the link reports kStopped
        // even when the kernel returned an error. File -1 marks a step that belongs to no file.
        if (obs_.StopRequested()) return Stopped(RunStep::kLink, -1);
        if (rc != 0) return Failed(RunStep::kLink, -1, rc);
        obs_.Linked();

        for (std::size_t i = 0; i < job_.paths.size(); ++i) {
            const int file = static_cast<int>(i);
            const std::string& path = job_.paths[i];
            obs_.StatusText(Format("Converting the Mot File [%d] ...", file));
            // The convert time covers MultiFile_Convert only. The timer restarts before
            // MultiFile_Dl, and that second span runs on through the factory check.
            uint32_t start = TickNow();
            obs_.ConvertStarting(file);
            rc = k_.MultiFile_Convert(path.c_str(), job_.all_mode);
            obs_.ConvertEnded(file);
            if (obs_.StopRequested()) return Stopped(RunStep::kConvert, file);
            if (rc != 0) return Failed(RunStep::kConvert, file, rc);
            const double convert_seconds = ElapsedSeconds(start, TickNow());
            obs_.Converted(file, k_.ReportNumOfMotBlock(), convert_seconds);

            // This text is shown for every file, whether or not NeedsErase makes the kernel erase.
            obs_.StatusText(Format("Erase the File[%d] Region...", file));
            if (NeedsErase(path)) {
                rc = k_.MultiFile_Erase(0, 0, 0);
                if (obs_.StopRequested()) return Stopped(RunStep::kErase, file);
                if (rc != 0) return Failed(RunStep::kErase, file, rc);
            }

            obs_.StatusText(Format("Downloading the Mot File [%d] ...", file));
            start = TickNow();
            rc = k_.MultiFile_Dl(path.c_str());
            if (obs_.StopRequested()) return Stopped(RunStep::kDownload, file);
            if (rc != 0) return Failed(RunStep::kDownload, file, rc);
            obs_.Programmed(file);

            const int check = k_.MultiFile_FactoryCheck();
            obs_.Checked(file, check, ElapsedSeconds(start, TickNow()));
            if (obs_.StopRequested()) return Stopped(RunStep::kCheck, file);
            // A negative result is a Status code (the handset could not be read back),
            // not a block number: it is the failure it says.
            if (check < 0) return Failed(RunStep::kCheck, file, check);
            // A positive check ends the run as a mismatch with status 0, and the first differing
            // byte is read when the kernel offers it.
            if (check > 0) {
                OperatorRunResult r =
                    MakeResult(OperatorRunResult::Kind::kMismatch, RunStep::kCheck, 0, file, check);
                r.difference = ReadFirstDifference(k_);
                r.notes = notes_;
                obs_.Ended(r);
                return r;
            }
            // Verify runs only after a passing check; a nullopt lets the loop go on to the next
            // file.
            if (job_.verify) {
                if (auto r = Verify(file, path)) return *r;
            }
        }
        // Reached only when every file has passed. Failures and mismatches return without this
        // call, and stops call dl_Exit instead.
        k_.MultiFile_End();
        OperatorRunResult r{};
        r.notes = notes_;
        obs_.Ended(r);
        return r;
    }

private:
    // Reads back every programmed block of the file and compares it; a result when the
    // run ends here.
    std::optional<OperatorRunResult> Verify(int file, const std::string& path) {
        obs_.StatusText(Format("Verifying the Mot File [%d] ...", file));
        // Where a difference lies is known only while the kernel holds the plan: a
        // failing check releases it.
        const std::vector<BorvaneCheckEntry> windows = Windows();
        // The blocks are also read before the check, while the plan is still held.
        const std::vector<ProgrammedBlock> blocks = ProgrammedBlocks(k_);
        const uint32_t start = TickNow();
        const int result = k_.MultiFile_CheckTargetWithImgDataExtended(0, nullptr);
        obs_.Verified(file, result, ElapsedSeconds(start, TickNow()));
        if (obs_.StopRequested()) return Stopped(RunStep::kVerify, file);
        if (result < 0) return Failed(RunStep::kVerify, file, result);
        if (result == 0) return std::nullopt;
        OperatorRunResult r =
            MakeResult(OperatorRunResult::Kind::kMismatch, RunStep::kVerify, 0, file, result);
        r.difference = ReadFirstDifference(k_);
        // The check result names a window as an offset past BORVANE_PROGRESS_VERIFYING, so
        // BORVANE_PROGRESS_VERIFYING + 3 picks window 2. The 64-bit subtraction keeps a small
        // result from wrapping, and a window out of range falls to the cases below.
        const int64_t window = int64_t{result} - BORVANE_PROGRESS_VERIFYING - 1;
        if (window >= 0 && static_cast<uint64_t>(window) < windows.size()) {
            r.first = windows[static_cast<std::size_t>(window)].first;
            r.last = windows[static_cast<std::size_t>(window)].last;
            r.detail = VerifyMismatchText(file, path, r.first, r.last, blocks, r.difference);
        } else if (r.difference) {
            r.detail = VerifyMismatchText(file, path, r.difference->address, r.difference->address,
                                          blocks, r.difference);
        } else {
            r.detail = "File[" + std::to_string(file) + "] " + path +
                       Format(": differs from the handset (check value %d)", result);
        }
        r.notes = notes_;
        obs_.Ended(r);
        return r;
    }

    // Asks the kernel twice: first with no buffer, to get the count, then to fill the list. The
    // list is cut to the number filled, clamped to 0..count, and an empty list stands for none or
    // for an error.
    std::vector<BorvaneCheckEntry> Windows() const {
        const int count = k_.dl_GetCheckWalk(BORVANE_WALK_PROGRAMMED_CHECK, nullptr, 0);
        if (count <= 0) return {};
        std::vector<BorvaneCheckEntry> windows(static_cast<std::size_t>(count));
        const int filled = k_.dl_GetCheckWalk(BORVANE_WALK_PROGRAMMED_CHECK, windows.data(), count);
        windows.resize(static_cast<std::size_t>(std::clamp(filled, 0, count)));
        return windows;
    }

    // The stop request ended the kernel's waits; the kernel's release runs here, on the
    // run's own thread.
    OperatorRunResult Stopped(RunStep step, int file) {
        k_.dl_Exit();
        // The step's own code is the time-out or wrong answer the stop caused.
        OperatorRunResult r =
            MakeResult(OperatorRunResult::Kind::kStopped, step, BORVANE_STOPPED, file, 0);
        r.notes = notes_;
        obs_.Ended(r);
        return r;
    }

    // The kernel's status is kept as given, and no kernel release is called here.
    OperatorRunResult Failed(RunStep step, int file, int status) {
        OperatorRunResult r = MakeResult(OperatorRunResult::Kind::kFailed, step, status, file, 0);
        r.notes = notes_;
        obs_.Ended(r);
        return r;
    }

    const binding::KernelBinding& k_;
    const OperatorJob& job_;
    OperatorRunObserver& obs_;
    std::vector<std::string> notes_;
};

// Always "0x" followed by eight upper-case hex digits, as in 0x0001F000.
std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

// Collects every block marked 'x' with a nonzero size, in device order and then block order. A
// device or block whose info the kernel refuses is skipped.
std::vector<ProgrammedBlock> ProgrammedBlocks(const binding::KernelBinding& kernel) {
    std::vector<ProgrammedBlock> blocks;
    const int devices = kernel.dl_GetDeviceCount();
    for (int d = 0; d < devices; ++d) {
        BorvaneDeviceInfo info{};
        if (kernel.dl_GetDeviceInfo(d, &info) != 0) continue;
        for (unsigned b = 0; b < info.block_count; ++b) {
            unsigned start = 0, size = 0;
            int mark = 0;
            if (kernel.dl_GetBlockInfo(d, static_cast<int>(b), &start, &size, &mark) != 0) continue;
            if (mark == 'x' && size > 0)
                blocks.push_back(ProgrammedBlock{d, static_cast<int>(b), start, size});
        }
    }
    return blocks;
}

// An optional kernel call: a missing operation or a nonzero return gives no difference.
std::optional<FirstDifference> ReadFirstDifference(const binding::KernelBinding& kernel) {
    if (!kernel.dl_GetFirstDifference) return std::nullopt;
    unsigned int address = 0;
    unsigned char expected = 0, found = 0;
    if (kernel.dl_GetFirstDifference(&address, &expected, &found) != 0) return std::nullopt;
    return FirstDifference{address, expected, found};
}

std::string FirstDifferenceText(const FirstDifference& difference) {
    char text[80];
    std::snprintf(text, sizeof text, "first difference at 0x%08X (expected 0x%02X, found 0x%02X)",
                  difference.address, difference.expected, difference.found);
    return text;
}

std::string VerifyMismatchText(int file, const std::string& path, uint32_t first, uint32_t last,
                               const std::vector<ProgrammedBlock>& blocks,
                               const std::optional<FirstDifference>& difference) {
    if (difference) {
        // The block that holds the byte, whatever the window around it spans.
        first = last = difference->address;
    }
    const ProgrammedBlock* low = nullptr;
    const ProgrammedBlock* high = nullptr;
    // A block overlaps the span when it starts at or before last and ends at or after first. The
    // end is computed in 64 bits so that a block ending at 0xFFFFFFFF does not wrap. low is the
    // first overlapping block in list order, and high is the last.
    for (const ProgrammedBlock& b : blocks) {
        const uint64_t end = uint64_t{b.start} + b.size - 1;
        if (b.start > last || end < first) continue;
        if (!low) low = &b;
        high = &b;
    }
    std::string text = "File[" + std::to_string(file) + "] " + path + ": ";
    // One block reads like "block 3 (0x00020000, 64 KiB)", with KiB rounded down (1536 bytes shows
    // as 1). Several blocks read as the range from low's start to high's last byte, and none as a
    // general phrase.
    if (low == high && low) {
        text += Format("block %d", low->block) + " (" + Hex32(low->start) +
                Format(", %u KiB)", low->size / 1024);
    } else if (low) {
        text += Format("blocks %d", low->block) + Format(" to %d", high->block) + " (" +
                Hex32(low->start) + ".." + Hex32(high->start + (high->size - 1)) + ")";
    } else {
        text += "the programmed data";
    }
    if (difference) return text + " differs from the handset: " + FirstDifferenceText(*difference);
    return text + " differs from the handset: the first difference lies between " + Hex32(first) +
           " and " + Hex32(last);
}

// Vovu is moved last before any other use of the list. port[15] is set to NUL so that the kernel
// always gets a terminated string, which cuts a 16-character name to 15. Turbo picks 460800 baud
// over 115200, and all_mode is set for bootcore or for JTAG (interface 1).
OperatorJob MakeOperatorJob(std::vector<std::string> paths, const std::array<char, 16>& port,
                            bool turbo, bool bootcore, int interface_choice, int device_index) {
    OperatorJob job;
    job.paths = std::move(paths);
    ExchangeVovuLast(job.paths);
    job.port = port;
    job.port[15] = '\0';
    job.baud = turbo ? 460800 : 115200;
    job.turbo = turbo ? 1 : 0;
    job.device_index = device_index;
    job.all_mode = (bootcore || interface_choice == 1) ? 1 : 0;
    job.interface_choice = interface_choice;
    return job;
}

// A function-local static, built on first use and shared by both checks below.
const std::vector<binding::Operation>& OperatorRunNeeds() {
    static const std::vector<binding::Operation> kOperations = {
        binding::Operation::dl_Exit,
        binding::Operation::ReportProgress,
        binding::Operation::ReportNumOfMotBlock,
        binding::Operation::MultiFile_InitRs232,
        binding::Operation::MultiFile_InitJtag,
        binding::Operation::MultiFile_Convert,
        binding::Operation::MultiFile_Erase,
        binding::Operation::MultiFile_Dl,
        binding::Operation::MultiFile_FactoryCheck,
        binding::Operation::MultiFile_CheckTargetWithImgDataExtended,
        binding::Operation::MultiFile_End,
        binding::Operation::dl_RequestStop,
        binding::Operation::dl_ClearStop,
        binding::Operation::dl_GetCheckWalk,
        binding::Operation::dl_GetDeviceCount,
        binding::Operation::dl_GetDeviceInfo,
        binding::Operation::dl_GetBlockInfo,
        binding::Operation::dl_SetAcceptBadChecksums,
        binding::Operation::dl_CheckMotFile};
    return kOperations;
}

std::vector<const char*> OperatorRunOperations() {
    return binding::MissingOperations(binding::KernelBinding{}, OperatorRunNeeds());
}

std::vector<const char*> MissingOperatorRunOperations(const binding::KernelBinding& kernel) {
    return binding::MissingOperations(kernel, OperatorRunNeeds());
}

// kPreflight reports MultiFile_Convert, since the preflight refuses what the conversion would.
// kDone, and any step not listed, give MultiFile_End.
const char* StepOperation(RunStep step, bool jtag) {
    switch (step) {
        case RunStep::kLink:
            return binding::OperationName(jtag ? binding::Operation::MultiFile_InitJtag
                                               : binding::Operation::MultiFile_InitRs232);
        case RunStep::kPreflight:
        case RunStep::kConvert:
            return binding::OperationName(binding::Operation::MultiFile_Convert);
        case RunStep::kErase: return binding::OperationName(binding::Operation::MultiFile_Erase);
        case RunStep::kDownload: return binding::OperationName(binding::Operation::MultiFile_Dl);
        case RunStep::kCheck:
            return binding::OperationName(binding::Operation::MultiFile_FactoryCheck);
        case RunStep::kVerify:
            return binding::OperationName(
                binding::Operation::MultiFile_CheckTargetWithImgDataExtended);
        case RunStep::kDone: break;
    }
    return binding::OperationName(binding::Operation::MultiFile_End);
}

OperatorRunResult RunOperatorDownload(const binding::KernelBinding& kernel, const OperatorJob& job,
                                      OperatorRunObserver& observer) {
    return Run(kernel, job, observer).Execute();
}

// Steady-clock milliseconds cut to 32 bits, so the value wraps about every 49.7 days.
uint32_t TickNow() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

double ElapsedSeconds(uint32_t start_tick, uint32_t end_tick) {
    // The unsigned subtraction stays right across one wrap: a start of 0xFFFFFF00 and an end of
    // 0x00000100 give 512 ms, that is 0.512 s.
    return static_cast<uint32_t>(end_tick - start_tick) * 0.001;
}

}  // namespace frontend::run
