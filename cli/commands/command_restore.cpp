/*
 * Writes a backup file back into the handset's whole flash after checking it against the
 * configured layout and, when present, its manifest. The layout comes from a kernel init that is
 * ended before the handset is linked. A size mismatch or an unreadable manifest refuses at once,
 * while integrity problems refuse unless --force, which keeps them as accepted notes. Only then is
 * the link made, the stamps read and compared with the manifest's, and the file written.
 */
#include "command_support.h"

#include <filesystem>

#include "side_file.h"
#include "utf8_path.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : separator) + p;
    return text;
}

}  // namespace

void RunRestore(Context& ctx) {
    const frontend::binding::KernelBinding& k = ctx.kernel;
    // With no file named, the backup of that name in the start directory is used.
    const std::string path =
        ctx.files.empty()
            ? borvane::platform::Utf8Text(borvane::platform::Utf8Path(ctx.start_dir) / kBackupName)
            : ctx.files[0];
    std::error_code ec;
    if (!fs::exists(borvane::platform::Utf8Path(path), ec)) {
        ctx.outcome.status = BORVANE_BACKUP_OPEN_FAILED;
        ctx.outcome.Set(Result::kFail, "Error: the backup file " + path + " does not exist");
        return;
    }

    // The layout of the configuration, read without touching the handset.
    int st = k.dl_InitExtended(ctx.options.device);
    // The layout is read only when init succeeded, and dl_Exit runs either way before the status
    // is checked.
    const std::vector<DeviceLayout> layout =
        st == 0 ? Layout(ReadDevices(k)) : std::vector<DeviceLayout>{};
    k.dl_Exit();
    if (st != 0) {
        Fail(ctx, st, "dl_InitExtended");
        return;
    }
    uint64_t flash_size = 0;
    for (const auto& d : layout) flash_size += d.size;
    const uint64_t size = FileSize(path);
    // A backup must be exactly the sum of the device sizes: two devices of 1 MiB need a 2 MiB
    // file.
    if (size != flash_size) {
        // The kernel would refuse it too, but only once the handset is up.
        ctx.outcome.Set(
            Result::kRefused,
            Format("Error: %s holds %llu bytes, but the flash of this configuration (%s) "
                   "holds %llu: it is no backup of this handset's flash",
                   path.c_str(), static_cast<unsigned long long>(size), LayoutText(layout).c_str(),
                   static_cast<unsigned long long>(flash_size)));
        return;
    }

    const std::string manifest_path = ManifestPath(path);
    BackupManifest manifest;
    bool have_manifest = false;
    std::vector<std::string> problems;
    std::string text, error;
    // Looked at before it is read: a FIFO, a device or a huge file is refused unread.
    const frontend::support::SideFileRead read = frontend::support::ReadSideFile(
        manifest_path, frontend::support::kSideFileLimit, &text, &error);
    if (read == frontend::support::SideFileRead::kMissing) {
        AddNote(ctx, "no manifest beside " + path + ": its integrity cannot be checked");
    } else if (read == frontend::support::SideFileRead::kRefused) {
        // Not even --force restores past a manifest that could not be read.
        ctx.outcome.Set(Result::kRefused,
                        "Error: not restoring " + path + ": its manifest " + error);
        return;
    } else {
        // A manifest that fails to parse is an integrity problem that --force can pass; only a
        // manifest that cannot be read at all refuses outright.
        if (!ParseManifest(text, &manifest, &error)) {
            problems.push_back("its manifest " + manifest_path + " cannot be read" +
                               (error.empty() ? std::string() : ": " + error));
        } else {
            have_manifest = true;
            std::string sha;
            uint64_t hashed = 0;
            // Failing to hash the backup itself fails even with --force.
            if (!HashFile(path, &sha, &hashed, &error)) {
                ctx.outcome.Set(Result::kFail, "Error: " + error);
                return;
            }
            problems = IntegrityProblems(manifest, hashed, sha, layout);
        }
    }
    if (!problems.empty()) {
        if (!ctx.options.force) {
            ctx.outcome.Set(Result::kRefused, "Error: not restoring " + path + ": " +
                                                  Join(problems, "; ") +
                                                  ". --force restores it all the same.");
            return;
        }
        for (const auto& p : problems) {
            AddNote(ctx, p + " (restored all the same: --force)");
            // Each forced problem is recorded both as a note and as accepted.
            ctx.outcome.accepted.push_back(ctx.outcome.notes.back());
        }
    }

    if (!LinkUp(ctx)) return;
    if (!ReadStamps(ctx)) return;
    // Stamp differences are only notes: they never stop the restore.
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
    // Bytes moved is the file's size, already checked equal to the flash size.
    ctx.outcome.bytes = size;
    ctx.outcome.files.push_back({path, 0, 0.0, 0.0});
    ctx.outcome.Set(Result::kOk, "Restored " + path + " into the handset");
}

}  // namespace cli
