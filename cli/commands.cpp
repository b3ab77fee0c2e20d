#include "commands.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "device_views.h"
#include "file_order.h"
#include "manifest.h"
#include "port_hint.h"
#include "serial_ports.h"
#include "sha256.h"
#include "status_text.h"

#ifndef BORVANE_VERSION
#define BORVANE_VERSION "unknown"
#endif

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

// Records a failure of the tool's own, with no Status code of the kernel behind it.
void FailWith(Context& ctx, const char* result, const std::string& message) {
    ctx.outcome.exit_code = kExitFailure;
    ctx.outcome.result = result;
    ctx.outcome.message = message;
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

void AddNote(Context& ctx, const std::string& text) {
    ctx.outcome.notes.push_back(text);
    ctx.console.Note(text);
}

// The port as the kernel takes it: a zero-filled 16-byte field.
std::array<char, 16> PortField(const std::string& port) {
    std::array<char, 16> field{};
    port.copy(field.data(), field.size() - 1);
    return field;
}

// Marks the span of a link set-up, in which the main thread watches for the handset.
class Connecting {
public:
    explicit Connecting(Context& ctx) : ctx_(ctx) { ctx_.connect_since.store(NowSeconds()); }
    ~Connecting() { ctx_.connect_since.store(0.0); }
    Connecting(const Connecting&) = delete;
    Connecting& operator=(const Connecting&) = delete;

private:
    Context& ctx_;
};

// The loader's version text, when the kernel tells it.
void CollectLoaderVersion(Context& ctx) {
    if (ctx.kernel.dl_GetLoaderVersion == nullptr) return;
    std::array<char, 64> text{};
    if (ctx.kernel.dl_GetLoaderVersion(text.data(), static_cast<int>(text.size())) >= 0) {
        ctx.outcome.loader_version = std::string(text.data());
    }
}

// The stamp records the kernel read last; each stays unknown when it has none.
void CollectStamps(Context& ctx) {
    if (ctx.kernel.dl_GetStampRecord == nullptr) return;
    for (int i = 0; i < 4; ++i) {
        std::array<unsigned char, 32> record{};
        if (ctx.kernel.dl_GetStampRecord(i, record.data()) == 0) {
            ctx.outcome.stamps[static_cast<std::size_t>(i)] =
                frontend::HexText(record.data(), record.size());
        }
    }
}

// Init of the multi-file sequence over the link the options choose.
bool LinkUp(Context& ctx) {
    const auto port = PortField(ctx.port);
    const Options& o = ctx.options;
    int st = 0;
    const char* step = "";
    {
        Connecting connecting(ctx);
        if (o.jtag) {
            step = "MultiFile_InitJtag";
            st = ctx.kernel.MultiFile_InitJtag(port.data(), o.Baud(), o.WakeUp(), o.device);
        } else {
            step = "MultiFile_InitRs232";
            st = ctx.kernel.MultiFile_InitRs232(port.data(), o.Baud(), o.WakeUp(), o.device);
        }
    }
    if (st != 0) {
        Fail(ctx, st, step);
        return false;
    }
    CollectLoaderVersion(ctx);
    return true;
}

// Reads the handset's stamp records inside the sequence. A kernel without the record
// view reads nothing here: the records would stay unknown anyway.
bool ReadStamps(Context& ctx) {
    const frontend::KernelBinding& k = ctx.kernel;
    if (k.dl_CheckTargetVerStamp == nullptr || k.dl_GetStampRecord == nullptr) return true;
    const int st = k.dl_CheckTargetVerStamp();
    if (st != 0) {
        k.dl_Exit();  // a single step: the release is the caller's
        Fail(ctx, st, "dl_CheckTargetVerStamp");
        return false;
    }
    CollectStamps(ctx);
    return true;
}

uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::vector<DeviceLayout> Layout(const std::vector<DeviceView>& devices) {
    std::vector<DeviceLayout> layout;
    for (const auto& d : devices) layout.push_back({d.info.phy_start, d.info.phy_len});
    return layout;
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

// A file the kernel could not write: its log line names the path and the system's
// reason, which the message then carries too (also when the log is not shown).
void FailWritingFile(Context& ctx, int status, const char* step, const std::string& path) {
    Fail(ctx, status, step);
    const auto lines = ctx.console.RecentLog();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find(path) == std::string::npos) continue;
        std::string cause = *it;
        if (cause.rfind("-- ", 0) == 0) cause.erase(0, 3);
        ctx.outcome.message += ": " + cause;
        return;
    }
    ctx.outcome.message += ": " + path;
}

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

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : separator) + p;
    return text;
}

}  // namespace

