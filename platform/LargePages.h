// Asking the kernel for 2 MB pages behind a large block that is about to be written all over.
#pragma once

#include <cstdint>

#include <sys/mman.h>

// Faulting a fresh block in by 2 MB pages instead of 4 KB ones makes the first pass over it
// several times faster on large pictures (and their files). Advice only: the part of the block
// that covers whole large pages is marked, nothing else changes.
inline void PreferLargePages(void* block, std::uint64_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = std::uintptr_t(1) << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (start + std::uintptr_t(bytes)) & ~(kLargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}
