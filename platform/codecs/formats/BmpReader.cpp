#include "BmpReader.h"

#include "FormatGuards.h"
#include "Image.h"
#include "Reasons.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12; // OS/2 1.x
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;

std::uint32_t U32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint16_t U16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

// One channel of a bit-field pixel. Up to eight bits it is spread over 0-255 by the whole-number
// factor that Qt's reader used, so that pictures keep the values they had (five-bit white is 248
// there; the caller widens the usual 16-bit layouts fully). A wider channel keeps its top eight
// bits: Qt's factor came out as 0 for it and made the channel black.
struct Channel
{
    std::uint32_t mask = 0;
    int shift = 0;
    int narrow = 0; // bits dropped from a channel wider than eight
    std::uint32_t scale = 1;

    explicit Channel(std::uint32_t m) : mask(m)
    {
        std::uint32_t v = m;
        while (v != 0 && (v & 1) == 0) {
            v >>= 1;
            ++shift;
        }
        while ((v >> narrow) > 0xFF)
            ++narrow;
        scale = narrow ? 1 : 256 / (v + 1);
    }
    std::uint8_t operator()(std::uint32_t c) const
    {
        return std::uint8_t((((c & mask) >> shift) >> narrow) * scale);
    }
};

struct Header
{
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative: rows stored top-down
    int bits = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t coloursUsed = 0;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha
};

class BmpReader
{
public:
    // `data` holds the file's first `size` bytes of `fileSize`; Decode needs them all.
    BmpReader(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize, Image& image,
              std::string& reason)
        : m_data(data), m_size(size), m_fileSize(fileSize), m_image(image), m_reason(reason)
    {
    }

    // Headers and colour table, and where the pixel data starts.
    bool ReadLayout();
    // Decodes the pixel data that follows the layout.
    bool Decode();
    // The picture made for the layout, its colour table set, every pixel still 0.
    bool CreateImage();