bool HandsetAnswered(int progress_value) {
    return progress_value >= 0 || (progress_value >= -3 && progress_value <= -1);
}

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
    // The manifest of a backup needs the layout and the stamp records.
    const auto manifest_needs = [&] {
        needs.push_back({"dl_GetDeviceCount", fn(k.dl_GetDeviceCount)});
        needs.push_back({"dl_GetDeviceInfo", fn(k.dl_GetDeviceInfo)});
        needs.push_back({"dl_CheckTargetVerStamp", fn(k.dl_CheckTargetVerStamp)});
        needs.push_back({"dl_GetStampRecord", fn(k.dl_GetStampRecord)});
    };
    if (command == "flash") {
        needs.push_back({"MultiFile_Convert", fn(k.MultiFile_Convert)});
        needs.push_back({"ReportNumOfMotBlock", fn(k.ReportNumOfMotBlock)});
        needs.push_back({"MultiFile_Erase", fn(k.MultiFile_Erase)});
        needs.push_back({"MultiFile_Dl", fn(k.MultiFile_Dl)});
        needs.push_back({"MultiFile_FactoryCheck", fn(k.MultiFile_FactoryCheck)});
    } else if (command == "backup") {
        needs.push_back({"MultiFile_FlashGhost_DumpAllDataExtended",
                         fn(k.MultiFile_FlashGhost_DumpAllDataExtended)});
        manifest_needs();
    } else if (command == "restore") {
        needs.push_back({"MultiFile_FlashGhost_WriteAllData", fn(k.MultiFile_FlashGhost_WriteAllData)});
        needs.push_back({"dl_InitExtended", fn(k.dl_InitExtended)});
        manifest_needs();
    } else if (command == "verify") {
        needs.push_back({"MultiFile_Convert", fn(k.MultiFile_Convert)});
        needs.push_back({"ReportNumOfMotBlock", fn(k.ReportNumOfMotBlock)});
        needs.push_back({"MultiFile_CheckTargetWithImgDataExtended",
                         fn(k.MultiFile_CheckTargetWithImgDataExtended)});
    } else if (command == "compare") {
        needs.push_back({"Debug_MainProc", fn(k.Debug_MainProc)});
        needs.push_back({"dl_Init", fn(k.dl_Init)});
        needs.push_back({"dl_ConvertImg", fn(k.dl_ConvertImg)});
    } else if (command == "dump") {
        needs.push_back({"MultiFile_FlashGhost_DumpExtended", fn(k.MultiFile_FlashGhost_DumpExtended)});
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

    if (!LinkUp(ctx)) return;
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
        // The quick check names the failing entry of its walk; where that entry's sample
        // lies is known only while the kernel holds the plan.
        const std::vector<uint32_t> walk = SampleWalk(k);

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
        CollectStamps(ctx);  // the download read them; the check may release the kernel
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
                text += ", sampled at " + Hex32(walk[static_cast<std::size_t>(r - 1)]);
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
    const frontend::KernelBinding& k = ctx.kernel;
    // The kernel writes the backup straight to its place, and replaces an earlier file
    // there only once the new one is complete.
    const std::string path =
        ctx.output.empty() ? (fs::path(ctx.start_dir) / kBackupName).string() : ctx.output;
    if (!LinkUp(ctx)) return;
    if (!ReadStamps(ctx)) return;
    BackupManifest manifest;
    manifest.devices = Layout(ReadDevices(k));
    manifest.stamps = ctx.outcome.stamps;
    PlanWholeFlash(ctx);
    const int st = k.MultiFile_FlashGhost_DumpAllDataExtended(path.c_str());
    if (st != 0) {
        if (st == -355 || st == -356) {
            FailWritingFile(ctx, st, "MultiFile_FlashGhost_DumpAllDataExtended", path);
        } else {
            Fail(ctx, st, "MultiFile_FlashGhost_DumpAllDataExtended");
        }
        return;
    }
    k.MultiFile_End();

    const std::string manifest_path = ManifestPath(path);
    std::string error;
    manifest.file = fs::path(path).filename().string();
    manifest.date = UtcIso8601(std::time(nullptr));
    manifest.tool = "borvane " BORVANE_VERSION;
    if (HashFile(path, &manifest.sha256, &manifest.size, &error)) {
        error = WriteManifest(manifest_path, manifest);
    }
    if (!error.empty()) {
        // A manifest of an earlier backup must not vouch for this one.
        std::error_code ec;
        fs::remove(manifest_path, ec);
        FailWith(ctx, "FAIL", "Error: the backup is complete in " + path +
                                  ", but its manifest was not written: " + error);
        return;
    }
    ctx.outcome.files.push_back({path, 0, 0.0, 0.0});
    Succeed(ctx, "OK", Format("Saved the whole flash in %s (%llu bytes), its manifest in %s",
                              path.c_str(), static_cast<unsigned long long>(manifest.size),
                              manifest_path.c_str()));
}

