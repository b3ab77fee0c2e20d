/*
 * Converts one image file with the kernel, with no handset linked, and prints each device's
 * physical span, the range the image touches and its block marks. With an output path set, every
 * touched device's range bytes are also written to that file in device order. The kernel is
 * initialised for the chosen device and released with dl_Exit before the result is set, whether or
 * not the write succeeded. A failed conversion returns after Fail without calling dl_Exit here.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "command_support.h"
#include "replacing_output.h"
#include "device_views.h"
#include "progress_text.h"
#include "status_text.h"

namespace cli {

namespace {

// Writes each touched device's range bytes (the region file layout) into path. The
// file appears under its name only once it is complete. The bytes go out straight from
// the kernel's buffer, one write per device, without a copy.
std::string WriteImage(const frontend::binding::KernelBinding& k,
                       const std::vector<DeviceView>& devices, const std::string& path) {
    ReplacingOutput file(path);
    std::string error = file.error();
    // The condition also tests error, so the first failure ends the loop and later devices are not
    // written.
    for (std::size_t d = 0; d < devices.size() && error.empty(); ++d) {
        const DeviceView& dev = devices[d];
        if (!dev.HasRange()) continue;
        // The kernel's view takes an offset from the device's physical start: a range at 0x10000
        // on a device starting at 0 is read from offset 0x10000.
        const uint32_t offset = dev.info.range_start - dev.info.phy_start;
        const void* bytes = nullptr;
        if (k.dl_ViewImageBytes(static_cast<int>(d), offset, dev.info.range_len, &bytes) != 0) {
            error = "the kernel holds no image bytes for device " + std::to_string(d);
        } else if (!file.Write(bytes, dev.info.range_len)) {
            error = file.error();
        }
    }
    // Any error returns before Commit, so the output is never committed in part.
    if (!error.empty()) return error;
    return file.Commit(/*sync=*/false);
}

}  // namespace

void RunInspect(Context& ctx) {
    const frontend::binding::KernelBinding& k = ctx.kernel;
    const std::string& path = ctx.files[0];
    int st = k.dl_InitExtended(ctx.options.device);
    if (st != 0) {
        k.dl_Exit();
        Fail(ctx, st, "dl_InitExtended");
        return;
    }
    const double start = NowSeconds();
    st = k.MultiFile_Convert(path.c_str(), ctx.options.AllRegions());
    const double seconds = NowSeconds() - start;
    if (st != 0) {
        Fail(ctx, st, "MultiFile_Convert");
        ctx.outcome.message += " converting " + path;
        return;
    }
    FileReport report;
    report.name = path;
    report.blocks = k.ReportNumOfMotBlock();
    report.convert_seconds = seconds;
    ctx.outcome.files.push_back(report);

    const auto devices = ReadDevices(k);
    char line[256];
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const DeviceView& dev = devices[d];
        // The end address is start plus length minus one: 0x100000 bytes at 0 end at 0xFFFFF.
        std::snprintf(line, sizeof line, "device %zu: %s..%s, %s, %u blocks", d,
                      Hex32(dev.info.phy_start).c_str(),
                      Hex32(dev.info.phy_start + dev.info.phy_len - 1).c_str(),
                      HumanBytes(dev.info.phy_len).c_str(), dev.info.block_count);
        ctx.console.Info(line);
        if (dev.HasRange()) {
            std::snprintf(line, sizeof line, "  image range %s..%s (%u bytes)",
                          Hex32(dev.info.range_start).c_str(),
                          Hex32(dev.info.range_start + dev.info.range_len - 1).c_str(),
                          dev.info.range_len);
            ctx.console.Info(line);
            ctx.console.Info("  " + BlockRuns(dev.marks));
        } else {
            ctx.console.Info("  not touched by the image");
        }
    }

    if (!ctx.output.empty()) {
        RemoveLeftovers(ctx, ctx.output);
        const std::string error = WriteImage(k, devices, ctx.output);
        if (!error.empty()) {
            k.dl_Exit();
            ctx.outcome.Set(Result::kFail, "Error: " + error);
            return;
        }
    }
    k.dl_Exit();
    // The count printed is the conversion's block count read above.
    std::snprintf(line, sizeof line, "marked blocks: %d (x marked, s skipped, - untouched)",
                  report.blocks);
    ctx.outcome.Set(Result::kOk, line);
    if (!ctx.output.empty()) ctx.outcome.message += "; image bytes written to " + ctx.output;
}

}  // namespace cli
