// The temporary files this process has made and not yet put in place, so that a signal that ends
// the program (Ctrl+C, a kill, a closed pipe) removes them first instead of leaving them behind.
#pragma once

#include <filesystem>

namespace TemporaryFiles {

// One temporary file's place in the record, held while the file may exist.
class Entry
{
public:
    Entry() = default;
    ~Entry() { forget(); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Records the path before the file is made. When the record is full the file is simply not
    // covered; a program never holds that many at once.
    void remember(const std::filesystem::path& path);
    // After the file is gone or renamed.
    void forget();

private:
    int m_slot = -1;
    char* m_path = nullptr;
};

// Whether the program is ending: a file made now must be removed at once and the write given up.
bool Ending();

// For SIGINT, SIGTERM, SIGHUP and SIGPIPE where they would end the program (their default
// action): remove every recorded file first, then end by the same signal, so that a shell sees the
// usual status (130, 143, 129, 141). A signal the caller ignores or handles itself is left so.
void RemoveOnEndingSignals();

// Removes every recorded file now and has files made from now on removed at once: for a host
// program that takes the ending signals itself, and for its exit, when threads that were still
// writing are about to vanish.
void RemoveAllNow();

} // namespace TemporaryFiles
