/*
 * Turns a picture into the bytes of a BMP file, and on loading puts back details that decoding
 * changed. Saving builds the headers and colour table in memory, then sends them and the rows to
 * the device in file order, so it never has to seek. Loading takes two steps: ReadBmpFacts looks
 * at the raw bytes, then RestoreBmpDetails changes the decoded picture in place. The facts passed
 * to it must come from the same file as the picture.
 */
#include "BmpFiles.h"

#include "Image.h"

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

// Builds the header byte by byte, lowest byte first, so the result doesn't depend on the host's
// byte order or on struct padding.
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

// Each byte is widened before its shift, so a high top byte can't run into the sign bit of an int.
// Reading single bytes also lets `p` be unaligned.
std::uint32_t ReadU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint16_t ReadU16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

// A short write counts as a failure too, not only a result of -1.
bool WriteAll(QIODevice& device, const std::uint8_t* data, std::uint64_t size)
{
    return device.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

} // namespace

bool WriteBmp(const Image& image, QIODevice& device, std::string& reason)
{
    if (image.IsNull()) {
        reason = "no picture to save";
        return false;
    }

    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int bpp = image.GetBPP();
    const bool alpha = bpp == 32 && image.HasAlphaChannel();
    // The pitch is signed, its sign giving the direction of the rows in memory; the file needs
    // only its size.
    const std::uint64_t stride = std::uint64_t(std::llabs(image.GetPitch()));
    const std::uint64_t imageBytes = stride * std::uint64_t(height);
    const int colours = image.GetMaxColorTableEntries();
    const std::uint32_t infoSize = alpha ? kV5HeaderSize : kInfoHeaderSize;
    // Without alpha and colour table the pixels start at 14 + 40 = 54, with 256 colours at 54 +
    // 1024 = 1078, and with alpha at 14 + 124 = 138.
    const std::uint64_t offBits = kFileHeaderSize + infoSize + 4u * std::uint64_t(colours);
    const std::uint64_t fileSize = offBits + imageBytes;
    // The header's size field has 32 bits. The sums above are done in 64 bits so that they can't
    // wrap before this test, which comes before anything is written.
    if (fileSize > 0xFFFFFFFFu) {
        reason = "picture too large for a BMP file";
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
    // These fields must fill exactly what the longer header size announces: 40 + 16 for the masks
    // + 4 + 48 + 16 = 124 bytes. Otherwise the pixel offset would be wrong.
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
        reason = "cannot write file";
        return false;
    }
    // The file holds the bottom row first.
    for (int y = height - 1; y >= 0; --y) {
        // Row y is found through the signed pitch, so this works for either row direction in
        // memory; the cast keeps the product from overflowing an int.
        const std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        if (!WriteAll(device, row, stride)) {
            reason = "cannot write file";
            return false;
        }
    }
    return true;
}

