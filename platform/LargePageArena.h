// Memory in 2 MB pages for a library that allocates with malloc and cannot be told where: potrace
// keeps every outline of a picture until the trace ends, hundreds of megabytes on a large line
// picture, and faulting that in by 4 KB pages costs more than the tracing itself.
#pragma once

class LargePageArena
{
public:
    // From here on the calling thread's allocations come from an arena of the allocator whose
    // memory is advised into large pages. Only when the program's allocator is jemalloc (the
    // programs link it); otherwise nothing changes and IsActive() is false.
    LargePageArena();
    // Leaves if still there, then gives the arena's unused pages back to the system.
    ~LargePageArena();
    LargePageArena(const LargePageArena&) = delete;
    LargePageArena& operator=(const LargePageArena&) = delete;

    // The thread allocates where it did before; blocks from the arena stay valid.
    void Leave();
    bool IsActive() const { return m_active; }

private:
    unsigned m_arena = 0;
    unsigned m_previous = 0;
    bool m_active = false;
    bool m_bound = false;
};
