#include "BmpWriter.h"

#include "Image.h"
#include "Reasons.h"
#include "RowStreams.h"

#include <QIODevice>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kLcsSrgb = 0x73524742; // 'sRGB'
constexpr std::uint32_t kLcsGmImages = 4;
constexpr std::int32_t kPixelsPerMetre = 3780; // 96 dots per inch

class LittleEndianWriter
{
public:
    void u16(std::uint16_t v)
    {
        m_bytes.push_back(std::uint8_t(v));
        m_bytes.push_back(std::uint8_t(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        for (int shift = 0; shift < 32; shift += 8)
            m_bytes.push_back(std::uint8_t(v >> shift));
    }
    void i32(std::int32_t v) { u32(std::uint32_t(v)); }
    void zeros(std::size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    void byte(std::uint8_t v) { m_bytes.push_back(v); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

bool WriteAll(QIODevice& device, const std::uint8_t* data, std::uint64_t size)
{
    return device.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

// The rows of one file, stored bottom-up: the header is written for the known height, then each
// band of rows at its own place, the last of them first.
class BmpRowWriter final : public RowWriter
{
public:
    explicit BmpRowWriter(QIODevice& device) : m_device(device) {}

    bool open(const Image& like, int height, std::string& reason)
    {
        const int width = like.GetWidth();
        const int bpp = like.GetBPP();
        const bool alpha = bpp == 32 && like.HasAlphaChannel();
        m_height = height;
        m_stride = std::uint64_t(std::llabs(like.GetPitch()));
        const std::uint64_t imageBytes = m_stride * std::uint64_t(height);
        const int colours = like.GetMaxColorTableEntries();
        const std::uint32_t infoSize = alpha ? kV5HeaderSize : kInfoHeaderSize;
        m_offBits = kFileHeaderSize + infoSize + 4u * std::uint64_t(colours);
        const std::uint64_t fileSize = m_offBits + imageBytes;
        if (fileSize > 0xFFFFFFFFu) {
            reason = Reasons::English(Reason::TooLargeForBmp);
            return false;
        }

        LittleEndianWriter header;
        header.byte('B');
        header.byte('M');
        header.u32(std::uint32_t(fileSize));
        header.u16(0);
        header.u16(0);
        header.u32(std::uint32_t(m_offBits));

        header.u32(infoSize);
        header.i32(width);
        header.i32(height); // positive: rows stored bottom-up
        header.u16(1);      // planes
        header.u16(std::uint16_t(bpp));
        header.u32(alpha ? kBiBitfields : kBiRgb);
        header.u32(std::uint32_t(imageBytes));
        header.i32(kPixelsPerMetre);
        header.i32(kPixelsPerMetre);
        header.u32(0); // colours used: all of the depth
        header.u32(0); // colours important: all
        if (alpha) {
            header.u32(0x00FF0000); // red
            header.u32(0x0000FF00); // green
            header.u32(0x000000FF); // blue
            header.u32(0xFF000000); // alpha
            header.u32(kLcsSrgb);
            header.zeros(36 + 12); // end points and gamma, unused with sRGB
            header.u32(kLcsGmImages);
            header.u32(0); // profile data
            header.u32(0); // profile size
            header.u32(0); // reserved
        }

        if (colours > 0) {
            std::array<RgbQuad, 256> table{};
            like.GetColorTable(0, colours, table.data());
            for (int i = 0; i < colours; ++i) {
                const RgbQuad& q = table[std::size_t(i)];
                header.byte(q.rgbBlue);
                header.byte(q.rgbGreen);
                header.byte(q.rgbRed);
                header.byte(0);
            }
        }
        m_start = m_device.isSequential() ? 0 : std::uint64_t(m_device.pos());
        m_at = header.bytes().size();
        return written(WriteAll(m_device, header.bytes().data(), header.bytes().size()), reason);
    }

    bool write(const Image& band, int first, int count, std::string& reason) override
    {
        if (count <= 0)
            return true;
        if (count > m_height - m_next) // rows the header has no room for
            return written(false, reason);
        // The band's last row comes first in the file; the whole picture's is right after the
        // header, where the device already is, so a device that cannot seek takes it too.
        const std::uint64_t at = m_offBits + std::uint64_t(m_height - m_next - count) * m_stride;
        if (at != m_at && !m_device.seek(qint64(m_start + at)))
            return written(false, reason);
        m_next += count;
        m_at = at + m_stride * std::uint64_t(count);
        const std::uint8_t* last =
            band.GetBits() + std::ptrdiff_t(first + count - 1) * band.GetPitch();
        // Rows bottom-up in memory, as our bitmaps have them, are the file's bytes as they are.
        if (band.GetPitch() == -std::ptrdiff_t(m_stride))
            return written(WriteAll(m_device, last, m_stride * std::uint64_t(count)), reason);
        for (int y = first + count - 1; y >= first; --y)
            if (!WriteAll(m_device, band.GetBits() + std::ptrdiff_t(y) * band.GetPitch(), m_stride))
                return written(false, reason);
        return true;
    }

    bool finish(std::string& reason) override { return written(m_next == m_height, reason); }

private:
    static bool written(bool done, std::string& reason)
    {
        if (!done)
            reason = Reasons::English(Reason::CannotWriteFile);
        return done;
    }

    QIODevice& m_device;
    int m_height = 0;
    int m_next = 0; // rows written so far, from the top
    std::uint64_t m_stride = 0;
    std::uint64_t m_offBits = 0;
    std::uint64_t m_start = 0; // where the file starts on the device
    std::uint64_t m_at = 0;    // where the next byte goes, from the file's start
};

} // namespace

bool WriteBmp(const Image& image, QIODevice& device, std::string& reason)
{
    if (image.IsNull()) {
        reason = Reasons::English(Reason::NoPictureToSave);
        return false;
    }
    BmpRowWriter rows(device);
    return rows.open(image, image.GetHeight(), reason) &&
           rows.write(image, 0, image.GetHeight(), reason) && rows.finish(reason);
}

std::unique_ptr<RowWriter> OpenBmpRowWriter(const Image& like, int height, QIODevice& device,
                                            std::string& reason)
{
    // The rows go to their places out of order.
    if (device.isSequential())
        return nullptr;
    auto rows = std::make_unique<BmpRowWriter>(device);
    if (!rows->open(like, height, reason))
        return nullptr;
    return rows;
}
