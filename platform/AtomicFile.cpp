#include "AtomicFile.h"

#include "Reasons.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string CannotWrite(int error)
{
    return Reasons::English(Reason::CannotWriteFileBecause, Reasons::SystemText(error));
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

// Writes to the descriptor through a buffer of its own, keeping the first error the system gave.
// Large writes go straight to the descriptor. Every few megabytes the system is asked to start
// writing them to the disk, so that the sync before the rename has little left to wait for.
class AtomicFile::Device : public QIODevice
{
public:
    explicit Device(int fd) : m_fd(fd)
    {
        m_buffer.reserve(kBufferBytes);
        QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    ~Device() override { release(); }

    int fd() const { return m_fd; }
    int error() const { return m_error; }

    // Writes out what the buffer holds; false once any write has failed.
    bool flushBuffer()
    {
        writeOut(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return m_error == 0;
    }

    // Closes the descriptor; its error, if any, counts as a failed write.
    void release()
    {
        if (m_fd >= 0 && ::close(m_fd) != 0 && m_error == 0)
            fail(errno);
        m_fd = -1;
    }

    // For a writer that puts its parts out of order (a bitmap's rows, bottom-up): what the
    // buffer holds goes out first, the next write lands at `pos`.
    bool seek(qint64 pos) override
    {
        if (!flushBuffer() || m_fd < 0)
            return false;
        if (::lseek(m_fd, off_t(pos), SEEK_SET) < 0) {
            fail(errno);
            return false;
        }
        m_written = m_writeBackFrom = std::uint64_t(pos);
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (m_error != 0 || m_fd < 0)
            return -1;
        if (m_buffer.size() + std::size_t(size) < kBufferBytes) {
            m_buffer.insert(m_buffer.end(), data, data + size);
            return size;
        }
        if (!flushBuffer())
            return -1;
        if (std::size_t(size) < kBufferBytes)
            m_buffer.insert(m_buffer.end(), data, data + size);
        else if (!writeOut(data, std::size_t(size)))
            return -1;
        return size;
    }

private:
    static constexpr std::size_t kBufferBytes = std::size_t(1) << 16;
    static constexpr std::size_t kWriteBackBytes = std::size_t(8) << 20;

    bool writeOut(const char* data, std::size_t size)
    {
        std::size_t done = 0;
        while (m_error == 0 && done < size) {
            // A piece at a time, so that the disk starts on one while the next is written.
            const std::size_t piece = std::min(size - done, kWriteBackBytes);
            const ssize_t wrote = ::write(m_fd, data + done, piece);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                fail(wrote < 0 ? errno : EIO);
                break;
            }
            done += std::size_t(wrote);
            m_written += std::uint64_t(wrote);
            startWriteBack();
        }
        return m_error == 0;
    }

    // Only a hint: where the system cannot do it, the sync does all the work as before.
    void startWriteBack()
    {
#if defined(__linux__)
        if (m_error == 0 && m_written - m_writeBackFrom >= kWriteBackBytes) {
            ::sync_file_range(m_fd, off64_t(m_writeBackFrom), off64_t(m_written - m_writeBackFrom),
                              SYNC_FILE_RANGE_WRITE);
            m_writeBackFrom = m_written;
        }
#endif
    }

    void fail(int error)
    {
        m_error = error;
        setErrorString(QString::fromStdString(Reasons::SystemText(error)));
    }

    int m_fd;
    int m_error = 0;
    std::vector<char> m_buffer;
    std::uint64_t m_written = 0;       // where the bytes handed to the system end
    std::uint64_t m_writeBackFrom = 0; // where its writing to the disk has not been started
};

AtomicFile::AtomicFile() = default;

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

    struct stat existing
    {
    };
    const bool exists = ::stat(m_target.c_str(), &existing) == 0;
    // A file the user may not write stays as it is, though the folder would allow replacing it.
    if (exists && ::access(m_target.c_str(), W_OK) != 0) {
        reason = CannotWrite(errno);
        return false;
    }
    // A new file gets the usual 0666 less the umask; an existing one keeps its permissions.
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        m_temporary = TemporaryName(m_target, attempt);
        m_entry.remember(m_temporary);
        fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0) {
        reason = CannotWrite(errno);
        m_entry.forget();
        m_temporary.clear();
        return false;
    }
    // A signal may have removed the recorded files just before this one was made.
    if (TemporaryFiles::Ending()) {
        ::close(fd);
        cancel();
        reason = CannotWrite(EINTR);
        return false;
    }
    if (exists)
        ::fchmod(fd, existing.st_mode & 07777); // best effort, as QSaveFile does
    m_device = std::make_unique<Device>(fd);
    return true;
}

QIODevice& AtomicFile::device()
{
    return *m_device;
}

bool AtomicFile::writeFailed() const
{
    return m_device && m_device->error() != 0;
}

std::string AtomicFile::writeFailure() const
{
    return CannotWrite(m_device ? m_device->error() : EBADF);
}

bool AtomicFile::commit(std::string& reason)
{
    if (!m_device || m_device->fd() < 0) {
        reason = CannotWrite(EBADF);
        return false;
    }
    if (m_device->flushBuffer() && ::fdatasync(m_device->fd()) != 0) {
        reason = CannotWrite(errno);
        cancel();
        return false;
    }
    m_device->release();
    if (m_device->error() != 0) {
        reason = CannotWrite(m_device->error());
        cancel();
        return false;
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        reason = CannotWrite(errno);
        cancel();
        return false;
    }
    m_entry.forget();
    m_temporary.clear();
    m_device.reset();
    return true;
}

void AtomicFile::cancel()
{
    m_device.reset();
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_entry.forget();
        m_temporary.clear();
    }
}
