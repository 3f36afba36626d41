#include "TemporaryFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

// A slot is free, being filled, holding a live file, or taken by the remover, which owns it from
// then on: its path is never freed under the signal handler's feet.
enum SlotState : int
{
    kFree,
    kFilling,
    kLive,
    kRemoving
};

struct Slot
{
    std::atomic<int> state{kFree};
    const char* path = nullptr;
};

constexpr int kSlots = 256;
Slot g_slots[kSlots];
std::atomic<bool> g_ending{false};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

// Only async-signal-safe calls from here on.
void RemoveAll()
{
    g_ending.store(true);
    for (Slot& slot : g_slots) {
        int live = kLive;
        if (slot.state.compare_exchange_strong(live, kRemoving))
            ::unlink(slot.path);
    }
}

void OnEndingSignal(int signal)
{
    const int savedErrno = errno;
    RemoveAll();
    // The signal stays blocked until the handler returns; then its default action ends the
    // program as if it had never been caught.
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

} // namespace

namespace TemporaryFiles {

void Entry::remember(const std::filesystem::path& path)
{
    forget();
    // Absolute, as the remover may run after the working folder changed.
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    const std::string absolute = error ? path.native() : full.native();
    char* copy = new char[absolute.size() + 1];
    std::memcpy(copy, absolute.c_str(), absolute.size() + 1);
    for (int i = 0; i < kSlots; ++i) {
        int free = kFree;
        if (g_slots[i].state.compare_exchange_strong(free, kFilling)) {
            g_slots[i].path = copy;
            g_slots[i].state.store(kLive);
            m_slot = i;
            m_path = copy;
            return;
        }
    }
    delete[] copy;
}

void Entry::forget()
{
    if (m_slot < 0)
        return;
    int live = kLive;
    // Taken by the remover: the program is ending, and the path stays with it.
    if (g_slots[m_slot].state.compare_exchange_strong(live, kFilling)) {
        g_slots[m_slot].path = nullptr;
        g_slots[m_slot].state.store(kFree);
        delete[] m_path;
    }
    m_slot = -1;
    m_path = nullptr;
}

bool Ending()
{
    return g_ending.load();
}

void RemoveOnEndingSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kEndingSignals) {
        struct sigaction current
        {
        };
        if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL)
            ::sigaction(signal, &action, nullptr);
    }
}

void RemoveAllNow()
{
    RemoveAll();
}

} // namespace TemporaryFiles
