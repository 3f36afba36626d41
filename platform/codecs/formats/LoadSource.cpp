/*
 * Serves a picture's bytes from one of two backings, an open file or the caller's memory, chosen
 * by which pointer the constructor set. ReadHead comes first: for a file it fills the buffer that
 * Whole later replaces with a full one and that ReadAt copies from where it can. Device rewinds
 * and streams the backing itself. A ReadAt beyond the buffer moves the file's only position, so it
 * must not fall in the middle of a stream taken from Device.
 */
#include "LoadSource.h"

#include "LargePages.h"
#include "Reasons.h"

#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Reads exactly `size` bytes; false, with the system's reason where it gave one, otherwise.
bool ReadExactly(QIODevice& file, std::uint8_t* out, std::uint64_t size, std::string& reason)
{
    std::uint64_t done = 0;
    while (done < size) {
        // Cleared first, so that a value found after a failed read belongs to that read; a file
        // that merely ends early leaves it 0 and gets the plain message.
        errno = 0;
        // Asks for at most 1 GiB at a time; a short read just goes round again.
        const qint64 got = file.read(reinterpret_cast<char*>(out + done),
                                     qint64(std::min<std::uint64_t>(size - done, 1u << 30)));
        if (got <= 0) {
            reason = errno != 0 ? Reasons::English(Reason::CannotReadFileBecause,
                                                   Reasons::SystemText(errno))
                                : Reasons::English(Reason::CannotReadFile);
            return false;
        }
        done += std::uint64_t(got);
    }
    return true;
}

} // namespace

LoadSource::LoadSource(QIODevice& file, std::uint64_t size) : m_file(&file), m_size(size) {}

LoadSource::LoadSource(const std::uint8_t* data, std::size_t size)
    : m_memory(data), m_size(size),
      m_view(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)))
{
}

LoadSource::~LoadSource() = default;

bool LoadSource::ReadHead(std::string& reason)
{
    const std::size_t length = std::size_t(std::min<std::uint64_t>(m_size, kHeadBytes));
    if (m_memory) {
        m_head = {m_memory, length};
        return true;
    }
    // Room for the whole file only once it is wanted; until then the head alone.
    m_read.reset(new std::uint8_t[length]);
    m_readSize = length;
    if (!m_file->seek(0) || !ReadExactly(*m_file, m_read.get(), length, reason))
        return false;
    m_head = {m_read.get(), length};
    return true;
}

const std::uint8_t* LoadSource::Whole(std::string& reason)
{
    if (m_memory)
        return m_memory;
    // A file no longer than the head was read completely by ReadHead.
    if (m_readSize == m_size)
        return m_read.get();
    // Filled aside, so a failed allocation or read leaves the head and its buffer in place.
    std::unique_ptr<std::uint8_t[]> all;
    try {
        all.reset(new std::uint8_t[std::size_t(m_size)]);
    } catch (const std::bad_alloc&) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return nullptr;
    }
    PreferLargePages(all.get(), m_size);
    std::memcpy(all.get(), m_read.get(), m_readSize);
    if (!m_file->seek(qint64(m_readSize)) ||
        !ReadExactly(*m_file, all.get() + m_readSize, m_size - m_readSize, reason))
        return nullptr;
    m_read = std::move(all);
    m_readSize = std::size_t(m_size);
    // The move freed the old buffer, so the head must point into the new one; a span taken from
    // Head() before this no longer holds.
    m_head = {m_read.get(), m_head.size()};
    return m_read.get();
}

bool LoadSource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count)
{
    // Compared by subtraction, since offset + count could wrap for a huge offset.
    if (offset > m_size || m_size - offset < count)
        return false;
    if (m_memory || offset + count <= m_readSize) {
        std::memcpy(out, (m_memory ? m_memory : m_read.get()) + offset, count);
        return true;
    }
    std::string reason;
    return m_file->seek(qint64(offset)) && ReadExactly(*m_file, out, count, reason);
}

QIODevice& LoadSource::Device()
{
    if (m_file) {
        m_file->seek(0);
        return *m_file;
    }
    // Set up once, as a QBuffer must be closed when it is given its bytes; later calls only
    // rewind.
    if (!m_buffer.isOpen()) {
        m_buffer.setBuffer(&m_view);
        m_buffer.open(QIODevice::ReadOnly);
    }
    m_buffer.seek(0);
    return m_buffer;
}
