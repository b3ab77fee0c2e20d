#include "command_support.h"
#include "operator_run.h"

namespace cli {

namespace {

// Whether a block that the plan does not mark for programming overlaps [first, last].
bool OverlapsUnwrittenBlock(const std::vector<DeviceView>& devices, uint32_t first, uint32_t last) {
    for (const auto& d : devices) {
        for (std::size_t b = 0; b < d.marks.size(); ++b) {
            if (d.marks[b] == 'x' || d.block_size[b] == 0) continue;
            const uint64_t start = d.block_start[b];
            const uint64_t end = start + d.block_size[b] - 1;
            if (start <= last && first <= end) return true;
        }
    }
    return false;
}

// "block 13 (0x00060000, 64 KiB)": the block of the devices that holds address.
std::string BlockText(const std::vector<DeviceView>& devices, uint32_t address) {
    for (const auto& d : devices) {
        for (std::size_t b = 0; b < d.block_size.size(); ++b) {
            const uint64_t start = d.block_start[b];
            if (d.block_size[b] == 0 || address < start || address >= start + d.block_size[b])
                continue;
            return Format("block %d (", static_cast<int>(b)) + Hex32(d.block_start[b]) +
                   Format(", %u KiB)", d.block_size[b] / 1024);
        }
    }
    return {};
}

}  // namespace

void RunVerify(Context& ctx) {
    const frontend::binding::KernelBinding& k = ctx.kernel;
    const std::string& path = ctx.files[0];
    if (!LinkUp(ctx)) return;
    if (!ReadStamps(ctx)) return;
    FileReport report;
    report.name = path;
    double start = NowSeconds();
    int st = k.MultiFile_Convert(path.c_str(), ctx.options.AllRegions());
    report.convert_seconds = NowSeconds() - start;
    if (st != 0) {
        Fail(ctx, st, "MultiFile_Convert");
        ctx.outcome.message += " converting " + path;
        ctx.outcome.files.push_back(report);
        return;
    }
    report.blocks = k.ReportNumOfMotBlock();
    const auto devices = ReadDevices(k);
    const auto spans = ImageSpans(devices);
    double bytes = 0;
    for (const auto& s : spans) bytes += s.length;
    ctx.console.SetPlan(static_cast<int>((bytes + 131071) / 131072), bytes);

    // Without --strict the check compares what a flash with the same options writes;
    // the bytes of the range's other blocks are only counted.
    const bool strict = ctx.options.strict;
    // Where a difference lies is known only while the kernel holds the plan.
    const auto windows = CheckWindows(k, strict);
    unsigned outside = 0;
    start = NowSeconds();
    st = k.MultiFile_CheckTargetWithImgDataExtended(strict ? 1 : 0, strict ? nullptr : &outside);
    report.download_seconds = NowSeconds() - start;
    ctx.outcome.files.push_back(report);
    if (st >= 0) ctx.outcome.bytes = static_cast<uint64_t>(bytes);
    if (st < 0) {
        Fail(ctx, st, "MultiFile_CheckTargetWithImgDataExtended");
        return;
    }
    if (st > 0) {
        uint32_t first = 0, last = 0;
        std::string text = "Mismatch: the handset differs from " + path;
        bool located = MismatchWindow(windows, st, &first, &last);
        if (const auto difference = frontend::run::ReadFirstDifference(k)) {
            first = last = difference->address;
            located = true;
            const std::string block = BlockText(devices, difference->address);
            if (!block.empty()) text += " in " + block;
            text += ": " + frontend::run::FirstDifferenceText(*difference);
        } else if (located) {
            text += " between " + Hex32(first) + " and " + Hex32(last);
        }
        text += Format(" (check value %d)", st);
        ctx.outcome.Set(Result::kMismatch, text);
        // The strict check compares whole ranges, also the blocks that a download of the
        // file leaves alone; a difference there need not be a fault of the handset.
        if (strict && located && OverlapsUnwrittenBlock(devices, first, last)) {
            AddNote(ctx,
                    "the difference lies in blocks a flash of this file does not write (skip "
                    "regions, or gaps between its data that other files may fill); "
                    "--bootcore writes a skipped boot core from block 0.");
        }
        return;
    }
    k.MultiFile_End();
    if (outside > 0) {
        AddNote(ctx, Format("%u bytes of the file's range differ from the handset in blocks a "
                            "flash of it with these options does not write (skip regions, the "
                            "boot core without --bootcore, gaps between its data); --strict "
                            "compares them too.",
                            outside));
    }
    ctx.outcome.Set(Result::kOk, "Verified: the handset holds " + path);
}

}  // namespace cli
