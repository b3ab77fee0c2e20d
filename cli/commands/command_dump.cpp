/*
 * Reads ADDR..ADDR+LEN from the handset into a file once the link and the stamps are up. The range
 * is first checked against the device layout and rejected as a usage error unless one device holds
 * all of it. The progress plan is then set from the size of the block that holds the address. From
 * the range check on, the link is closed on every path before returning.
 */
#include "command_support.h"

#include <filesystem>

#include "utf8_path.h"

namespace cli {

namespace fs = std::filesystem;

void RunDump(Context& ctx) {
    const uint32_t address = ctx.options.dump_address;
    const uint32_t length = ctx.options.dump_length;
    const std::string path =
        ctx.output.empty()
            ? borvane::platform::Utf8Text(borvane::platform::Utf8Path(ctx.start_dir) / kRegionName)
            : ctx.output;
    if (!LinkUp(ctx)) return;
    if (!ReadStamps(ctx)) return;

    // The kernel reads a region inside one device; anything else is the caller's error.
    const auto devices = ReadDevices(ctx.kernel);
    const DeviceView* holder = nullptr;
    for (const auto& d : devices) {
        // The end is summed in 64 bits so it cannot wrap: address 0xFFFFF000 with length 0x2000
        // ends at 0x100001000, past any 32-bit device end, and is rejected. When several devices
        // match, the last one wins.
        const uint64_t end = static_cast<uint64_t>(d.info.phy_start) + d.info.phy_len;
        if (address >= d.info.phy_start && static_cast<uint64_t>(address) + length <= end)
            holder = &d;
    }
    if (holder == nullptr) {
        ctx.kernel.MultiFile_End();
        std::string text = "Error: " + Hex32(address) + Format("+0x%x", length) +
                           " does not lie inside one flash device (";
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const auto& d = devices[i];
            if (i > 0) text += ", ";
            text += Hex32(d.info.phy_start) + ".." + Hex32(d.info.phy_start + d.info.phy_len - 1);
        }
        ctx.outcome.Set(Result::kUsage, text + ")");
        return;
    }
    uint32_t block = 0;
    // Takes the size of the block that contains the address; when none does, it stays 0 and the
    // plan has no block count.
    for (std::size_t b = 0; b < holder->block_start.size(); ++b) {
        if (address >= holder->block_start[b] &&
            address - holder->block_start[b] < holder->block_size[b]) {
            block = holder->block_size[b];
        }
    }
    // Rounds the block count up: with 0x1000 blocks, a length of 0x3000 plans 3, and so does
    // 0x2800.
    ctx.console.SetPlan(block > 0 ? static_cast<int>((length + block - 1) / block) : 0, length);

    const int st = ctx.kernel.MultiFile_FlashGhost_DumpExtended(address, length, path.c_str());
    ctx.kernel.MultiFile_End();  // the region dump leaves the link up, whatever its result
    if (st == BORVANE_BACKUP_OPEN_FAILED || st == BORVANE_BACKUP_WRITE_FAILED) {
        FailWritingFile(ctx, st, "MultiFile_FlashGhost_DumpExtended", path);
        return;
    }
    if (st != 0) {
        Fail(ctx, st, "MultiFile_FlashGhost_DumpExtended");
        return;
    }
    ctx.outcome.files.push_back({path, 0, 0.0, 0.0});
    // The byte count is the requested length, while the message shows the file's size on disk.
    ctx.outcome.bytes = length;
    ctx.outcome.Set(Result::kOk,
                    "Saved " + Hex32(address) + Format("+0x%x in ", length) + path +
                        Format(" (%llu bytes)", static_cast<unsigned long long>(FileSize(path))));
}

}  // namespace cli
