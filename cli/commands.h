// The commands that use the kernel, one file each (command_<name>.cpp). Each runs on the
// worker thread, start to end; it fills ctx.outcome and prints only through ctx.console.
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
    const frontend::KernelBinding& kernel;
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

// The kernel operations a command calls; empty when the loaded kernel has all of them,
// else the name of the first one missing.
std::string MissingOperation(const std::string& command, const frontend::KernelBinding& k);

// Runs the command that ctx.options names.
void RunCommand(Context& ctx);

void RunFlash(Context& ctx);
void RunBackup(Context& ctx);
void RunRestore(Context& ctx);
void RunVerify(Context& ctx);
void RunCompare(Context& ctx);
void RunDump(Context& ctx);
void RunInspect(Context& ctx);

}  // namespace cli
