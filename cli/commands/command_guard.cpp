/*
 * Turns the exception being handled into a message naming what was being done, and makes a command
 * body's escaping exception its failure, with the kernel released, instead of letting it leave.
 */
#include "command_guard.h"

#include <exception>
#include <new>

namespace cli {

std::string CaughtExceptionText(const std::string& doing) {
    try {
        // Rethrows the current exception so the catch clauses below can sort it by type.
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory while " + doing;
    } catch (const std::exception& e) {
        return "unexpected failure while " + doing + ": " + e.what();
    } catch (...) {
        return "unexpected failure while " + doing;
    }
}

bool RunCaught(Context& ctx, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (...) {
        ctx.outcome.Set(Result::kFail,
                        "Error: " + CaughtExceptionText("running " + ctx.options.command));
        if (ctx.kernel.dl_Exit != nullptr) ctx.kernel.dl_Exit();
        return false;
    }
}

}  // namespace cli
