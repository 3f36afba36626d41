// A file written beside its target and put in its place only once complete, so that an existing
// file is never left truncated or half-written. QSaveFile does the same but goes through Qt's
// file-name decoding, which cannot spell a name that is not valid UTF-8, and reports a full disk
// as an unknown error; this one keeps the path's bytes and the system's reason.
#pragma once

#include "TemporaryFiles.h"

#include <QIODevice>

#include <filesystem>
#include <memory>
#include <string>

class AtomicFile
{
public:
    AtomicFile();
    ~AtomicFile(); // an uncommitted file is removed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file in the target's folder. False with the reason on failure.
    bool open(const std::filesystem::path& target, std::string& reason);
    // Where to write the content.
    QIODevice& device();
    // Whether a write failed; the reason then names the system's cause ("cannot write file
    // (No space left on device)").
    bool writeFailed() const;
    std::string writeFailure() const;
    // Syncs and renames the file onto the target. False with the reason on failure; the target
    // is then untouched.
    bool commit(std::string& reason);
    // Gives up: removes the temporary file; the target is untouched.
    void cancel();

private:
    class Device;
    std::unique_ptr<Device> m_device;
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    TemporaryFiles::Entry m_entry; // so that a signal ending the program removes the file
};
