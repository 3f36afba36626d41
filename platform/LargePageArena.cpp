#include "LargePageArena.h"

#include <jemalloc/jemalloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/mman.h>

// jemalloc's control entry: defined only when the program links jemalloc.
#pragma weak mallctl

namespace {

extent_hooks_t* g_systemHooks = nullptr; // jemalloc's own way to get memory from the system
extent_hooks_t g_largePageHooks;         // the same, each new block advised into large pages

// The whole block is advised, not just its aligned middle: blocks mapped one after another then
// merge into one region in which every aligned 2 MB can be a large page.
void* AllocateInLargePages(extent_hooks_t*, void* address, std::size_t size, std::size_t alignment,
                           bool* zero, bool* commit, unsigned arena)
{
    void* block =
        g_systemHooks->alloc(g_systemHooks, address, size, alignment, zero, commit, arena);
#ifdef MADV_HUGEPAGE
    if (block)
        madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

bool Control(const char* name, void* out, std::size_t* outSize, void* in, std::size_t inSize)
{
    return mallctl && mallctl(name, out, outSize, in, inSize) == 0;
}

// "arena.<index>.<what>"
struct ArenaName
{
    char text[64];
    ArenaName(unsigned index, const char* what)
    {
        std::snprintf(text, sizeof text, "arena.%u.%s", index, what);
    }
};

// mallctl can be there while malloc is still the C library's (jemalloc loaded late by some
// library): then the arena would catch nothing, so its counter of the thread's allocations
// must grow with a malloc.
bool MallocIsJemalloc()
{
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    std::size_t size = sizeof before;
    if (!Control("thread.allocated", &before, &size, nullptr, 0))
        return false;
    void* volatile probe = std::malloc(4096);
    size = sizeof after;
    const bool counted = Control("thread.allocated", &after, &size, nullptr, 0);
    std::free(probe);
    return counted && after >= before + 4096;
}

// One arena for the process, made on first use and kept: a destroyed arena leaves its
// bookkeeping mapped, so one for each trace would use up address space. Nothing in it goes back
// to the system on its own, which would split the large pages mid-trace: each user empties it.
std::optional<unsigned> SharedArena()
{
    static const std::optional<unsigned> shared = []() -> std::optional<unsigned> {
        if (!MallocIsJemalloc())
            return std::nullopt;
        std::size_t size = sizeof g_systemHooks;
        if (!Control("arena.0.extent_hooks", &g_systemHooks, &size, nullptr, 0) || !g_systemHooks)
            return std::nullopt;
        g_largePageHooks = *g_systemHooks;
        g_largePageHooks.alloc = AllocateInLargePages;
        extent_hooks_t* hooks = &g_largePageHooks;
        unsigned arena = 0;
        size = sizeof arena;
        if (!Control("arenas.create", &arena, &size, &hooks, sizeof hooks))
            return std::nullopt;
        ssize_t never = -1;
        Control(ArenaName(arena, "dirty_decay_ms").text, nullptr, nullptr, &never, sizeof never);
        Control(ArenaName(arena, "muzzy_decay_ms").text, nullptr, nullptr, &never, sizeof never);
        return arena;
    }();
    return shared;
}

} // namespace

LargePageArena::LargePageArena()
{
    const std::optional<unsigned> arena = SharedArena();
    if (!arena)
        return;
    m_arena = *arena;
    std::size_t size = sizeof m_previous;
    m_bound = Control("thread.arena", &m_previous, &size, &m_arena, sizeof m_arena);
    m_active = m_bound;
}

LargePageArena::~LargePageArena()
{
    if (!m_active)
        return;
    Leave();
    // The blocks freed lately wait in the thread's cache: back to the arena with them first.
    Control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    Control(ArenaName(m_arena, "purge").text, nullptr, nullptr, nullptr, 0);
}

void LargePageArena::Leave()
{
    if (!m_bound)
        return;
    Control("thread.arena", nullptr, nullptr, &m_previous, sizeof m_previous);
    m_bound = false;
}
