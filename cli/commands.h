// The commands that use the kernel. Each runs on the worker thread, start to end, as
// the operator program's worker runs a download; it fills ctx.outcome and prints only
// through ctx.console.
#pragma once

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
    std::string start_dir;            // absolute
    std::string port;                 // the port handed to the kernel
    std::vector<std::string> files;   // the command's FILE operands, absolute
    std::string output;               // -o, absolute; empty when not given
    Outcome outcome;
};

// The kernel operations a command calls; empty when the loaded kernel has all of them,
// else the name of the first one missing.
std::string MissingOperation(const std::string& command, const frontend::KernelBinding& k);

void RunFlash(Context& ctx);
void RunBackup(Context& ctx);
void RunRestore(Context& ctx);
void RunVerify(Context& ctx);
void RunCompare(Context& ctx);
void RunDump(Context& ctx);
void RunInspect(Context& ctx);

// What to do next after a failing Status code, where that is clear; empty otherwise.
std::string HintFor(int status, const Context& ctx);

// Moves a file, also across file systems (copy, then remove). Returns an error text,
// empty on success. The destination is replaced only once the copy is complete.
std::string MoveFile(const std::string& from, const std::string& to);

}  // namespace cli
