/*
 * Saves the whole flash into one file and writes a manifest beside it. After the link and the
 * stamps come up, the device layout and stamps are captured for the manifest and old files at both
 * paths are removed. The kernel then dumps the flash straight to the path, and only then is the
 * file hashed and the manifest written. A failure at any step sets a failed outcome and returns,
 * so success means both files were written.
 */
#include "command_support.h"

#include <filesystem>

#include "borvane_version.h"
#include "utf8_path.h"

namespace cli {

namespace fs = std::filesystem;
using borvane::platform::Utf8Path;
using borvane::platform::Utf8Text;

void RunBackup(Context& ctx) {
    const frontend::binding::KernelBinding& k = ctx.kernel;
    // The kernel writes the backup straight to its place, and replaces an earlier file
    // there only once the new one is complete.
    const std::string path =
        ctx.output.empty() ? Utf8Text(Utf8Path(ctx.start_dir) / kBackupName) : ctx.output;
    if (!LinkUp(ctx)) return;
    if (!ReadStamps(ctx)) return;
    BackupManifest manifest;
    manifest.devices = Layout(ReadDevices(k));
    manifest.stamps = ctx.outcome.stamps;
    RemoveLeftovers(ctx, path);
    RemoveLeftovers(ctx, ManifestPath(path));
    PlanWholeFlash(ctx);
    // Open and write failures go to FailWritingFile, which names the path; any other nonzero
    // status is reported as a kernel failure.
    const int st = k.MultiFile_FlashGhost_DumpAllDataExtended(path.c_str());
    if (st != 0) {
        if (st == BORVANE_BACKUP_OPEN_FAILED || st == BORVANE_BACKUP_WRITE_FAILED) {
            FailWritingFile(ctx, st, "MultiFile_FlashGhost_DumpAllDataExtended", path);
        } else {
            Fail(ctx, st, "MultiFile_FlashGhost_DumpAllDataExtended");
        }
        return;
    }
    // The link is closed here only after a successful dump.
    k.MultiFile_End();
    // The byte count is the file's size on disk.
    ctx.outcome.bytes = FileSize(path);

    const std::string manifest_path = ManifestPath(path);
    std::string error;
    manifest.file = Utf8Text(Utf8Path(path).filename());
    manifest.date = UtcIso8601(std::time(nullptr));
    manifest.tool = "borvane " BORVANE_VERSION;
    // WriteManifest runs only when hashing succeeded; each step leaves its text in error when it
    // fails.
    if (HashFile(path, &manifest.sha256, &manifest.size, &error)) {
        error = WriteManifest(manifest_path, manifest);
    }
    if (!error.empty()) {
        // A manifest of an earlier backup must not vouch for this one.
        std::error_code ec;
        fs::remove(Utf8Path(manifest_path), ec);
        ctx.outcome.Set(Result::kFail, "Error: the backup is complete in " + path +
                                           ", but its manifest was not written: " + error);
        return;
    }
    ctx.outcome.files.push_back({path, 0, 0.0, 0.0});
    ctx.outcome.Set(
        Result::kOk,
        Format("Saved the whole flash in %s (%llu bytes), its manifest in %s", path.c_str(),
               static_cast<unsigned long long>(manifest.size), manifest_path.c_str()));
}

}  // namespace cli
