#include "operator_run.h"

#include <chrono>
#include <cstdio>

#include "borvane.h"
#include "file_order.h"
#include "preflight.h"

namespace frontend::run {

namespace {

std::string Format(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

class Run {
public:
    Run(const binding::KernelBinding& kernel, const OperatorJob& job, OperatorRunObserver& observer)
        : k_(kernel), job_(job), obs_(observer) {}

    OperatorRunResult Execute() {
        // A file the conversion would refuse is found before earlier files are
        // programmed, not when its turn comes.
        std::vector<uint64_t> data_bytes;
        if (const auto problem = PreflightFiles(job_.paths, &data_bytes)) {
            OperatorRunResult r{OperatorRunResult::Kind::kFailed,
                                RunStep::kPreflight,
                                BORVANE_CONVERT_IMAGE_FAILED,
                                problem->file,
                                0,
                                {}};
            r.detail = PreflightText(*problem);
            obs_.Ended(r);
            return r;
        }
        obs_.Planned(data_bytes);

        obs_.StatusText("Wait for target ready ...");
        int rc = 0;
        obs_.LinkStarting();
        if (job_.interface_choice == 0)
            rc = k_.MultiFile_InitRs232(job_.port.data(), job_.baud, job_.turbo, job_.device_index);
        else if (job_.interface_choice == 1)
            rc = k_.MultiFile_InitJtag(job_.port.data(), job_.baud, job_.turbo, job_.device_index);
        obs_.LinkEnded();
        if (obs_.StopRequested()) return Stopped(RunStep::kLink, -1);
        if (rc != 0) return Failed(RunStep::kLink, -1, rc);
        obs_.Linked();

        for (std::size_t i = 0; i < job_.paths.size(); ++i) {
            const int file = static_cast<int>(i);
            const std::string& path = job_.paths[i];
            obs_.StatusText(Format("Converting the Mot File [%d] ...", file));
            uint32_t start = TickNow();
            obs_.ConvertStarting(file);
            rc = k_.MultiFile_Convert(path.c_str(), job_.all_mode);
            obs_.ConvertEnded(file);
            if (obs_.StopRequested()) return Stopped(RunStep::kConvert, file);
            if (rc != 0) return Failed(RunStep::kConvert, file, rc);
            const double convert_seconds = ElapsedSeconds(start, TickNow());
            obs_.Converted(file, k_.ReportNumOfMotBlock(), convert_seconds);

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
            if (check > 0) {
                OperatorRunResult r{
                    OperatorRunResult::Kind::kMismatch, RunStep::kCheck, 0, file, check, {}};
                obs_.Ended(r);
                return r;
            }
        }
        k_.MultiFile_End();
        const OperatorRunResult r{};
        obs_.Ended(r);
        return r;
    }

private:
    // The stop request ended the kernel's waits; the kernel's release runs here, on the
    // run's own thread.
    OperatorRunResult Stopped(RunStep step, int file) {
        k_.dl_Exit();
        const OperatorRunResult r{OperatorRunResult::Kind::kStopped, step, 0, file, 0, {}};
        obs_.Ended(r);
        return r;
    }

    OperatorRunResult Failed(RunStep step, int file, int status) {
        const OperatorRunResult r{OperatorRunResult::Kind::kFailed, step, status, file, 0, {}};
        obs_.Ended(r);
        return r;
    }

    const binding::KernelBinding& k_;
    const OperatorJob& job_;
    OperatorRunObserver& obs_;
};

}  // namespace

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
        binding::Operation::MultiFile_End,
        binding::Operation::dl_RequestStop,
        binding::Operation::dl_ClearStop};
    return kOperations;
}

std::vector<const char*> OperatorRunOperations() {
    return binding::MissingOperations(binding::KernelBinding{}, OperatorRunNeeds());
}

std::vector<const char*> MissingOperatorRunOperations(const binding::KernelBinding& kernel) {
    return binding::MissingOperations(kernel, OperatorRunNeeds());
}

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
        case RunStep::kDone: break;
    }
    return binding::OperationName(binding::Operation::MultiFile_End);
}

OperatorRunResult RunOperatorDownload(const binding::KernelBinding& kernel, const OperatorJob& job,
                                      OperatorRunObserver& observer) {
    return Run(kernel, job, observer).Execute();
}

uint32_t TickNow() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

double ElapsedSeconds(uint32_t start_tick, uint32_t end_tick) {
    return static_cast<uint32_t>(end_tick - start_tick) * 0.001;
}

}  // namespace frontend::run