void RunRestore(Context& ctx) {
    const frontend::KernelBinding& k = ctx.kernel;
    const std::string path =
        ctx.files.empty() ? (fs::path(ctx.start_dir) / kBackupName).string() : ctx.files[0];
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        ctx.outcome.status = -355;
        FailWith(ctx, "FAIL", "Error: the backup file " + path + " does not exist");
        return;
    }

    // The layout of the configuration, read without touching the handset.
    int st = k.dl_InitExtended(ctx.options.device);
    const std::vector<DeviceLayout> layout = st == 0 ? Layout(ReadDevices(k)) : std::vector<DeviceLayout>{};
    k.dl_Exit();
    if (st != 0) {
        Fail(ctx, st, "dl_InitExtended");
        return;
    }
    uint64_t flash_size = 0;
    for (const auto& d : layout) flash_size += d.size;
    const uint64_t size = FileSize(path);
    if (size != flash_size) {
        // The kernel would refuse it too, but only once the handset is up.
        FailWith(ctx, "REFUSED",
                 Format("Error: %s holds %llu bytes, but the flash of this configuration (%s) "
                        "holds %llu: it is no backup of this handset's flash",
                        path.c_str(), static_cast<unsigned long long>(size),
                        LayoutText(layout).c_str(), static_cast<unsigned long long>(flash_size)));
        return;
    }

    const std::string manifest_path = ManifestPath(path);
    BackupManifest manifest;
    bool have_manifest = false;
    std::vector<std::string> problems;
    if (!fs::exists(manifest_path, ec)) {
        AddNote(ctx, "no manifest beside " + path + ": its integrity cannot be checked");
    } else {
        std::string text, error;
        std::ifstream in(manifest_path, std::ios::binary);
        if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in || !ParseManifest(text, &manifest, &error)) {
            problems.push_back("its manifest " + manifest_path + " cannot be read" +
                               (error.empty() ? std::string() : ": " + error));
        } else {
            have_manifest = true;
            std::string sha;
            uint64_t hashed = 0;
            if (!HashFile(path, &sha, &hashed, &error)) {
                FailWith(ctx, "FAIL", "Error: " + error);
                return;
            }
            problems = IntegrityProblems(manifest, hashed, sha, layout);
        }
    }
    if (!problems.empty()) {
        if (!ctx.options.force) {
            FailWith(ctx, "REFUSED", "Error: not restoring " + path + ": " + Join(problems, "; ") +
                                         ". --force restores it all the same.");
            return;
        }
        for (const auto& p : problems) AddNote(ctx, p + " (restored all the same: --force)");
    }

    if (!LinkUp(ctx)) return;
    if (!ReadStamps(ctx)) return;
    if (have_manifest) {
        for (const auto& note : StampDifferences(manifest, ctx.outcome.stamps)) AddNote(ctx, note);
    }
    PlanWholeFlash(ctx);
    st = k.MultiFile_FlashGhost_WriteAllData(path.c_str());
    if (st != 0) {
        Fail(ctx, st, "MultiFile_FlashGhost_WriteAllData");
        return;
    }
    k.MultiFile_End();
    ctx.outcome.files.push_back({path, 0, 0.0, 0.0});
    Succeed(ctx, "OK", "Restored " + path + " into the handset");
}

