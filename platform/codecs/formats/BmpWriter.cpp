#include "BmpWriter.h"

#include "Image.h"
#include "Reasons.h"

#include <QIODevice>

#include <array>
#include <cstdint>
#include <cstdlib>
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

} // namespace

bool WriteBmp(const Image& image, QIODevice& device, std::string& reason)
{
    if (image.IsNull()) {
        reason = Reasons::English(Reason::NoPictureToSave);
        return false;
    }

    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int bpp = image.GetBPP();
    const bool alpha = bpp == 32 && image.HasAlphaChannel();
    const std::uint64_t stride = std::uint64_t(std::llabs(image.GetPitch()));
    const std::uint64_t imageBytes = stride * std::uint64_t(height);
    const int colours = image.GetMaxColorTableEntries();
    const std::uint32_t infoSize = alpha ? kV5HeaderSize : kInfoHeaderSize;
    const std::uint64_t offBits = kFileHeaderSize + infoSize + 4u * std::uint64_t(colours);
    const std::uint64_t fileSize = offBits + imageBytes;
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
    header.u32(std::uint32_t(offBits));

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
        image.GetColorTable(0, colours, table.data());
        for (int i = 0; i < colours; ++i) {
            const RgbQuad& q = table[std::size_t(i)];
            header.byte(q.rgbBlue);
            header.byte(q.rgbGreen);
            header.byte(q.rgbRed);
            header.byte(0);
        }
    }

    if (!WriteAll(device, header.bytes().data(), header.bytes().size())) {
        reason = Reasons::English(Reason::CannotWriteFile);
        return false;
    }
    // The file holds the bottom row first, as our bitmaps do in memory: one write does.
    const std::uint8_t* bottom = image.GetBits() + std::ptrdiff_t(height - 1) * image.GetPitch();
    if (image.GetPitch() == -std::ptrdiff_t(stride)) {
        if (!WriteAll(device, bottom, imageBytes)) {
            reason = Reasons::English(Reason::CannotWriteFile);
            return false;
        }
        return true;
    }
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        if (!WriteAll(device, row, stride)) {
            reason = Reasons::English(Reason::CannotWriteFile);
            return false;
        }
    }
    return true;
}
