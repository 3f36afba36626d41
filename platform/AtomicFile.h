// A file written beside its target and put in its place only once complete, so that an existing
// file is never left truncated or half-written. QSaveFile does the same but goes through Qt's
// file-name decoding, which cannot spell a name that is not valid UTF-8; this one keeps the
// path's bytes.
#pragma once

#include <QFile>

#include <filesystem>
#include <string>

class AtomicFile
{
public:
    AtomicFile() = default;
    ~AtomicFile(); // an uncommitted file is removed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file in the target's folder. False with the reason on failure.
    bool open(const std::filesystem::path& target, std::string& reason);
    // Where to write the content.
    QFile& device() { return m_file; }
    // Flushes, syncs and renames the file onto the target. False with the reason (the system's
    // words, "No space left on device" for a full disk) on failure; the target is then untouched.
    bool commit(std::string& reason);
    // Gives up: removes the temporary file; the target is untouched.
    void cancel();

private:
    QFile m_file;
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_fd = -1;
};
