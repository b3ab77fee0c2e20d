#include "commands.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "device_views.h"
#include "file_order.h"
#include "status_text.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBackupName = "TargetGhost.Bin";
constexpr const char* kRegionName = "TargetRegionImg.bin";
constexpr const char* kMotImageName = "MotImage.Bin";
constexpr const char* kTargetImageName = "TargetImage.Bin";

std::string Format(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Records a failing kernel step. The exported chains have released the kernel already.
void Fail(Context& ctx, int status, const char* step) {
    ctx.outcome.exit_code = kExitFailure;
    ctx.outcome.status = status;
    ctx.outcome.step = step;
    ctx.outcome.result = "FAIL";
    ctx.outcome.message = Format("Error: %s (Code:%d)", frontend::StatusText(status), status);
}

void Mismatch(Context& ctx, const std::string& message) {
    ctx.outcome.exit_code = kExitMismatch;
    ctx.outcome.result = "MISMATCH";
    ctx.outcome.message = message;
}

void Succeed(Context& ctx, const char* result, const std::string& message) {
    ctx.outcome.exit_code = kExitOk;
    ctx.outcome.result = result;
    ctx.outcome.message = message;
}

// The port as the kernel takes it: a zero-filled 16-byte field.
std::array<char, 16> PortField(const std::string& port) {
    std::array<char, 16> field{};
    port.copy(field.data(), field.size() - 1);
    return field;
}

// Init of the multi-file sequence over the link the options choose.
int InitLink(Context& ctx, const char** step) {
    const auto port = PortField(ctx.port);
    const Options& o = ctx.options;
    if (o.jtag) {
        *step = "MultiFile_InitJtag";
        return ctx.kernel.MultiFile_InitJtag(port.data(), o.Baud(), o.WakeUp(), o.device);
    }
    *step = "MultiFile_InitRs232";
    return ctx.kernel.MultiFile_InitRs232(port.data(), o.Baud(), o.WakeUp(), o.device);
}

bool Init(Context& ctx) {
    const char* step = "";
    const int st = InitLink(ctx, &step);
    if (st != 0) Fail(ctx, st, step);
    return st == 0;
}

uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The progress plan for reading or writing every block of every device.
void PlanWholeFlash(Context& ctx) {
    int blocks = 0;
    double bytes = 0;
    for (const auto& d : ReadDevices(ctx.kernel)) {
        blocks += static_cast<int>(d.marks.size());
        bytes += d.info.phy_len;
    }
    ctx.console.SetPlan(blocks, bytes);
}

// Where a file the kernel writes into the start directory ends up: moved to -o FILE.
// An earlier file of the same name in the start directory is set aside first and put
// back afterwards, so that writing elsewhere never costs the user a file.
class KernelFileOutput {
public:
    KernelFileOutput(Context& ctx, const char* name)
        : ctx_(ctx), produced_((fs::path(ctx.start_dir) / name).string()) {
        if (ctx.output.empty() || ctx.output == produced_) return;
        std::error_code ec;
        if (fs::exists(produced_, ec)) {
            kept_ = produced_ + ".borvane-kept";
            if (std::rename(produced_.c_str(), kept_.c_str()) != 0) kept_.clear();
        }
    }
    ~KernelFileOutput() {
        if (!kept_.empty()) std::rename(kept_.c_str(), produced_.c_str());
    }
    // The file's final place, after moving it there; empty with *error on failure.
    std::string Deliver(std::string* error) {
        if (ctx_.output.empty() || ctx_.output == produced_) return produced_;
        *error = MoveFile(produced_, ctx_.output);
        return error->empty() ? ctx_.output : std::string();
    }

private:
    Context& ctx_;
    std::string produced_;
    std::string kept_;
};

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

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

std::string MissingOperation(const std::string& command, const frontend::KernelBinding& k) {
    struct Need {
        const char* name;
        const void* fn;
    };
    const auto fn = [](auto p) { return reinterpret_cast<const void*>(p); };
    std::vector<Need> needs = {{"dl_SetHostHooks", fn(k.dl_SetHostHooks)},
                               {"dl_RequestStop", fn(k.dl_RequestStop)},
                               {"dl_ClearStop", fn(k.dl_ClearStop)},
                               {"ReportProgress", fn(k.ReportProgress)},
                               {"dl_Exit", fn(k.dl_Exit)}};
    const bool linked = command != "inspect" && command != "compare";
    if (linked) {
        needs.push_back({"MultiFile_InitRs232", fn(k.MultiFile_InitRs232)});
        needs.push_back({"MultiFile_InitJtag", fn(k.MultiFile_InitJtag)});
        needs.push_back({"MultiFile_End", fn(k.MultiFile_End)});
    }
    if (command == "flash") {
        needs.push_back({"MultiFile_Convert", fn(k.MultiFile_Convert)});
        needs.push_back({"ReportNumOfMotBlock", fn(k.ReportNumOfMotBlock)});
        needs.push_back({"MultiFile_Erase", fn(k.MultiFile_Erase)});
        needs.push_back({"MultiFile_Dl", fn(k.MultiFile_Dl)});
        needs.push_back({"MultiFile_FactoryCheck", fn(k.MultiFile_FactoryCheck)});
    } else if (command == "backup") {
        needs.push_back({"MultiFile_FlashGhost_DumpAllData", fn(k.MultiFile_FlashGhost_DumpAllData)});
    } else if (command == "restore") {
        needs.push_back({"MultiFile_FlashGhost_WriteAllData", fn(k.MultiFile_FlashGhost_WriteAllData)});
    } else if (command == "verify") {
        needs.push_back({"MultiFile_Convert", fn(k.MultiFile_Convert)});
        needs.push_back({"MultiFile_CheckTargetWithImgData", fn(k.MultiFile_CheckTargetWithImgData)});
    } else if (command == "compare") {
        needs.push_back({"Debug_MainProc", fn(k.Debug_MainProc)});
        needs.push_back({"dl_Init", fn(k.dl_Init)});
        needs.push_back({"dl_ConvertImg", fn(k.dl_ConvertImg)});
    } else if (command == "dump") {
        needs.push_back({"MultiFile_FlashGhost_Dump", fn(k.MultiFile_FlashGhost_Dump)});
    } else if (command == "inspect") {
        needs.push_back({"dl_InitExtended", fn(k.dl_InitExtended)});
        needs.push_back({"MultiFile_Convert", fn(k.MultiFile_Convert)});
        needs.push_back({"ReportNumOfMotBlock", fn(k.ReportNumOfMotBlock)});
        needs.push_back({"dl_ReadImageBytes", fn(k.dl_ReadImageBytes)});
    }
    for (const auto& n : needs) {
        if (n.fn == nullptr) return n.name;
    }
    return {};
}

void RunFlash(Context& ctx) {
    const frontend::KernelBinding& k = ctx.kernel;
    std::vector<std::string> order = ctx.files;
    MoveVersionImageLast(order);
    if (order != ctx.files) ctx.console.Info("Download order: " + BaseName(order.back()) + " goes last");

    if (!Init(ctx)) return;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string& path = order[i];
        FileReport report;
        report.name = path;

        double start = NowSeconds();
        int st = k.MultiFile_Convert(path.c_str(), ctx.options.AllRegions());
        if (st != 0) {
            Fail(ctx, st, "MultiFile_Convert");
            ctx.outcome.message += " converting " + path;
            ctx.outcome.files.push_back(report);
            return;
        }
        report.convert_seconds = NowSeconds() - start;
        report.blocks = k.ReportNumOfMotBlock();
        const auto devices = ReadDevices(k);
        int marked = 0;
        double marked_bytes = 0;
        MarkedBlocks(devices, &marked, &marked_bytes);
        ctx.console.SetPlan(report.blocks, marked_bytes);
        // The quick check names the failing entry of its walk; where that entry lies is
        // known only while the kernel holds the plan.
        const std::vector<uint32_t> walk = SampleWalk(devices);

        if (ErasedBeforeDownload(path)) {
            st = k.MultiFile_Erase(0, 0, 0);
            if (st != 0) {
                Fail(ctx, st, "MultiFile_Erase");
                ctx.outcome.message += " erasing for " + path;
                ctx.outcome.files.push_back(report);
                return;
            }
        }

        start = NowSeconds();
        st = k.MultiFile_Dl(path.c_str());
        if (st != 0) {
            Fail(ctx, st, "MultiFile_Dl");
            ctx.outcome.message += " downloading " + path;
            ctx.outcome.files.push_back(report);
            return;
        }
        const int r = k.MultiFile_FactoryCheck();
        report.download_seconds = NowSeconds() - start;
        ctx.outcome.files.push_back(report);
        if (r < 0) {
            // A read-back that failed is a link failure, not a failing block.
            Fail(ctx, r, "MultiFile_FactoryCheck");
            ctx.outcome.message += " verifying " + path;
            return;
        }
        if (r > 0) {
            std::string text = Format("Faided in File[%d] block 0x%x", static_cast<int>(i), r - 1);
            text += " (" + path;
            if (static_cast<std::size_t>(r - 1) < walk.size()) {
                text += ", the block sampled at " + Hex32(walk[static_cast<std::size_t>(r - 1)]);
            }
            text += ")";
            Mismatch(ctx, text);
            return;
        }
        ctx.console.Info(Format("File[%d] %s: %d blocks, convert (%.2f s), download (%.2f s)",
                                static_cast<int>(i), BaseName(path).c_str(), report.blocks,
                                report.convert_seconds, report.download_seconds));
    }
    k.MultiFile_End();
    Succeed(ctx, "PASS", "PASS!");
}

