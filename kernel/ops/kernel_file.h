// Where a file that the kernel writes or reads by name lives.
#pragma once

#include <cstddef>
#include <cstdio>

#include "path_rules.h"
#include "state/kernel_state.h"

namespace borvane::ops {

// A file the kernel cannot open or create fails with BORVANE_BACKUP_OPEN_FAILED, one it
// cannot write or commit with BORVANE_BACKUP_WRITE_FAILED.

// An absolute path as it stands; anything else relative to the start directory. False
// (and an empty out) for a null or empty name or a path that does not fit out.
inline bool ResolveKernelFile(const char* name, char* out, std::size_t out_size) {
    if (out_size == 0) return false;
    out[0] = '\0';
    if (name == nullptr || name[0] == '\0') return false;
    if (!platform::IsAbsolutePath(name)) return StartPath(name, out, out_size);
    const int n = std::snprintf(out, out_size, "%s", name);
    if (n < 0 || static_cast<std::size_t>(n) >= out_size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace borvane::ops