    // Whether the rows are stored in the file as the picture holds them: uncompressed 1, 8 or 24
    // bits, all present. Then `stride` is their length in the file.
    bool RowsAsStored(std::uint64_t& stride) const;
    bool TopDown() const { return m_topDown; }
    std::uint64_t PixelStart() const { return m_start; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    bool Fail(Reason why)
    {
        m_reason = Reasons::English(why);
        return false;
    }
    bool ReadHeader();
    bool ReadColourTable(std::size_t& pos);
    std::uint8_t* ImageRow(std::int64_t fileRow)
    {
        const std::int64_t y = m_topDown ? fileRow : m_height - 1 - fileRow;
        return m_image.GetBits() + std::ptrdiff_t(y) * m_image.GetPitch();
    }
    bool DecodeRows(std::size_t start);
    bool DecodeRle(std::size_t start);
    void FieldRow(const std::uint8_t* src, std::uint8_t* dst, bool alpha) const;

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::uint64_t m_fileSize;
    Image& m_image;
    std::string& m_reason;
    Header m_header;
    int m_width = 0;
    int m_height = 0;
    bool m_topDown = false;
    int m_colours = 0;
    std::array<RgbQuad, 256> m_table{};
    std::uint64_t m_start = 0;
};

bool BmpReader::RowsAsStored(std::uint64_t& stride) const
{
    const int bits = m_header.bits;
    if (m_header.compression != kBiRgb || !(bits == 1 || bits == 8 || bits == 24))
        return false;
    stride = ((std::uint64_t(m_width) * std::uint64_t(bits) + 31) / 32) * 4;
    return m_start <= m_fileSize && (m_fileSize - m_start) / stride >= std::uint64_t(m_height);
}

bool BmpReader::ReadHeader()
{
    Header& h = m_header;
    if (m_size < kFileHeaderSize + 4)
        return Fail(Reason::BmpHeaderCutShort);
    const std::uint8_t* info = m_data + kFileHeaderSize;
    h.size = U32(info);
    // 64: OS/2 2.x, whose first 40 bytes are the Windows header's.
    if (h.size != kCoreHeaderSize && h.size != 40 && h.size != 52 && h.size != 56 && h.size != 64 &&
        h.size != 108 && h.size != 124)
        return Fail(Reason::BmpUnknownHeader);
    if (m_size < kFileHeaderSize + h.size)
        return Fail(Reason::BmpHeaderCutShort);

    int planes = 0;
    if (h.size == kCoreHeaderSize) {
        // Signed 16-bit sizes, as the old reader took them.
        h.width = std::int16_t(U16(info + 4));
        h.height = std::int16_t(U16(info + 6));
        planes = U16(info + 8);
        h.bits = U16(info + 10);
    } else {
        h.width = std::int32_t(U32(info + 4));
        h.height = std::int32_t(U32(info + 8));
        planes = U16(info + 12);
        h.bits = U16(info + 14);
        h.compression = U32(info + 16);
        h.coloursUsed = U32(info + 32);
        if (h.size >= 52 && h.size != 64)
            for (int i = 0; i < 3; ++i)
                h.masks[std::size_t(i)] = U32(info + 40 + 4 * i);
        if (h.size >= 56 && h.size != 64)
            h.masks[3] = U32(info + 52);
    }

    const int bits = h.bits;
    if (planes != 1 ||
        !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return Fail(Reason::BmpBitsPerPixel);
    const std::uint32_t c = h.compression;
    if (!(c == kBiRgb || (c == kBiRle8 && bits == 8) || (c == kBiRle4 && bits == 4) ||
          (c == kBiBitfields && (bits == 16 || bits == 32))))
        return Fail(Reason::BmpCompression);
    if (h.width <= 0 || h.height == 0 || h.height == INT_MIN)
        return Fail(Reason::BmpSize);
    m_width = int(h.width);
    m_topDown = h.height < 0;
    m_height = int(m_topDown ? -h.height : h.height);
    return true;
}

bool BmpReader::ReadColourTable(std::size_t& pos)
{
    if (m_header.bits > 8)
        return true;
    if (m_header.coloursUsed > 256)
        return Fail(Reason::BmpColourTableSize);
    m_colours = m_header.coloursUsed ? int(m_header.coloursUsed) : 1 << m_header.bits;
    const std::size_t entry = m_header.size == kCoreHeaderSize ? 3 : 4;
    // A pixel offset inside the table cuts it short: some writers store only the colours used.
    const std::uint32_t offset = U32(m_data + 10);
    if (offset > pos && offset < pos + entry * std::size_t(m_colours))
        m_colours = int((offset - pos) / entry);
    // The table must end before the file does: pixel data has to follow it.
    if (m_fileSize - pos <= entry * std::size_t(m_colours))
        return Fail(Reason::BmpColourTableCutShort);
    if (m_size - pos < entry * std::size_t(m_colours))
        return Fail(Reason::BmpColourTableTooLong);
    for (int i = 0; i < m_colours; ++i, pos += entry)
        m_table[std::size_t(i)] = RgbQuad{m_data[pos], m_data[pos + 1], m_data[pos + 2], 0};
    return true;
}

bool BmpReader::ReadLayout()
{
    if (!ReadHeader())
        return false;
    std::size_t pos = kFileHeaderSize + m_header.size;
    if (m_header.size == 40 && m_header.compression == kBiBitfields) {
        // The three masks follow the short header.
        if (m_size - pos < 12)
            return Fail(Reason::BmpHeaderCutShort);
        for (int i = 0; i < 3; ++i)
            m_header.masks[std::size_t(i)] = U32(m_data + pos + 4 * std::size_t(i));
        pos += 12;
    }
    if (pos >= m_fileSize)
        return Fail(Reason::BmpNoPixelData);
    if (!ReadColourTable(pos))
        return false;

    // Pixel data starts at the offset the file header gives, or right after the table when that
    // offset points back into the headers.
    const std::uint32_t offset = U32(m_data + 10);
    if (offset >= m_fileSize)
        return Fail(Reason::BmpPixelDataOutsideFile);
    m_start = std::max<std::uint64_t>(offset, pos);
    return true;
}

bool BmpReader::CreateImage()
{
    const bool alpha = m_header.compression == kBiBitfields && m_header.masks[3] != 0;
    int depth = m_header.bits;
    if (depth == 4)
        depth = 8;
    else if (depth > 8)
        depth = alpha ? 32 : 24;
    if (!m_image.CreateEx(m_width, m_height, depth,
                          alpha ? unsigned(Image::createAlphaChannel) : 0u))
        return Fail(Reason::NotEnoughMemory);
    if (m_colours > 0)
        m_image.SetColorTable(0, std::min(m_colours, m_image.GetMaxColorTableEntries()),
                              m_table.data());
    return true;
}

bool BmpReader::Decode()
{
    if (!ReadLayout() || !CreateImage())
        return false;
    const auto start = std::size_t(m_start);
    const bool rle = m_header.compression == kBiRle8 || m_header.compression == kBiRle4;
    if (!(rle ? DecodeRle(start) : DecodeRows(start))) {
        m_image.Destroy();
        return false;
    }
    return true;
}

void BmpReader::FieldRow(const std::uint8_t* src, std::uint8_t* dst, bool alpha) const
{
    const int bytes = m_header.bits / 8;
    const std::array<std::uint32_t, 4>& m = m_header.masks;
    const Channel red(m[0]), green(m[1]), blue(m[2]), alphaChannel(m[3]);
    // Full-range widening of five- and six-bit channels, as the file means them.
    const bool five = m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F;
    const bool six = m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F;
    const bool widen = !alpha && m_header.bits == 16 && (five || six);
    for (int x = 0; x < m_width; ++x, src += bytes) {
        std::uint32_t c = std::uint32_t(src[0]) | (std::uint32_t(src[1]) << 8);
        if (bytes > 2)
            c |= std::uint32_t(src[2]) << 16;
        if (bytes > 3)
            c |= std::uint32_t(src[3]) << 24;
        std::uint8_t r = red(c), g = green(c), b = blue(c);
        if (widen) {
            r = std::uint8_t(r | (r >> 5));
            g = std::uint8_t(six ? g | (g >> 6) : g | (g >> 5));
            b = std::uint8_t(b | (b >> 5));
        }
        *dst++ = b;
        *dst++ = g;
        *dst++ = r;
        if (alpha)
            *dst++ = alphaChannel(c);
    }
}

bool BmpReader::DecodeRows(std::size_t start)
{
    const int bits = m_header.bits;
    const std::size_t stride = ((std::size_t(m_width) * std::size_t(bits) + 31) / 32) * 4;
    const std::size_t used = (std::size_t(m_width) * std::size_t(bits) + 7) / 8;
    // The last row may lack its padding; nothing else may be missing.
    const std::size_t available = m_size - start;
    if (available < used || (available - used) / stride < std::size_t(m_height - 1))
        return Fail(Reason::BmpPixelDataEndsEarly);

    if (m_header.compression == kBiRgb && bits == 16) {
        m_header.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (m_header.compression == kBiRgb && bits >= 24) {
        m_header.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    }
    const bool alpha = m_image.HasAlphaChannel();
    const std::uint8_t lastMask =
        bits == 1 && m_width % 8 ? std::uint8_t(0xFF << (8 - m_width % 8)) : std::uint8_t(0xFF);

    for (int row = 0; row < m_height; ++row) {
        const std::uint8_t* src = m_data + start + std::size_t(row) * stride;
        std::uint8_t* dst = ImageRow(row);
        switch (bits) {
        case 1:
            std::memcpy(dst, src, used);
            dst[used - 1] &= lastMask;
            break;
        case 4:
            for (int x = 0; x + 1 < m_width; x += 2, ++src) {
                *dst++ = std::uint8_t(*src >> 4);
                *dst++ = std::uint8_t(*src & 0x0F);
            }
            if (m_width & 1)
                *dst = std::uint8_t(*src >> 4);
            break;
        case 8:
            std::memcpy(dst, src, used);
            break;
        case 24:
            if (m_header.compression == kBiRgb) {
                std::memcpy(dst, src, used);
                break;
            }
            [[fallthrough]];
        default:
            if (bits == 32 && m_header.compression == kBiRgb) {
                for (int x = 0; x < m_width; ++x, src += 4, dst += 3) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                }
            } else {
                FieldRow(src, dst, alpha);
            }
            break;
        }
    }
    return true;
}

// Run-length coded 4- and 8-bit rows. The rows start as colour 0, which is what the pixels that
// the file skips (delta jumps, rows left at the end-of-bitmap code) keep; runs that go past the
// end of a row are cut there.
bool BmpReader::DecodeRle(std::size_t start)
{
    const bool four = m_header.compression == kBiRle4;
    const std::uint8_t* p = m_data + start;
    const std::uint8_t* end = m_data + m_size;
    std::int64_t x = 0, y = 0;
    const Reason cut = Reason::BmpPixelDataEndsEarly;
    auto put = [&](std::uint8_t index) {
        if (x < m_width)
            ImageRow(y)[x] = index;
        ++x;
    };

    while (y < m_height) {
        if (end - p < 2)
            return Fail(cut);
        const std::uint8_t count = p[0];
        const std::uint8_t value = p[1];
        p += 2;
        if (count > 0) {
            // Encoded: `count` pixels of one index, or of two alternating nibbles.
            for (int i = 0; i < count; ++i)
                put(four ? std::uint8_t(i & 1 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return true;
        case 2: // delta: move right and down, skipping pixels
            if (end - p < 2)
                return Fail(cut);
            x += p[0];
            y += p[1];
            p += 2;
            break;
        default: { // absolute: `value` literal pixels, padded to a 16-bit boundary
            const std::size_t bytes = four ? (std::size_t(value) + 1) / 2 : value;
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (std::size_t(end - p) < bytes)
                return Fail(cut);
            for (int i = 0; i < value; ++i)
                put(four ? std::uint8_t(i & 1 ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
            p += std::min<std::size_t>(padded, std::size_t(end - p));
            break;
        }
        }
    }
    return true;
}

} // namespace

bool LooksLikeBmp(const std::uint8_t* data, std::size_t size)
{
    return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

bool DecodeBmp(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason)
{
    image.Destroy();
    BmpReader reader(data, size, size, image, reason);
    if (reader.Decode())
        return true;
    image.Destroy();
    return false;
}

std::optional<bool> ReadPlainBmp(QIODevice& file, std::uint64_t fileSize, Image& image,
                                 std::string& reason)
{
    // Headers and the largest colour table fit well inside this.
    constexpr qint64 kHead = 4096;
    std::array<std::uint8_t, kHead> head{};
    const qint64 headSize =
        file.read(reinterpret_cast<char*>(head.data()), std::min<qint64>(kHead, qint64(fileSize)));
    if (headSize <= 0 || !LooksLikeBmp(head.data(), std::size_t(headSize)))
        return std::nullopt;

    image.Destroy();
    std::string why;
    BmpReader reader(head.data(), std::size_t(headSize), fileSize, image, why);
    std::uint64_t stride = 0;
    if (!reader.ReadLayout() || !reader.RowsAsStored(stride))
        return std::nullopt;
    if (!reader.CreateImage()) {
        reason = why;
        return false;
    }

    const int height = reader.Height();
    const auto rowBytes = std::uint64_t(std::abs(image.GetPitch()));
    bool read = file.seek(qint64(reader.PixelStart()));
    if (read && !reader.TopDown() && stride == rowBytes) {
        // Bottom-up, as our bitmap: the rows are one block, lowest row first.
        std::uint8_t* lowest = image.GetBits() + std::ptrdiff_t(height - 1) * image.GetPitch();
        const auto bytes = qint64(stride * std::uint64_t(height));
        read = file.read(reinterpret_cast<char*>(lowest), bytes) == bytes;
    } else {
        for (int row = 0; row < height && read; ++row) {
            const int y = reader.TopDown() ? row : height - 1 - row;
            read = file.read(reinterpret_cast<char*>(image.GetBits() +
                                                     std::ptrdiff_t(y) * image.GetPitch()),
                             qint64(stride)) == qint64(stride);
        }
    }
    if (!read) {
        image.Destroy();
        reason = Reasons::English(Reason::CannotReadFile);
        return false;
    }

    // The file's row padding (and the unused bits of a last 1-bit byte) may hold anything; ours
    // is clear.
    const int bits = image.GetBPP();
    const std::size_t used = (std::size_t(reader.Width()) * std::size_t(bits) + 7) / 8;
    const unsigned rest = unsigned(reader.Width() * bits) % 8;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        if (rest)
            row[used - 1] &= std::uint8_t(0xFF << (8 - rest));
        std::memset(row + used, 0, std::size_t(rowBytes) - used);
    }
    return true;
}