BmpFacts ReadBmpFacts(const std::uint8_t* data, std::size_t size)
{
    BmpFacts facts;
    // 30 bytes cover every field read for the short header. The size is tested first, so shorter
    // data is never touched.
    if (size < kFileHeaderSize + 16 || data[0] != 'B' || data[1] != 'M')
        return facts;
    facts.isBmp = true;
    const std::uint32_t headerSize = ReadU32(data + kFileHeaderSize);
    const std::uint8_t* info = data + kFileHeaderSize;

    std::size_t tableAt = 0;
    std::size_t entrySize = 4;
    std::uint32_t compression = kBiRgb;
    if (headerSize == 12) { // OS/2 1.x core header
        facts.bitCount = ReadU16(info + 10);
        tableAt = kFileHeaderSize + 12;
        entrySize = 3;
    } else if (headerSize >= kInfoHeaderSize && size >= kFileHeaderSize + kInfoHeaderSize) {
        facts.bitCount = ReadU16(info + 14);
        compression = ReadU32(info + 16);
        tableAt = kFileHeaderSize + headerSize;
    } else {
        // The header is of an unknown or cut-off kind: isBmp stays set, but the zero bit count
        // makes RestoreBmpDetails change nothing.
        return facts;
    }

    if (facts.bitCount == 1 && compression == kBiRgb && tableAt + 2 * entrySize <= size) {
        for (std::size_t i = 0; i < 2; ++i) {
            const std::uint8_t* e = data + tableAt + i * entrySize;
            facts.monoTable[i] = RgbQuad{e[0], e[1], e[2], 0};
        }
        facts.hasMonoTable = true;
    }

    // Any other masks leave greenBits16 at 0, and the channels are then not widened.
    if (facts.bitCount == 16 && headerSize >= kInfoHeaderSize) {
        if (compression == kBiRgb) {
            facts.greenBits16 = 5;
        } else if (compression == kBiBitfields && size >= kFileHeaderSize + kInfoHeaderSize + 12) {
            // The masks follow a 40-byte header and are part of the longer ones.
            const std::uint8_t* masks = info + kInfoHeaderSize;
            const std::uint32_t red = ReadU32(masks), green = ReadU32(masks + 4),
                                blue = ReadU32(masks + 8);
            if (red == 0x7C00 && green == 0x03E0 && blue == 0x001F)
                facts.greenBits16 = 5;
            else if (red == 0xF800 && green == 0x07E0 && blue == 0x001F)
                facts.greenBits16 = 6;
        }
    }
    return facts;
}

void RestoreBmpDetails(const BmpFacts& facts, Image& image)
{
    if (!facts.isBmp || image.IsNull())
        return;
    const int width = image.GetWidth();

    // With two equal colours a swapped table can't be told from an unswapped one, so such a
    // picture is left alone.
    if (image.GetBPP() == 1 && facts.hasMonoTable && facts.monoTable[0] != facts.monoTable[1]) {
        std::array<RgbQuad, 2> table{};
        image.GetColorTable(0, 2, table.data());
        // Only an exact swap is undone. Table and pixels change together, so each pixel keeps its
        // visible colour.
        if (table[0] == facts.monoTable[1] && table[1] == facts.monoTable[0]) {
            image.SetColorTable(0, 2, facts.monoTable.data());
            const int rowBytes = (width + 7) / 8;
            // Keeps the bits of the last byte that hold pixels. For a width of 10 a row takes 2
            // bytes and the mask is 0xFF << 6, cut to 0xC0: two pixels.
            const std::uint8_t lastMask =
                width % 8 ? std::uint8_t(0xFF << (8 - width % 8)) : std::uint8_t(0xFF);
            for (int y = 0; y < image.GetHeight(); ++y) {
                std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
                for (int i = 0; i < rowBytes; ++i)
                    row[i] = std::uint8_t(~row[i]);
                // Inverting also set the unused bits after the last pixel; this clears them.
                row[rowBytes - 1] &= lastMask;
            }
        }
    }

    if (image.GetBPP() == 24 && (facts.greenBits16 == 5 || facts.greenBits16 == 6)) {
        // Qt delivers v << 3 (v << 2 for six bits); the low bits repeat the high ones.
        std::array<std::uint8_t, 256> five{}, green{};
        // For five bits 0xF8 becomes 0xF8 | 0x07 = 0xFF and 0x80 becomes 0x84; for six bits 0xFC
        // becomes 0xFC | 0x03 = 0xFF. Zero stays zero.
        for (int c = 0; c < 256; ++c) {
            five[std::size_t(c)] = std::uint8_t(c | (c >> 5));
            green[std::size_t(c)] =
                std::uint8_t(facts.greenBits16 == 6 ? c | (c >> 6) : c | (c >> 5));
        }
        for (int y = 0; y < image.GetHeight(); ++y) {
            std::uint8_t* p = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
            for (int x = 0; x < width; ++x, p += 3) {
                p[0] = five[p[0]];
                p[1] = green[p[1]];
                p[2] = five[p[2]];
            }
        }
    }
}
