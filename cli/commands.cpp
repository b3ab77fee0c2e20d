#include "commands.h"

#include "operator_run.h"

namespace cli {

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
        // The operator's download has its own list, shared with the dialog.
        const auto run_missing = frontend::MissingOperatorRunOperations(k);
        if (!run_missing.empty()) needs.push_back({run_missing.front(), nullptr});
    } else if (command == "backup") {
        needs.push_back({"MultiFile_FlashGhost_DumpAllDataExtended",
                         fn(k.MultiFile_FlashGhost_DumpAllDataExtended)});
        manifest_needs();
    } else if (command == "restore") {
        needs.push_back(
            {"MultiFile_FlashGhost_WriteAllData", fn(k.MultiFile_FlashGhost_WriteAllData)});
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
        needs.push_back(
            {"MultiFile_FlashGhost_DumpExtended", fn(k.MultiFile_FlashGhost_DumpExtended)});
    } else if (command == "inspect") {
        needs.push_back({"dl_InitExtended", fn(k.dl_InitExtended)});
        needs.push_back({"MultiFile_Convert", fn(k.MultiFile_Convert)});
        needs.push_back({"ReportNumOfMotBlock", fn(k.ReportNumOfMotBlock)});
        needs.push_back({"dl_ViewImageBytes", fn(k.dl_ViewImageBytes)});
    }
    for (const auto& n : needs) {
        if (n.fn == nullptr) return n.name;
    }
    return {};
}

void RunCommand(Context& ctx) {
    const std::string& c = ctx.options.command;
    if (c == "flash")
        RunFlash(ctx);
    else if (c == "backup")
        RunBackup(ctx);
    else if (c == "restore")
        RunRestore(ctx);
    else if (c == "verify")
        RunVerify(ctx);
    else if (c == "compare")
        RunCompare(ctx);
    else if (c == "dump")
        RunDump(ctx);
    else if (c == "inspect")
        RunInspect(ctx);
}

}  // namespace cli