void RunBackup(Context& ctx) {
    KernelFileOutput output(ctx, kBackupName);
    if (!Init(ctx)) return;
    PlanWholeFlash(ctx);
    const int st = ctx.kernel.MultiFile_FlashGhost_DumpAllData();
    if (st != 0) {
        Fail(ctx, st, "MultiFile_FlashGhost_DumpAllData");
        return;
    }
    ctx.kernel.MultiFile_End();
    std::string error;
    const std::string where = output.Deliver(&error);
    if (where.empty()) {
        ctx.outcome.exit_code = kExitFailure;
        ctx.outcome.result = "FAIL";
        ctx.outcome.message = "Error: " + error;
        return;
    }
    Succeed(ctx, "OK", Format("Saved the whole flash in %s (%llu bytes)", where.c_str(),
                              static_cast<unsigned long long>(FileSize(where))));
}

void RunRestore(Context& ctx) {
    // The kernel finds the backup in its start directory; a file elsewhere is named
    // relative to it.
    std::string name = kBackupName;
    if (!ctx.files.empty()) {
        name = fs::path(ctx.files[0]).lexically_relative(ctx.start_dir).string();
        if (name.empty()) name = ctx.files[0];
    }
    const std::string full = (fs::path(ctx.start_dir) / name).lexically_normal().string();
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) {
        ctx.outcome.exit_code = kExitFailure;
        ctx.outcome.result = "FAIL";
        ctx.outcome.status = -355;
        ctx.outcome.message = "Error: the backup file " + full + " does not exist";
        return;
    }
    if (!Init(ctx)) return;
    PlanWholeFlash(ctx);
    const int st = ctx.kernel.MultiFile_FlashGhost_WriteAllData(name.c_str());
    if (st != 0) {
        Fail(ctx, st, "MultiFile_FlashGhost_WriteAllData");
        return;
    }
    ctx.kernel.MultiFile_End();
    Succeed(ctx, "OK", "Restored " + full + " into the handset");
}