void RunVerify(Context& ctx) {
    const frontend::KernelBinding& k = ctx.kernel;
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
    if (st < 0) {
        Fail(ctx, st, "MultiFile_CheckTargetWithImgDataExtended");
        return;
    }
    if (st > 0) {
        uint32_t first = 0, last = 0;
        std::string text = "Mismatch: the handset differs from " + path;
        const bool located = MismatchWindow(windows, st, &first, &last);
        if (located) text += " between " + Hex32(first) + " and " + Hex32(last);
        text += Format(" (check value %d)", st);
        Mismatch(ctx, text);
        // The strict check compares whole ranges, also the blocks that a download of the
        // file leaves alone; a difference there need not be a fault of the handset.
        if (strict && located && OverlapsUnwrittenBlock(devices, first, last)) {
            AddNote(ctx, "that window holds blocks a flash of this file does not write (skip "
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
    Succeed(ctx, "OK", "Verified: the handset holds " + path);
}

void RunCompare(Context& ctx) {
    const frontend::KernelBinding& k = ctx.kernel;
    const std::string& path = ctx.files[0];
    const auto port = PortField(ctx.port);
    int st = 0;
    {
        Connecting connecting(ctx);
        st = k.Debug_MainProc(path.c_str(), port.data());
    }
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
        FailWith(ctx, "FAIL", "Error: " + image_path + " or " + target_path + " was not written");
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
    const std::string path =
        ctx.output.empty() ? (fs::path(ctx.start_dir) / kRegionName).string() : ctx.output;
    if (!LinkUp(ctx)) return;
    if (!ReadStamps(ctx)) return;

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

    const int st = ctx.kernel.MultiFile_FlashGhost_DumpExtended(address, length, path.c_str());
    ctx.kernel.MultiFile_End();  // the region dump leaves the link up, whatever its result
    if (st == -355 || st == -356) {
        FailWritingFile(ctx, st, "MultiFile_FlashGhost_DumpExtended", path);
        return;
    }
    if (st != 0) {
        Fail(ctx, st, "MultiFile_FlashGhost_DumpExtended");
        return;
    }
    ctx.outcome.files.push_back({path, 0, 0.0, 0.0});
    Succeed(ctx, "OK", "Saved " + Hex32(address) + Format("+0x%x in ", length) + path +
                           Format(" (%llu bytes)", static_cast<unsigned long long>(FileSize(path))));
}

std::string PortText(const std::string& port) {
    const std::string device = frontend::PortDevicePath(port);
    return device == port ? port : port + " (" + device + ")";
}

std::string NoAnswerHint(const Context& ctx) {
    const std::string port = PortText(ctx.port);
    return "Check that the handset is switched on (power it on after the run has started), "
           "that the cable sits firmly at both ends, and that " + port +
           " is the port the cable is on ('borvane ports' lists them). --connect-timeout 0 "
           "waits for ever.";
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
        case -320:
            return PortHint(ctx.port, frontend::DiagnosePort(ctx.port));
        case -321:
        case -322:
        case -323:
        case -324: {
            // Line settings are refused by whatever is no serial line at all.
            const frontend::PortDiagnosis d = frontend::DiagnosePort(ctx.port);
            if (d.cause == frontend::PortCause::kNotTerminal) return PortHint(ctx.port, d);
            return status == -322 ? "The port refused the line settings: check that it "
                                    "supports the baud rate (--turbo needs 460800)."
                                  : std::string();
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
        case -331:
        case -345:
            return "The handset stopped answering properly: check the cable and run the "
                   "command again.";
        case -330:
            return "The JTAG start failed: check the emulator library libvexolin.so and "
                   "board.pol in " + start + ", and the emulator's connection.";
        case -355:
        case -356:
            if (ctx.options.command == "restore") {
                return "The kernel opens the backup file for reading and writing: check that it "
                       "exists and that you may write it.";
            }
            return "Check that the folder exists and that you may write there, and that the "
                   "disk has room for the whole flash.";
        default:
            return {};
    }
}

}  // namespace cli
