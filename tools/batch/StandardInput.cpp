/*
 * Read chooses by the descriptor's type: MapFile for a regular file, ReadStream for the rest,
 * which is also MapFile's fallback when mapping fails. Either way m_map and m_mapSize describe the
 * whole mapping for the destructor, while m_data and m_size describe just the input's bytes within
 * it.
 */
#include "StandardInput.h"

#include "FormatGuards.h"
#include "Reasons.h"

#include <algorithm>
#include <cerrno>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

StandardInput::~StandardInput()
{
    if (m_map)
        ::munmap(m_map, m_mapSize);
}

bool StandardInput::Read(int fd, std::string& reason)
{
    struct stat status = {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        return MapFile(fd, reason);
    return ReadStream(fd, reason);
}

bool StandardInput::MapFile(int fd, std::string& reason)
{
    struct stat status = {};
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // A position past the end must stop here, as the unsigned size computed below would wrap to a
    // huge number.
    if (::fstat(fd, &status) != 0 || at < 0 || at > status.st_size) {
        reason = Reasons::English(Reason::CannotReadStandardInput);
        return false;
    }
    const auto size = std::uint64_t(status.st_size - at);
    if (auto refusal = FormatGuards::CheckFileSize(size)) {
        reason = *refusal;
        return false;
    }
    // Nothing left to read counts as success, with m_data still null; mmap itself refuses a length
    // of zero.
    if (size == 0)
        return true;
    // From the file's start, as mappings begin on a page; the bytes read so far are skipped.
    void* map = ::mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return ReadStream(fd, reason); // a file system that cannot map
    m_map = map;
    // With 1000 bytes and a position of 100, m_mapSize is 1000, as munmap needs the full length,
    // while m_size is 900.
    m_mapSize = std::size_t(status.st_size);
    m_data = static_cast<const std::uint8_t*>(map) + at;
    m_size = std::size_t(size);
    ::lseek(fd, 0, SEEK_END);
    return true;
}

bool StandardInput::ReadStream(int fd, std::string& reason)
{
    // One byte over the limit tells a stream that is too long.
    const std::size_t reserve = std::size_t(FormatGuards::kMaxFileBytes) + 1;
    void* map = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    // Recorded before the first read, so that the destructor unmaps the reservation on the failure
    // returns below too.
    m_map = map;
    m_mapSize = reserve;
    auto* bytes = static_cast<std::uint8_t*>(map);
    std::size_t size = 0;
    while (size < reserve) {
        const ssize_t got =
            ::read(fd, bytes + size, std::min<std::size_t>(reserve - size, 1 << 20));
        // A signal arriving before any byte was read is no failure; the same read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason = Reasons::English(Reason::CannotReadStandardInput);
            return false;
        }
        if (got == 0)
            break;
        size += std::size_t(got);
    }
    if (auto refusal = FormatGuards::CheckFileSize(size)) {
        reason = *refusal;
        return false;
    }
    // Set only once the whole stream has passed, so a failed read exposes no partial bytes.
    m_data = bytes;
    m_size = size;
    return true;
}