void RunVerify(Context& ctx) {
    const std::string& path = ctx.files[0];
    if (!Init(ctx)) return;
    FileReport report;
    report.name = path;
    double start = NowSeconds();
    int st = ctx.kernel.MultiFile_Convert(path.c_str(), ctx.options.AllRegions());
    report.convert_seconds = NowSeconds() - start;
    if (st != 0) {
        Fail(ctx, st, "MultiFile_Convert");
        ctx.outcome.message += " converting " + path;
        ctx.outcome.files.push_back(report);
        return;
    }
    report.blocks = ctx.kernel.ReportNumOfMotBlock();
    const auto devices = ReadDevices(ctx.kernel);
    const auto spans = ImageSpans(devices);
    double bytes = 0;
    for (const auto& s : spans) bytes += s.length;
    ctx.console.SetPlan(static_cast<int>((bytes + 131071) / 131072), bytes);

    start = NowSeconds();
    st = ctx.kernel.MultiFile_CheckTargetWithImgData();
    report.download_seconds = NowSeconds() - start;
    ctx.outcome.files.push_back(report);
    if (st < 0) {
        Fail(ctx, st, "MultiFile_CheckTargetWithImgData");
        return;
    }
    if (st > 0) {
        uint32_t first = 0, last = 0;
        std::string text = "Mismatch: the handset differs from " + path;
        const bool located = MismatchWindow(spans, st, &first, &last);
        if (located) text += " between " + Hex32(first) + " and " + Hex32(last);
        text += Format(" (check value %d)", st);
        Mismatch(ctx, text);
        // The check compares whole ranges, also the blocks that a download of the file
        // leaves alone; a difference there need not be a fault of the handset.
        if (located && OverlapsUnwrittenBlock(devices, first, last)) {
            ctx.console.Info("Note: that window holds blocks a download of this file does not "
                             "write (skip regions, or gaps between its data that other files "
                             "may fill); --bootcore writes a skipped boot core from block 0.");
        }
        return;
    }
    ctx.kernel.MultiFile_End();
    Succeed(ctx, "OK", "Verified: the handset holds " + path);
}

