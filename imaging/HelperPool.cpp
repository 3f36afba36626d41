#include "HelperPool.h"

#include <algorithm>
#include <exception>
#include <new>

HelperPool& HelperPool::Instance()
{
    // Never destroyed: at exit the helpers wait idle and end with the process, where joining
    // them and unmapping their stacks one by one would cost a short run a millisecond. Made in
    // place, so that no allocation of a run is left behind for it.
    alignas(HelperPool) static unsigned char storage[sizeof(HelperPool)];
    static HelperPool& pool = *new (storage) HelperPool;
    return pool;
}

HelperPool::~HelperPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void HelperPool::run(int helpers, const std::function<void(int)>& work)
{
    std::unique_lock turn(m_turn, std::try_to_lock);
    if (helpers <= 0 || !turn.owns_lock()) {
        work(0);
        return;
    }
    grow(helpers);
    {
        const std::lock_guard lock(m_mutex);
        m_work = &work;
        m_offered = std::min(helpers, int(m_threads.size()));
        m_taken = 0;
        ++m_generation;
    }
    m_wake.notify_all();
    work(0);
    std::unique_lock lock(m_mutex);
    m_offered = m_taken; // places not taken by now are withdrawn
    m_done.wait(lock, [this] { return m_running == 0; });
    m_work = nullptr;
}

void HelperPool::grow(int count)
{
    try {
        while (int(m_threads.size()) < count)
            m_threads.emplace_back([this] { serve(); });
    } catch (const std::exception&) {
    }
}

void HelperPool::serve()
{
    std::uint64_t joined = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock,
                    [&] { return m_stop || (m_generation != joined && m_taken < m_offered); });
        if (m_stop)
            return;
        joined = m_generation;
        const int index = ++m_taken;
        ++m_running;
        const std::function<void(int)>* work = m_work;
        lock.unlock();
        (*work)(index);
        lock.lock();
        if (--m_running == 0)
            m_done.notify_all();
    }
}
