// borvane flash: the operator's download (frontend::run::RunOperatorDownload), shown at the
// terminal and recorded in the outcome.
#include <algorithm>

#include "command_support.h"
#include "file_order.h"
#include "operator_run.h"
#include "run_record.h"
#include "status_text.h"

namespace cli {

namespace {

class FlashObserver : public frontend::run::OperatorRunObserver {
public:
    FlashObserver(Context& ctx, const std::vector<std::string>& order) : ctx_(ctx), order_(order) {}

    void LinkStarting() override { ctx_.connect_since.store(NowSeconds()); }
    void LinkEnded() override { ctx_.connect_since.store(0.0); }
    void Linked() override {
        records::ReadLoaderVersion(ctx_.kernel, &ctx_.outcome.loader_version);
    }

    void ConvertStarting(int file) override {
        report_ = FileReport{};
        report_.name = order_[static_cast<std::size_t>(file)];
    }

    void Converted(int, int blocks, double seconds) override {
        report_.convert_seconds = seconds;
        report_.blocks = blocks;
        planned_bytes_ = records::MarkedBytes(ctx_.kernel);
        // What a failure in this file's download moved is counted by its blocks.
        bytes_before_file_ = ctx_.outcome.bytes;
        block_sizes_.clear();
        for (const auto& b : frontend::run::ProgrammedBlocks(ctx_.kernel))
            block_sizes_.push_back(b.size);
        ctx_.console.SetPlan(blocks, static_cast<double>(planned_bytes_));
        // The quick check names the failing entry of its walk; where that entry's sample
        // lies is known only while the kernel holds the plan.
        walk_ = SampleWalk(ctx_.kernel);
    }

    // The download read the stamp records; the check may release the kernel.
    void Programmed(int) override {
        records::ReadStampRecords(ctx_.kernel, &ctx_.outcome.stamps);
        ctx_.outcome.bytes += planned_bytes_;
    }

    void Checked(int file, int result, double seconds) override {
        report_.download_seconds = seconds;
        ctx_.outcome.files.push_back(report_);
        if (result != 0) return;
        const std::string base(frontend::run::BaseName(report_.name).value_or(""));
        ctx_.console.Info(Format("File[%d] %s: %d blocks, convert (%.2f s), download (%.2f s)",
                                 file, base.c_str(), report_.blocks, report_.convert_seconds,
                                 report_.download_seconds));
    }

    void Ended(const frontend::run::OperatorRunResult& r) override {
        using Kind = frontend::run::OperatorRunResult::Kind;
        using frontend::run::RunStep;
        for (const std::string& note : r.notes) {
            AddNote(ctx_, note);
            ctx_.outcome.accepted.push_back(note);
        }
        if (r.kind == Kind::kMismatch && r.step == RunStep::kVerify) {
            ctx_.outcome.Set(Result::kMismatch, "Mismatch: " + r.detail);
            return;
        }
        if (r.kind == Kind::kPassed) {
            ctx_.outcome.Set(Result::kPass, "PASS!");
            return;
        }
        CountMovedBytes();
        const std::string path = r.file >= 0 ? order_[static_cast<std::size_t>(r.file)] : "";
        if (r.kind == Kind::kMismatch) {
            std::string text = frontend::binding::CheckFailedText(r.file, r.check);
            text += " (" + path;
            if (static_cast<std::size_t>(r.check - 1) < walk_.size()) {
                text += ", sampled at " + Hex32(walk_[static_cast<std::size_t>(r.check - 1)]);
            }
            text += ")";
            if (r.difference) text += ": " + frontend::run::FirstDifferenceText(*r.difference);
            ctx_.outcome.Set(Result::kMismatch, text);
            return;
        }
        Fail(ctx_, r.status, frontend::run::StepOperation(r.step, ctx_.options.jtag));
        switch (r.step) {
            case RunStep::kPreflight:
                ctx_.outcome.message += " before the link: " + r.detail;
                break;
            case RunStep::kConvert: ctx_.outcome.message += " converting " + path; break;
            case RunStep::kErase: ctx_.outcome.message += " erasing for " + path; break;
            case RunStep::kDownload: ctx_.outcome.message += " downloading " + path; break;
            // A read-back that failed is a link failure, not a failing block.
            case RunStep::kCheck:
            case RunStep::kVerify: ctx_.outcome.message += " verifying " + path; break;
            case RunStep::kLink:
            case RunStep::kDone: break;
        }
        // A file whose check never ran still gets its report.
        if (r.step == RunStep::kConvert || r.step == RunStep::kErase ||
            r.step == RunStep::kDownload) {
            ctx_.outcome.files.push_back(report_);
        }
    }

private:
    // A run that ends early still moved the blocks its download finished: as many of the
    // file's programmed blocks as the progress had counted.
    void CountMovedBytes() {
        const std::size_t done =
            std::min(block_sizes_.size(), static_cast<std::size_t>(ctx_.console.moved_units()));
        uint64_t moved = bytes_before_file_;
        for (std::size_t i = 0; i < done; ++i) moved += block_sizes_[i];
        ctx_.outcome.bytes = std::max(ctx_.outcome.bytes, moved);
    }

    Context& ctx_;
    const std::vector<std::string>& order_;
    FileReport report_;
    std::vector<uint32_t> walk_;
    uint64_t planned_bytes_ = 0;  // of the file converted last
    uint64_t bytes_before_file_ = 0;
    std::vector<uint32_t> block_sizes_;  // the file's programmed blocks, in the walk's order
};

}  // namespace

void RunFlash(Context& ctx) {
    const Options& o = ctx.options;
    frontend::run::OperatorJob job = frontend::run::MakeOperatorJob(
        ctx.files, PortField(ctx.port), o.turbo, o.bootcore, o.jtag ? 1 : 0, o.device);
    if (job.paths != ctx.files) {
        const std::string base(frontend::run::BaseName(job.paths.back()).value_or(""));
        ctx.console.Info("Download order: " + base + " goes last");
    }
    job.verify = o.verify;
    job.accept_bad_checksums = o.accept_bad_checksums;
    for (const auto& e : o.expected_sha256) job.expected.push_back({e.first, e.second});
    FlashObserver observer(ctx, job.paths);
    frontend::run::RunOperatorDownload(ctx.kernel, job, observer);
}

}  // namespace cli
