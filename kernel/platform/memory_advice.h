// Large buffers: memory on a given alignment, and hints about how it will be used where
// the platform takes them.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#else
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

// size bytes on an alignment boundary (a power of two; size a multiple of it), or null.
// The memory is given back with FreeAligned, never with free.
inline void* AllocateAligned(std::size_t alignment, std::size_t size) {
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);
#else
    return std::aligned_alloc(alignment, size);
#endif
}

inline void FreeAligned(void* memory) {
#if defined(_WIN32)
    _aligned_free(memory);
#else
    std::free(memory);
#endif
}

}  // namespace borvane::platform
