/*
 * Keeps the command table as one static vector built on first use, each kernel command's operation
 * list joined from shared groups, and looks a command up in it by exact name. MissingOperation
 * hands a row's list to the binding and keeps only the first name the loaded kernel lacks, so the
 * order of a row's list decides which name a refused command reports. Local commands carry an
 * empty list, a null run and a run_local function; kernel and handset commands the reverse.
 */
#include "commands.h"

#include <initializer_list>

#include "operator_run.h"

namespace cli {

namespace {

using frontend::binding::Operation;

// Short names for the table's reach column.
constexpr Reach kLocal = Reach::kLocal;
constexpr Reach kKernel = Reach::kKernel;
constexpr Reach kHandset = Reach::kHandset;

// Joins the groups in the order given and keeps duplicates: restore's list is kAlways (5) +
// kLinked (3) + 2 + kManifest (4) = 14 operations.
std::vector<Operation> Needs(std::initializer_list<std::vector<Operation>> parts) {
    std::vector<Operation> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What every command that loads the kernel calls: the hooks, the stop, the progress and
// the release.
const std::vector<Operation> kAlways = {Operation::dl_SetHostHooks, Operation::dl_RequestStop,
                                        Operation::dl_ClearStop, Operation::ReportProgress,
                                        Operation::dl_Exit};
// The multi-file sequence's link.
const std::vector<Operation> kLinked = {Operation::MultiFile_InitRs232,
                                        Operation::MultiFile_InitJtag, Operation::MultiFile_End};
// The manifest of a backup: the layout and the stamp records.
const std::vector<Operation> kManifest = {Operation::dl_GetDeviceCount, Operation::dl_GetDeviceInfo,
                                          Operation::dl_CheckTargetVerStamp,
                                          Operation::dl_GetStampRecord};

}  // namespace

// A function-local static: built once, on the first call, and kept for the life of the program, so
// the pointers FindCommand returns into it stay valid.
const std::vector<Command>& Commands() {
    // name, operands, -o, several handsets, recorded files, reach, fixed baud, needs, run,
    // usage
    static const std::vector<Command> kCommands = {
        {"flash", Operands::kFiles, false, true, RecordedFiles::kFlashOrder, kHandset, 0,
         Needs({kAlways, kLinked, frontend::run::OperatorRunNeeds()}), RunFlash, nullptr,
         "  flash FILE...             download the files as the operator program does, and\n"
         "                            verify each (the last Vovu.* file goes last)\n"},
        {"backup", Operands::kNone, true, true, RecordedFiles::kWritten, kHandset, 0,
         Needs(
             {kAlways, kLinked, {Operation::MultiFile_FlashGhost_DumpAllDataExtended}, kManifest}),
         RunBackup, nullptr,
         "  backup [-o FILE]          save the whole flash into TargetGhost.Bin (or FILE),\n"
         "                            with its manifest FILE.json beside it\n"},
        {"restore", Operands::kOptionalBackup, false, true, RecordedFiles::kBackup, kHandset, 0,
         Needs({kAlways,
                kLinked,
                {Operation::MultiFile_FlashGhost_WriteAllData, Operation::dl_InitExtended},
                kManifest}),
         RunRestore, nullptr,
         "  restore [FILE]            write a backup (default TargetGhost.Bin) back, after\n"
         "                            checking it against its manifest\n"},
        {"verify", Operands::kOneFile, false, true, RecordedFiles::kOperands, kHandset, 0,
         Needs({kAlways,
                kLinked,
                {Operation::MultiFile_Convert, Operation::ReportNumOfMotBlock,
                 Operation::MultiFile_CheckTargetWithImgDataExtended}}),
         RunVerify, nullptr,
         "  verify FILE               compare what a flash of FILE writes with the handset\n"},
        // The debug procedure always talks at 115200.
        {"compare", Operands::kOneFile, false, false, RecordedFiles::kOperands, kHandset, 115200,
         Needs(
             {kAlways, {Operation::Debug_MainProc, Operation::dl_Init, Operation::dl_ConvertImg}}),
         RunCompare, nullptr,
         "  compare FILE              write MotImage.Bin and TargetImage.Bin and show where\n"
         "                            they differ\n"},
        {"dump", Operands::kAddressLength, true, false, RecordedFiles::kWritten, kHandset, 0,
         Needs({kAlways, kLinked, {Operation::MultiFile_FlashGhost_DumpExtended}}), RunDump,
         nullptr,
         "  dump ADDR LEN [-o FILE]   read a flash region into TargetRegionImg.bin (or FILE)\n"},
        {"inspect", Operands::kOneFile, true, false, RecordedFiles::kNone, kKernel, 0,
         Needs({kAlways,
                {Operation::dl_InitExtended, Operation::MultiFile_Convert,
                 Operation::ReportNumOfMotBlock, Operation::dl_ViewImageBytes}}),
         RunInspect, nullptr,
         "  inspect FILE [-o OUT]     convert FILE without a handset and show the block plan;\n"
         "                            -o writes each touched device's image bytes\n"},
        {"ports",
         Operands::kNone,
         false,
         false,
         RecordedFiles::kNone,
         kLocal,
         0,
         {},
         nullptr,
         RunPorts,
         "  ports                     list the serial ports present\n"},
        {"records",
         Operands::kNone,
         false,
         false,
         RecordedFiles::kNone,
         kLocal,
         0,
         {},
         nullptr,
         RunRecords,
         "  records [--since TIME] [--port PORT] [--result RESULT] [--limit N] [--csv]\n"
         "          [--pending]\n"
         "                            list the station record's latest handset runs (20;\n"
         "                            --limit 0: all), or write them as CSV; --pending:\n"
         "                            those the line server has not taken yet (all)\n"
         "  records --summary [--since TIME] [--port PORT]\n"
         "                            per port and file set: handsets, passes, fails,\n"
         "                            first-pass yield and mean time of the flash runs\n"},
        {"records push",
         Operands::kNone,
         false,
         false,
         RecordedFiles::kNone,
         kLocal,
         0,
         {},
         nullptr,
         RunRecordsPush,
         "  records push --line URL --line-token-file FILE\n"
         "                            send the records the line server does not have yet\n"},
        {"explain",
         Operands::kCode,
         false,
         false,
         RecordedFiles::kNone,
         kLocal,
         0,
         {},
         nullptr,
         RunExplain,
         "  explain CODE              what a Status code means and what to do (318 or\n"
         "                            -- -318)\n"},
        {"profile",
         Operands::kFiles,
         true,
         false,
         RecordedFiles::kNone,
         kLocal,
         0,
         {},
         nullptr,
         RunProfile,
         "  profile create -o FILE [options] FILE...\n"
         "                            write a station profile: the ports, the options and\n"
         "                            the files with their SHA-256 (--line URL,\n"
         "                            --max-passes N: end after N passes)\n"},
    };
    // "records push" holds a space and so is never one word of the command line; ParseCommandLine
    // forms it from "records" followed by "push".
    return kCommands;
}

// Linear scan for the first row whose name equals name exactly, case included; "records" alone
// finds the records row, never "records push".
const Command* FindCommand(const std::string& name) {
    for (const Command& c : Commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Only the first missing name is returned; the binding's full list is dropped.
std::string MissingOperation(const Command& command, const frontend::binding::KernelBinding& k) {
    const auto missing = frontend::binding::MissingOperations(k, command.needs);
    return missing.empty() ? std::string() : missing.front();
}

}  // namespace cli
