// What long work and the window tell each other while it runs on another thread: how far the work
// has got, and whether the user has asked it to stop.
#pragma once

#include <atomic>

class WorkProgress
{
public:
    // The share done, 0 … 1; until the work says, it is unknown.
    void SetFraction(double done)
    {
        m_permille.store(done <= 0   ? 0
                         : done >= 1 ? 1000
                                     : int(done * 1000),
                         std::memory_order_relaxed);
    }
    // Per mille done; negative while unknown.
    int Permille() const { return m_permille.load(std::memory_order_relaxed); }

    // Asked by the user; the work stops at its next chance and leaves nothing behind.
    void Cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_permille{-1};
    std::atomic<bool> m_cancelled{false};
};
