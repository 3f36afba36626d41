// The bytes of a picture being loaded, a file's or a caller's, read once: first a head for the
// table of formats to recognise the format and the declared size by, then, as the reader wants
// them, streamed from the start or whole.
#pragma once

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class QIODevice;

class LoadSource
{
public:
    // Enough for the header of every format but one with a long EXIF or colour profile first.
    static constexpr std::size_t kHeadBytes = std::size_t(64) << 10;

    // An open file of `size` bytes, read from its start.
    LoadSource(QIODevice& file, std::uint64_t size);
    // Bytes the caller keeps for the whole load; never copied.
    LoadSource(const std::uint8_t* data, std::size_t size);
    LoadSource(const LoadSource&) = delete;
    LoadSource& operator=(const LoadSource&) = delete;
    ~LoadSource();

    std::uint64_t Size() const { return m_size; }

    // The first bytes, up to kHeadBytes; false with `reason` set when they cannot be read.
    bool ReadHead(std::string& reason);
    std::span<const std::uint8_t> Head() const { return m_head; }
    bool HasAll() const { return m_head.size() == m_size; }

    // Every byte, in memory: a caller's as they are, a file's read once (its head not again).
    // Null with `reason` set when they cannot be read or held.
    const std::uint8_t* Whole(std::string& reason);

    // The bytes as a device positioned at the start, for a reader that streams them.
    QIODevice& Device();

    // `count` bytes from `offset` into `out`, wherever they are; false when the file has not
    // got them or cannot be read.
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count);

private:
    QIODevice* m_file = nullptr;
    const std::uint8_t* m_memory = nullptr;
    std::uint64_t m_size = 0;
    std::span<const std::uint8_t> m_head;
    std::unique_ptr<std::uint8_t[]> m_read; // what was read of a file
    std::size_t m_readSize = 0;
    QByteArray m_view; // the caller's bytes, not copied
    QBuffer m_buffer;
};
