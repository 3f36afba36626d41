#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string SystemError(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// Unique within the process by the counter, across processes by the process id; short, so that
// a long target name still leaves room for it.
fs::path TemporaryName(const fs::path& target, unsigned attempt)
{
    static std::atomic<std::uint32_t> counter{0};
    const std::uint32_t mix =
        std::uint32_t(getpid()) * 2654435761u + counter++ * 40503u + attempt * 2246822519u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x~", unsigned(mix));
    fs::path name = target;
    name += suffix;
    return name;
}

} // namespace

AtomicFile::~AtomicFile()
{
    cancel();
}

bool AtomicFile::open(const fs::path& target, std::string& reason)
{
    cancel();
    // A link is followed, as an ordinary write would: the file it names gets the content.
    std::error_code error;
    m_target = fs::is_symlink(target, error) ? fs::weakly_canonical(target, error) : target;
    if (error)
        m_target = target;

    // An existing file keeps its permissions; a new one gets the usual 0666 less the umask.
    mode_t mode = 0666;
    struct stat existing
    {
    };
    const bool exists = ::stat(m_target.c_str(), &existing) == 0;
    // A file the user may not write stays as it is, though the folder would allow replacing it.
    if (exists && ::access(m_target.c_str(), W_OK) != 0) {
        reason = "cannot write file (" + SystemError(errno) + ")";
        return false;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        m_temporary = TemporaryName(m_target, attempt);
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        reason = "cannot write file (" + SystemError(errno) + ")";
        m_temporary.clear();
        return false;
    }
    if (exists)
        ::fchmod(m_fd, existing.st_mode & 07777); // best effort, as QSaveFile does
    if (!m_file.open(m_fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        reason = "cannot write file (" + m_file.errorString().toStdString() + ")";
        cancel();
        return false;
    }
    return true;
}

bool AtomicFile::commit(std::string& reason)
{
    if (m_fd < 0) {
        reason = "cannot write file (not open)";
        return false;
    }
    const auto fail = [&](const std::string& why) {
        reason = "cannot write file (" + why + ")";
        cancel();
        return false;
    };
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString().toStdString());
    m_file.close();
    if (::fdatasync(m_fd) != 0)
        return fail(SystemError(errno));
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        m_fd = -1;
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        reason = "cannot write file (" + SystemError(error) + ")";
        return false;
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        reason = "cannot write file (" + SystemError(error) + ")";
        return false;
    }
    m_temporary.clear();
    return true;
}

void AtomicFile::cancel()
{
    if (m_file.isOpen())
        m_file.close();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}
