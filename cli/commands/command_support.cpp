/*
 * Shared steps of the command runners. Fail and FailWritingFile record a failed kernel step in
 * ctx.outcome, and AddNote prints a note and keeps it there. LinkUp opens the kernel's multi-file
 * sequence over JTAG or RS-232 and stores the loader version. ReadStamps runs inside that
 * sequence, so it comes after a successful LinkUp. Failures appear only in the outcome, and a
 * false return tells the caller to stop.
 */
#include "command_support.h"

#include <filesystem>

#include "file_replace.h"
#include "run_record.h"
#include "serial_ports.h"
#include "status_text.h"
#include "utf8_path.h"

namespace cli {

void Fail(Context& ctx, int status, const char* step) {
    ctx.outcome.Set(Result::kFail, frontend::binding::StatusErrorText(status));
    ctx.outcome.status = status;
    ctx.outcome.step = step;
    ctx.outcome.reason = frontend::binding::LastReason(ctx.kernel);
}

void AddNote(Context& ctx, const std::string& text) {
    ctx.outcome.notes.push_back(text);
    ctx.console.Note(text);
}

void RemoveLeftovers(Context& ctx, const std::string& path) {
    for (const std::string& left : borvane::platform::RemoveLeftoverTemporaries(path)) {
        AddNote(ctx, "removed " + left + ", left behind by a run that was killed");
    }
}

std::array<char, 16> PortField(const std::string& port) {
    // The field is zero-filled and receives at most 15 bytes, so it always ends in a zero byte.
    std::array<char, 16> field{};
    // A label names the port for people only; a symbolic link is followed so that the
    // device fits the field (the command line refused what does not).
    frontend::ports::KernelPortName(PortPath(port)).copy(field.data(), field.size() - 1);
    return field;
}

bool LinkUp(Context& ctx) {
    const auto port = PortField(ctx.port);
    const Options& o = ctx.options;
    int st = 0;
    const char* step = "";
    {
        // The destructor clears connect_since as soon as Init returns, before the status is
        // judged.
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
    records::ReadLoaderVersion(ctx.kernel, &ctx.outcome.loader_version);
    return true;
}

bool ReadStamps(Context& ctx) {
    const frontend::binding::KernelBinding& k = ctx.kernel;
    if (k.dl_CheckTargetVerStamp == nullptr || k.dl_GetStampRecord == nullptr) return true;
    const int st = k.dl_CheckTargetVerStamp();
    if (st != 0) {
        k.dl_Exit();  // a single step: the release is the caller's
        Fail(ctx, st, "dl_CheckTargetVerStamp");
        return false;
    }
    records::ReadStampRecords(ctx.kernel, &ctx.outcome.stamps);
    return true;
}

uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(borvane::platform::Utf8Path(path), ec);
    // A missing or unreadable file counts as 0, the same as an empty one.
    return ec ? 0 : size;
}

std::vector<DeviceLayout> Layout(const std::vector<DeviceView>& devices) {
    std::vector<DeviceLayout> layout;
    for (const auto& d : devices) layout.push_back({d.info.phy_start, d.info.phy_len});
    return layout;
}

void PlanWholeFlash(Context& ctx) {
    int blocks = 0;
    double bytes = 0;
    // Units are block marks and bytes are physical lengths: devices of 64 and 32 blocks over 4 and
    // 2 MiB plan 96 units for 6 MiB.
    for (const auto& d : ReadDevices(ctx.kernel)) {
        blocks += static_cast<int>(d.marks.size());
        bytes += d.info.phy_len;
    }
    ctx.console.SetPlan(blocks, bytes);
}

void FailWritingFile(Context& ctx, int status, const char* step, const std::string& path) {
    Fail(ctx, status, step);
    const auto lines = ctx.console.RecentLog();
    // Searching newest first, the last log line that names path becomes the cause, without a
    // leading "-- "; if no line names it, the path itself is appended to the message.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find(path) == std::string::npos) continue;
        std::string cause = *it;
        if (cause.rfind("-- ", 0) == 0) cause.erase(0, 3);
        ctx.outcome.message += ": " + cause;
        return;
    }
    ctx.outcome.message += ": " + path;
}

}  // namespace cli
