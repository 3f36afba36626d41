#include "BmpReader.h"

#include "FormatGuards.h"
#include "Image.h"
#include "LoadSource.h"
#include "Reasons.h"
#include "RowStreams.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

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
    // What the picture made for the layout holds.
    RowForm Form() const;

    bool Uncompressed() const
    {
        return m_header.compression == kBiRgb || m_header.compression == kBiBitfields;
    }
    // Whether every row of an uncompressed bitmap is in the file (the last may lack its padding);
    // if so, the masks of its depth are set for DecodeRow.
    bool RowsPresent();
    // A row's length in the file and the bytes of it that hold pixels.
    std::uint64_t Stride() const
    {
        return ((std::uint64_t(m_width) * std::uint64_t(m_header.bits) + 31) / 32) * 4;
    }
    std::uint64_t UsedBytes() const
    {
        return (std::uint64_t(m_width) * std::uint64_t(m_header.bits) + 7) / 8;
    }
    // Whether a row in the file is the picture's row as it is, but for the padding.
    bool RowAsStored() const
    {
        const int bits = m_header.bits;
        return m_header.compression == kBiRgb && (bits == 1 || bits == 8 || bits == 24);
    }
    // An uncompressed row of the file as the picture's row, its padding cleared.
    void DecodeRow(const std::uint8_t* src, std::uint8_t* dst) const;
    // The picture's row padding (and a 1-bit row's bits past its width) clear, whatever the
    // file's held.
    void ClearPadding(std::uint8_t* row) const;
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

bool BmpReader::RowsPresent()
{
    const std::uint64_t stride = Stride(), used = UsedBytes();
    const std::uint64_t available = m_fileSize - m_start;
    if (available < used || (available - used) / stride < std::uint64_t(m_height - 1))
        return Fail(Reason::BmpPixelDataEndsEarly);
    if (m_header.compression == kBiRgb && m_header.bits == 16) {
        m_header.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (m_header.compression == kBiRgb && m_header.bits >= 24) {
        m_header.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    }
    return true;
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

RowForm BmpReader::Form() const
{
    RowForm form;
    form.width = m_width;
    form.height = m_height;
    form.alpha = m_header.compression == kBiBitfields && m_header.masks[3] != 0;
    form.bitsPerPixel = m_header.bits;
    if (form.bitsPerPixel == 4)
        form.bitsPerPixel = 8;
    else if (form.bitsPerPixel > 8)
        form.bitsPerPixel = form.alpha ? 32 : 24;
    if (m_colours > 0) {
        form.colorCount = std::min(m_colours, 1 << form.bitsPerPixel);
        std::copy_n(m_table.begin(), form.colorCount, form.colorTable.begin());
    }
    return form;
}

bool BmpReader::CreateImage()
{
    if (!MakeBand(Form(), m_height, m_image))
        return Fail(Reason::NotEnoughMemory);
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
    if (!RowsPresent())
        return false;
    const auto stride = std::size_t(Stride());
    for (int row = 0; row < m_height; ++row)
        DecodeRow(m_data + start + std::size_t(row) * stride, ImageRow(row));
    return true;
}

void BmpReader::DecodeRow(const std::uint8_t* src, std::uint8_t* dst) const
{
    const int bits = m_header.bits;
    const auto used = std::size_t(UsedBytes());
    const bool alpha = m_header.compression == kBiBitfields && m_header.masks[3] != 0;
    std::uint8_t* const row = dst;
    switch (bits) {
    case 1:
        std::memcpy(dst, src, used);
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
    ClearPadding(row);
}

void BmpReader::ClearPadding(std::uint8_t* row) const
{
    const int bits = m_header.bits;
    const bool alpha = m_header.compression == kBiBitfields && m_header.masks[3] != 0;
    const int depth = bits == 4 ? 8 : bits > 8 ? (alpha ? 32 : 24) : bits;
    const std::size_t filled = (std::size_t(m_width) * std::size_t(depth) + 7) / 8;
    const std::size_t padded = ((std::size_t(m_width) * std::size_t(depth) + 31) / 32) * 4;
    if (bits == 1 && m_width % 8)
        row[filled - 1] &= std::uint8_t(0xFF << (8 - m_width % 8));
    std::memset(row + filled, 0, padded - filled);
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

namespace {

// The rows of an uncompressed bitmap, each read from its place in the file: a bottom-up file's
// band comes as one block from the end backwards.
class BmpRows final : public RowReader
{
public:
    explicit BmpRows(LoadSource& source)
        : m_source(source),
          m_reader(source.Head().data(), source.Head().size(), source.Size(), m_unused, m_reason)
    {
    }

    // False with `reason` empty for a bitmap that is not uncompressed.
    bool open(std::string& reason)
    {
        if (!m_reader.ReadLayout() || !m_reader.Uncompressed() || !m_reader.RowsPresent()) {
            reason = m_reason;
            return false;
        }
        m_form = m_reader.Form();
        m_stride = m_reader.Stride();
        m_asStored = m_reader.RowAsStored();
        if (!m_asStored)
            m_row.resize(std::size_t(m_stride));
        return true;
    }

    bool read(std::uint8_t* rows, std::ptrdiff_t pitch, int count, std::string& reason) override
    {
        if (count > m_form.height - m_next) {
            reason = Reasons::English(Reason::BmpPixelDataEndsEarly);
            return false;
        }
        const auto used = std::size_t(m_reader.UsedBytes());
        // The file's rows of the band, first to last in the file, and where the first goes.
        const std::int64_t first =
            m_reader.TopDown() ? m_next : std::int64_t(m_form.height) - m_next - count;
        const bool together =
            m_asStored && (m_reader.TopDown() ? pitch : -pitch) == std::ptrdiff_t(m_stride);
        if (together) {
            std::uint8_t* lowest =
                m_reader.TopDown() ? rows : rows + std::ptrdiff_t(count - 1) * pitch;
            if (!m_source.ReadAt(m_reader.PixelStart() + std::uint64_t(first) * m_stride, lowest,
                                 std::size_t(m_stride) * std::size_t(count - 1) + used))
                return cannotRead(reason);
        }
        for (int i = 0; i < count; ++i) {
            std::uint8_t* row = rows + std::ptrdiff_t(i) * pitch;
            const int y = m_next + i;
            const std::int64_t fileRow = m_reader.TopDown() ? y : m_form.height - 1 - y;
            const std::uint64_t at = m_reader.PixelStart() + std::uint64_t(fileRow) * m_stride;
            if (together) {
                m_reader.ClearPadding(row);
                continue;
            }
            std::uint8_t* into = m_asStored ? row : m_row.data();
            if (!m_source.ReadAt(at, into, used))
                return cannotRead(reason);
            m_reader.DecodeRow(into, row);
        }
        m_next += count;
        return true;
    }

    bool finish(std::string& reason) override
    {
        if (m_next < m_form.height) {
            reason = Reasons::English(Reason::BmpPixelDataEndsEarly);
            return false;
        }
        return true;
    }

private:
    static bool cannotRead(std::string& reason)
    {
        reason = Reasons::English(Reason::CannotReadFile);
        return false;
    }

    LoadSource& m_source;
    Image m_unused; // the reader's own picture, never made
    std::string m_reason;
    BmpReader m_reader;
    std::uint64_t m_stride = 0;
    bool m_asStored = false;
    std::vector<std::uint8_t> m_row;
    int m_next = 0;
};

} // namespace

std::unique_ptr<RowReader> OpenBmpRows(LoadSource& source, std::string& reason)
{
    auto rows = std::make_unique<BmpRows>(source);
    if (!rows->open(reason))
        return nullptr;
    return rows;
}
