// Hints about how a large buffer will be used, where the platform takes them.
#pragma once

#include <cstddef>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace borvane::platform {

// Asks for large pages over [begin, begin + length), both on 2 MiB boundaries; a hint
// that may be refused, and one Windows has no equivalent of for ordinary allocations.
inline void AdviseHugePages(void* begin, std::size_t length) {
#if defined(_WIN32)
    (void)begin;
    (void)length;
#else
    ::madvise(begin, length, MADV_HUGEPAGE);
#endif
}

}  // namespace borvane::platform
