// Helper threads kept from run to run. A run hands its work to those that are free in time and
// waits only for helpers that have started on it: one that the system has not scheduled yet by
// the time the calling thread has done all the bands is simply left out, instead of being waited
// for. Runs on several threads at once (the batch command's jobs) take turns at the pool; a run
// that finds it busy works alone, so helpers never outnumber the cores.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class HelperPool
{
public:
    static HelperPool& Instance();

    ~HelperPool();
    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    // Calls work(0) on this thread and work(1 .. helpers) on helpers that join in time; returns
    // once every call that started has returned. `work` must not throw.
    void run(int helpers, const std::function<void(int)>& work);

private:
    HelperPool() = default;

    // Starts threads up to the count; a thread that cannot be had only means fewer helpers.
    void grow(int count);
    void serve();

    std::mutex m_turn; // held by the run that has the helpers
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(int)>* m_work = nullptr;
    std::uint64_t m_generation = 0;
    int m_offered = 0;
    int m_taken = 0;
    int m_running = 0;
    bool m_stop = false;
};