void RunCompare(Context& ctx) {
    const frontend::KernelBinding& k = ctx.kernel;
    const std::string& path = ctx.files[0];
    const auto port = PortField(ctx.port);
    const int st = k.Debug_MainProc(path.c_str(), port.data());
    if (st != 0) {
        Fail(ctx, st, "Debug_MainProc");
        return;
    }
    // Offsets of the two files map to addresses through the image's ranges, which a
    // conversion alone recreates.
    std::vector<Span> spans;
    if (k.dl_Init() == 0 && k.dl_ConvertImg(path.c_str()) == 0) spans = ImageSpans(ReadDevices(k));
    k.dl_Exit();

    std::vector<unsigned char> image, target;
    const std::string image_path = (fs::path(ctx.start_dir) / kMotImageName).string();
    const std::string target_path = (fs::path(ctx.start_dir) / kTargetImageName).string();
    if (!ReadWholeFile(image_path, &image) || !ReadWholeFile(target_path, &target)) {
        ctx.outcome.exit_code = kExitFailure;
        ctx.outcome.result = "FAIL";
        ctx.outcome.message = "Error: " + image_path + " or " + target_path + " was not written";
        return;
    }
    constexpr std::size_t kShown = 8;
    const std::size_t common = std::min(image.size(), target.size());
    uint64_t differing = 0;
    for (std::size_t i = 0; i < common; ++i) {
        if (image[i] == target[i]) continue;
        if (differing < kShown) {
            uint32_t address = 0;
            std::string where = Format("offset 0x%zx", i);
            if (AddressOfOffset(spans, i, &address)) where += " (address " + Hex32(address) + ")";
            ctx.console.Info(where + Format(": image 0x%02X, handset 0x%02X", image[i], target[i]));
        }
        ++differing;
    }
    const uint64_t missing = std::max(image.size(), target.size()) - common;
    if (differing == 0 && missing == 0) {
        Succeed(ctx, "OK", Format("%s and %s are identical (%zu bytes)", kMotImageName,
                                  kTargetImageName, image.size()));
        return;
    }
    std::string text = Format("Mismatch: %llu of %zu bytes differ", static_cast<unsigned long long>(differing), common);
    if (missing > 0) {
        text += Format("; %s holds %zu bytes, %s %zu", kMotImageName, image.size(),
                       kTargetImageName, target.size());
    }
    Mismatch(ctx, text);
}

