/*
 * Holds the command table: each row gives the command's operand shape, whether it takes -o,
 * whether several handsets may run it, which files are recorded, how far it reaches (local, kernel
 * only, or a handset), a fixed baud rate if any, and either a kernel run function or a local one,
 * with its usage lines. FindCommand looks a row up by name. Before a command runs,
 * MissingOperation checks that the loaded kernel binding has every operation the command's run
 * function calls, and names the first one absent.
 */
#include "commands.h"

#include "operator_run.h"

namespace cli {

namespace {

constexpr Reach kLocal = Reach::kLocal;
constexpr Reach kKernel = Reach::kKernel;
constexpr Reach kHandset = Reach::kHandset;

}  // namespace

// The table is built once, on the first call, as a function-local static, so the row pointers
// FindCommand returns stay valid for the rest of the run.
const std::vector<Command>& Commands() {
    // name, operands, -o, several handsets, recorded files, reach, fixed baud, run, usage
    static const std::vector<Command> kCommands = {
        {"flash", Operands::kFiles, false, true, RecordedFiles::kFlashOrder, kHandset, 0, RunFlash,
         nullptr,
         "  flash FILE...             download the files as the operator program does, and\n"
         "                            verify each (the last Vovu.* file goes last)\n"},
        {"backup", Operands::kNone, true, true, RecordedFiles::kWritten, kHandset, 0, RunBackup,
         nullptr,
         "  backup [-o FILE]          save the whole flash into TargetGhost.Bin (or FILE),\n"
         "                            with its manifest FILE.json beside it\n"},
        {"restore", Operands::kOptionalBackup, false, true, RecordedFiles::kBackup, kHandset, 0,
         RunRestore, nullptr,
         "  restore [FILE]            write a backup (default TargetGhost.Bin) back, after\n"
         "                            checking it against its manifest\n"},
        {"verify", Operands::kOneFile, false, true, RecordedFiles::kOperands, kHandset, 0,
         RunVerify, nullptr,
         "  verify FILE               compare what a flash of FILE writes with the handset\n"},
        // The debug procedure always talks at 115200.
        {"compare", Operands::kOneFile, false, false, RecordedFiles::kOperands, kHandset, 115200,
         RunCompare, nullptr,
         "  compare FILE              write MotImage.Bin and TargetImage.Bin and show where\n"
         "                            they differ\n"},
        {"dump", Operands::kAddressLength, true, false, RecordedFiles::kWritten, kHandset, 0,
         RunDump, nullptr,
         "  dump ADDR LEN [-o FILE]   read a flash region into TargetRegionImg.bin (or FILE)\n"},
        {"inspect", Operands::kOneFile, true, false, RecordedFiles::kNone, kKernel, 0, RunInspect,
         nullptr,
         "  inspect FILE [-o OUT]     convert FILE without a handset and show the block plan;\n"
         "                            -o writes each touched device's image bytes\n"},
        {"ports", Operands::kNone, false, false, RecordedFiles::kNone, kLocal, 0, nullptr, RunPorts,
         "  ports                     list the serial ports present\n"},
        {"records", Operands::kNone, false, false, RecordedFiles::kNone, kLocal, 0, nullptr,
         RunRecords,
         "  records [--since TIME] [--port PORT] [--result RESULT] [--limit N] [--csv]\n"
         "                            list the station record's latest handset runs (20;\n"
         "                            --limit 0: all), or write them as CSV\n"},
    };
    return kCommands;
}

// Searches by exact, case-sensitive name and returns null for an unknown command, so "Flash" finds
// nothing.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : Commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Collects name and pointer pairs in order: the five that every command needs, then the link
// set-up ones, then the command's own. The first null pointer's name is returned, so an empty
// result means all of them are present.
std::string MissingOperation(const Command& command, const frontend::KernelBinding& k) {
    struct Need {
        const char* name;
        const void* fn;
    };
    const std::string name = command.name;
    // Casts function pointers of different types to one pointer type, so a single list can hold
    // all of them and null-check them.
    const auto fn = [](auto p) { return reinterpret_cast<const void*>(p); };
    std::vector<Need> needs = {{"dl_SetHostHooks", fn(k.dl_SetHostHooks)},
                               {"dl_RequestStop", fn(k.dl_RequestStop)},
                               {"dl_ClearStop", fn(k.dl_ClearStop)},
                               {"ReportProgress", fn(k.ReportProgress)},
                               {"dl_Exit", fn(k.dl_Exit)}};
    // Only handset commands at the chosen baud open the link through MultiFile_InitRs232 or
    // MultiFile_InitJtag and close it with MultiFile_End. compare, with its fixed 115200, and
    // inspect, with kernel reach, skip these, as do the local commands.
    const bool linked = command.reach == Reach::kHandset && command.fixed_baud == 0;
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
    // Run functions are matched by address; local rows have a null run, match no branch, and need
    // only the common five.
    if (command.run == RunFlash) {
        // The operator's download has its own list, shared with the dialog.
        const auto run_missing = frontend::MissingOperatorRunOperations(k);
        // The name goes in with a null pointer so that the check loop reports it, but only after
        // the common and link operations have all passed.
        if (!run_missing.empty()) needs.push_back({run_missing.front(), nullptr});
    } else if (command.run == RunBackup) {
        needs.push_back({"MultiFile_FlashGhost_DumpAllDataExtended",
                         fn(k.MultiFile_FlashGhost_DumpAllDataExtended)});
        manifest_needs();
    } else if (command.run == RunRestore) {
        needs.push_back(
            {"MultiFile_FlashGhost_WriteAllData", fn(k.MultiFile_FlashGhost_WriteAllData)});
        needs.push_back({"dl_InitExtended", fn(k.dl_InitExtended)});
        manifest_needs();
    } else if (command.run == RunVerify) {
        needs.push_back({"MultiFile_Convert", fn(k.MultiFile_Convert)});
        needs.push_back({"ReportNumOfMotBlock", fn(k.ReportNumOfMotBlock)});
        needs.push_back({"MultiFile_CheckTargetWithImgDataExtended",
                         fn(k.MultiFile_CheckTargetWithImgDataExtended)});
    } else if (command.run == RunCompare) {
        needs.push_back({"Debug_MainProc", fn(k.Debug_MainProc)});
        needs.push_back({"dl_Init", fn(k.dl_Init)});
        needs.push_back({"dl_ConvertImg", fn(k.dl_ConvertImg)});
    } else if (command.run == RunDump) {
        needs.push_back(
            {"MultiFile_FlashGhost_DumpExtended", fn(k.MultiFile_FlashGhost_DumpExtended)});
    } else if (command.run == RunInspect) {
        needs.push_back({"dl_InitExtended", fn(k.dl_InitExtended)});
        needs.push_back({"MultiFile_Convert", fn(k.MultiFile_Convert)});
        needs.push_back({"ReportNumOfMotBlock", fn(k.ReportNumOfMotBlock)});
        needs.push_back({"dl_ViewImageBytes", fn(k.dl_ViewImageBytes)});
    }
    // The order matters: the earliest missing name in the list is the one reported.
    for (const auto& n : needs) {
        if (n.fn == nullptr) return n.name;
    }
    return {};
}

}  // namespace cli
