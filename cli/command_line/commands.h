// The borvane commands, one row each: the name, its operands, what the command line
// allows with it, what it reaches (the kernel, a handset), whether its run is recorded,
// the kernel operations it calls, its run function and its lines of the usage text.
// The command line, main, the station and the record read these rows; no other place
// names a command.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "console.h"
#include "kernel_binding.h"
#include "options.h"
#include "outcome.h"

namespace cli {

struct Context {
    const Options& options;
    const frontend::binding::KernelBinding& kernel;
    Console& console;
    std::string start_dir;           // absolute
    std::string port;                // the port handed to the kernel
    std::vector<std::string> files;  // the command's FILE operands, absolute
    std::string output;              // -o, absolute; empty when not given
    Outcome outcome;
    // When the link set-up under way began (NowSeconds), 0 when none runs: the main
    // thread gives up on a handset that does not answer within the connect time-out.
    std::atomic<double> connect_since{0.0};
};

// A command that needs no kernel: what it is given, and it returns the exit status.
struct LocalRun {
    const Options& options;
    std::string records_file;        // absolute; empty with --no-records
    std::string started;             // UTC, ISO 8601
    std::vector<std::string> files;  // the operands, absolute from where the tool started
    std::string output;              // -o, absolute; empty when not given
};

enum class Operands {
    kFiles,           // FILE...: at least one firmware file
    kOneFile,         // FILE: exactly one firmware file
    kOptionalBackup,  // [FILE]: a backup file, TargetGhost.Bin in the start directory without
    kNone,            // no operand
    kAddressLength,   // ADDR LEN: numbers, no file
    kCode,            // CODE: a Status code, no file
};

enum class Reach {
    kLocal,    // neither kernel nor handset (run_local)
    kKernel,   // the kernel without a handset (run, no port)
    kHandset,  // a handset over the link (run)
};

// What a handset run leaves in the station record as its files.
enum class RecordedFiles {
    kNone,        // not recorded
    kOperands,    // the FILE operands
    kFlashOrder,  // the FILE operands in download order, as the dialog records them
    kBackup,      // the backup operand, or the default backup
    kWritten,     // the files it wrote, when it succeeded
};

struct Command {
    const char* name;
    Operands operands;
    bool takes_output;      // -o FILE
    bool several_handsets;  // runs on every --port (or --sim=N) at once, one worker each
    RecordedFiles recorded;
    Reach reach;
    int fixed_baud;  // the link's baud whatever --turbo says; 0: the options'
    // The kernel operations it calls, checked in this order before it runs.
    std::vector<frontend::binding::Operation> needs;
    void (*run)(Context&);              // kKernel and kHandset
    int (*run_local)(const LocalRun&);  // kLocal
    const char* usage;                  // its lines of the usage text's command list
};

// Every command, in the usage text's order.
const std::vector<Command>& Commands();

// The command named exactly name; null for any other word.
const Command* FindCommand(const std::string& name);

// Empty when the loaded kernel has every operation the command needs, else the name of
// the first one missing.
std::string MissingOperation(const Command& command, const frontend::binding::KernelBinding& k);

void RunFlash(Context& ctx);
void RunBackup(Context& ctx);
void RunRestore(Context& ctx);
void RunVerify(Context& ctx);
void RunCompare(Context& ctx);
void RunDump(Context& ctx);
void RunInspect(Context& ctx);
int RunPorts(const LocalRun& run);
int RunRecords(const LocalRun& run);
int RunRecordsPush(const LocalRun& run);
int RunExplain(const LocalRun& run);
int RunProfile(const LocalRun& run);

// Reads the --profile FILE of the line into *options (before the tool changes directory):
// the profile's ports, options and files, its hash and limits. Refused, before any port is
// opened, when the command line changes what the profile fixes or a file's SHA-256 differs
// from the profile's: false with *error naming which, and *refused set (a usage error
// leaves it clear).
bool ApplyProfile(int argc, const char* const* argv, Options* options, std::string* error,
                  bool* refused);

}  // namespace cli