void RunDump(Context& ctx) {
    const uint32_t address = ctx.options.dump_address;
    const uint32_t length = ctx.options.dump_length;
    KernelFileOutput output(ctx, kRegionName);
    if (!Init(ctx)) return;

    // The kernel reads a region inside one device; anything else is the caller's error.
    const auto devices = ReadDevices(ctx.kernel);
    const DeviceView* holder = nullptr;
    for (const auto& d : devices) {
        const uint64_t end = static_cast<uint64_t>(d.info.phy_start) + d.info.phy_len;
        if (address >= d.info.phy_start && static_cast<uint64_t>(address) + length <= end) holder = &d;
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
        ctx.outcome.exit_code = kExitUsage;
        ctx.outcome.result = "USAGE";
        ctx.outcome.message = text + ")";
        return;
    }
    uint32_t block = 0;
    for (std::size_t b = 0; b < holder->block_start.size(); ++b) {
        if (address >= holder->block_start[b] && address - holder->block_start[b] < holder->block_size[b]) {
            block = holder->block_size[b];
        }
    }
    ctx.console.SetPlan(block > 0 ? static_cast<int>((length + block - 1) / block) : 0, length);

    const int st = ctx.kernel.MultiFile_FlashGhost_Dump(address, length);
    ctx.kernel.MultiFile_End();  // the region dump leaves the link up, whatever its result
    if (st != 0) {
        Fail(ctx, st, "MultiFile_FlashGhost_Dump");
        return;
    }
    std::string error;
    const std::string where = output.Deliver(&error);
    if (where.empty()) {
        ctx.outcome.exit_code = kExitFailure;
        ctx.outcome.result = "FAIL";
        ctx.outcome.message = "Error: " + error;
        return;
    }
    Succeed(ctx, "OK", "Saved " + Hex32(address) + Format("+0x%x in ", length) + where +
                           Format(" (%llu bytes)", static_cast<unsigned long long>(FileSize(where))));
}

std::string HintFor(int status, const Context& ctx) {
    const std::string start = ctx.start_dir;
    switch (status) {
        case -310:
            return "There is no config.ini in " + start +
                   ": run borvane in a start directory, or name one with -C DIR.";
        case -311:
            return Format("The flash device INI file that %s/config.ini names for device %d "
                          "(key FlDevIni%d of [FLASH_DEVICE_EXTENDED_INI_FILE]) is missing.",
                          start.c_str(), ctx.options.device, ctx.options.device);
        case -312:
        case -317:
            return "The loader file that config.ini names ([LOADER_MOT_FILE], r_INTEL.mot) is "
                   "missing or unreadable in " + start + ".";
        case -318:
            return "Check that the firmware file exists and is an S-record file for this "
                   "handset's flash devices.";
        case -320: {
            std::string device = ctx.port;
            unsigned n = 0;
            if (std::sscanf(ctx.port.c_str(), "COM%u", &n) == 1 ||
                std::sscanf(ctx.port.c_str(), "\\\\.\\COM%u", &n) == 1) {
                device = "/dev/ttyS" + std::to_string(n > 0 ? n - 1 : 0);
            }
            struct stat st {};
            if (stat(device.c_str(), &st) != 0) {
                return "The port " + ctx.port + " (" + device +
                       ") does not exist: list the ports present with 'borvane ports' and "
                       "choose one with --port.";
            }
            return "The port " + ctx.port + " (" + device +
                   ") cannot be opened: another program holds it, or you lack the right to "
                   "use it (group dialout). Close the other program and try again.";
        }
        case -300:
        case -302:
        case -304:
            return ctx.options.turbo
                       ? "The handset's boot ROM did not answer as expected: check the cable and "
                         "that the handset is switched off before the run (with --turbo it is "
                         "woken by the wake-up byte)."
                       : "The handset's boot ROM did not answer as expected: check the cable, "
                         "then power the handset on after starting the run.";
        case -325:
        case -326:
        case -327:
        case -328:
        case -345:
            return "The handset stopped answering properly: check the cable and run the "
                   "command again.";
        case -330:
            return "The JTAG start failed: check the emulator library libvexolin.so and "
                   "board.pol in " + start + ", and the emulator's connection.";
        case -355:
        case -356:
            return "The backup file cannot be opened or written in " + start + ".";
        default:
            return {};
    }
}

}  // namespace cli
