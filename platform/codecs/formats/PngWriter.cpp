#include "PngWriter.h"

#include "IccProfile.h"
#include "Image.h"
#include "PackedPixels.h"
#include "PngStrips.h"
#include "Reasons.h"
#include "RowStreams.h"

#include <QIODevice>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// 96 dots an inch, as the files written before carried.
constexpr std::uint32_t kDotsPerMetre = 3780;

// Chosen by bench_batch_stages --tune on 24 MP photos (two real ones, one noisy synthetic).
// Colour and grey: each row's best filter, as Qt's writer chose them; level 4 keeps one real
// photo 0.3% smaller than Qt's writer made it, where level 3 is 3% larger, but the other real
// photo and a noisy one come out smaller and faster at level 3 (by 1% and 17%), where zlib's lazy
// match search finds little, so a strip from the middle of the picture decides.
// Line pictures: level 4 keeps a dense one's save well under 0.1 s, at 3% more than level 6.
constexpr int kColourLevel = 4;
constexpr int kColourFastLevel = 3;
constexpr int kColourFilters = kPngFilterAll;
constexpr int kMonoLevel = 4;
constexpr int kPaletteLevel = 4;

struct Rgb
{
    std::uint8_t r = 0, g = 0, b = 0;
};

Rgb Unpack555(const std::uint8_t* p)
{
    const int v = p[0] | (p[1] << 8);
    return {std::uint8_t(Widen5((v >> 10) & 31)), std::uint8_t(Widen5((v >> 5) & 31)),
            std::uint8_t(Widen5(v & 31))};
}

bool IsGrey(Rgb c)
{
    return c.r == c.g && c.g == c.b;
}

bool IsBlackOrWhite(Rgb c)
{
    return IsGrey(c) && (c.r == 0 || c.r == 255);
}

const std::uint8_t* RowOf(const Image& image, int y)
{
    return image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
}

std::array<Rgb, 256> TableOf(const Image& image)
{
    std::array<RgbQuad, 256> quads{};
    image.GetColorTable(0, image.GetMaxColorTableEntries(), quads.data());
    std::array<Rgb, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue};
    return table;
}

PngForm ChooseIndexedForm(const Image& image)
{
    const int bpp = image.GetBPP();
    const int width = image.GetWidth();
    const std::array<Rgb, 256> table = TableOf(image);
    const PngForm own = bpp == 1   ? PngForm::Palette1
                        : bpp == 4 ? PngForm::Palette4
                                   : PngForm::Palette8;
    // Only the entries in use count.
    std::array<bool, 256> used{};
    if (bpp == 1) {
        const int fullBytes = width / 8;
        const int rest = width % 8;
        std::uint8_t any = 0, all = 0xFF;
        for (int y = 0; y < image.GetHeight(); ++y) {
            const std::uint8_t* row = RowOf(image, y);
            for (int i = 0; i < fullBytes; ++i) {
                any |= row[i];
                all &= row[i];
            }
            if (rest) {
                const auto mask = std::uint8_t(0xFF << (8 - rest));
                any |= row[fullBytes] & mask;
                all &= row[fullBytes] | std::uint8_t(~mask);
            }
            if (any != 0 && all != 0xFF)
                break;
        }
        used[1] = any != 0;
        used[0] = all != 0xFF;
    } else {
        for (int y = 0; y < image.GetHeight(); ++y) {
            const std::uint8_t* row = RowOf(image, y);
            for (int x = 0; x < width; ++x)
                used[std::size_t(IndexAt(row, x, bpp))] = true;
        }
    }
    bool grey = true, blackWhite = true;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i])
            continue;
        grey = grey && IsGrey(table[i]);
        blackWhite = blackWhite && IsBlackOrWhite(table[i]);
    }
    if (blackWhite)
        return PngForm::Mono;
    // At fewer bits the picture's own table is smaller than a byte of grey a pixel.
    if (grey && bpp == 8)
        return PngForm::Grey;
    return own;
}

PngForm ChooseDirectForm(const Image& image)
{
    const int bpp = image.GetBPP();
    const int width = image.GetWidth();
    const bool alpha = image.HasAlphaChannel();
    const PngForm own = alpha ? PngForm::Rgba : PngForm::Rgb;
    bool blackWhite = true;
    bool clearLines = alpha && bpp == 32; // every pixel opaque black or transparent white
    bool anyClear = false;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* row = RowOf(image, y);
        // Whole rows at a time with no branch inside, so that the loops vectorise; a photo is
        // told apart within its first row.
        std::uint8_t notGrey = 0, notBlackWhite = 0, notOpaque = 0, notClearLine = 0;
        switch (bpp) {
        case 16:
            for (int x = 0; x < width; ++x) {
                const Rgb c = Unpack555(row + 2 * x);
                notGrey |= std::uint8_t((c.r ^ c.g) | (c.g ^ c.b));
                notBlackWhite |= std::uint8_t(c.b + 1) >> 1;
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = row + 3 * x;
                notGrey |= std::uint8_t((p[0] ^ p[1]) | (p[1] ^ p[2]));
                notBlackWhite |= std::uint8_t(p[0] + 1) >> 1;
            }
            break;
        default:
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = row + 4 * x;
                notGrey |= std::uint8_t((p[0] ^ p[1]) | (p[1] ^ p[2]));
                notBlackWhite |= std::uint8_t(p[0] + 1) >> 1;
                notOpaque |= std::uint8_t(~p[3]);
                // Black with alpha 255, white with alpha 0.
                notClearLine |= std::uint8_t(p[0] ^ std::uint8_t(~p[3]));
            }
            if (!alpha)
                notOpaque = 0;
            break;
        }
        clearLines = clearLines && !notGrey && !notBlackWhite && !notClearLine;
        anyClear = anyClear || notOpaque;
        if (notGrey || (notOpaque && !clearLines))
            return own;
        blackWhite = blackWhite && !notBlackWhite;
    }
    if (anyClear)
        return PngForm::MonoClear;
    return blackWhite ? PngForm::Mono : PngForm::Grey;
}

// The file's colour types.
constexpr int kGreyType = 0;
constexpr int kRgbType = 2;
constexpr int kIndexedType = 3;
constexpr int kRgbaType = 6;

struct Layout
{
    int bitDepth;
    int colourType;
    int channels; // bytes a pixel at 8 bits, 0 below
};

Layout LayoutOf(PngForm form)
{
    switch (form) {
    case PngForm::Mono:
        return {1, kGreyType, 0};
    case PngForm::Grey:
        return {8, kGreyType, 1};
    case PngForm::Palette1:
        return {1, kIndexedType, 0};
    case PngForm::Palette4:
        return {4, kIndexedType, 0};
    case PngForm::Palette8:
        return {8, kIndexedType, 1};
    case PngForm::Rgb:
        return {8, kRgbType, 3};
    case PngForm::MonoClear:
        return {1, kIndexedType, 0};
    case PngForm::Rgba:
        break;
    }
    return {8, kRgbaType, 4};
}

// Turns rows of the picture into rows of the file.
class RowMaker
{
public:
    RowMaker(const Image& image, PngForm form) : m_image(image), m_form(form)
    {
        m_width = image.GetWidth();
        m_bpp = image.GetBPP();
        if (m_bpp <= 8) {
            m_table = TableOf(image);
            for (std::size_t i = 0; i < m_table.size(); ++i) {
                m_grey[i] = m_table[i].g;
                m_bit[i] = m_table[i].g >> 7;
            }
        }
        const Layout layout = LayoutOf(form);
        m_rowBytes = (std::size_t(m_width) * std::size_t(layout.bitDepth) *
                          std::size_t(layout.channels ? layout.channels : 1) +
                      7) /
                     8;
    }

    std::size_t rowBytes() const { return m_rowBytes; }

    // Row y of the file into `dst`; safe on several threads at once.
    void make(int y, std::uint8_t* dst) const
    {
        const std::uint8_t* src = RowOf(m_image, y);
        switch (m_form) {
        case PngForm::Mono:
        case PngForm::MonoClear: // palette index 1 is white
            Mono(src, dst);
            break;
        case PngForm::Grey:
            Grey(src, dst);
            break;
        case PngForm::Palette1:
        case PngForm::Palette4:
        case PngForm::Palette8:
            // The bitmap's rows already have the file's layout, leftmost pixel in the high bits.
            std::copy_n(src, m_rowBytes, dst);
            break;
        case PngForm::Rgb:
            Colour(src, dst);
            break;
        case PngForm::Rgba:
            for (int x = 0; x < m_width; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
            }
            break;
        }
    }

private:
    // One bit a pixel, set for white; only called on black and white pictures, where any channel
    // tells them apart.
    void Mono(const std::uint8_t* src, std::uint8_t* dst) const
    {
        switch (m_bpp) {
        case 16:
            PackBits(dst, [src](int x) { return unsigned(src[2 * x] & 1); });
            break;
        case 24:
            PackBits(dst, [src](int x) { return unsigned(src[3 * x] >> 7); });
            break;
        case 32:
            PackBits(dst, [src](int x) { return unsigned(src[4 * x] >> 7); });
            break;
        default:
            PackBits(dst, [this, src](int x) {
                return unsigned(m_bit[std::size_t(IndexAt(src, x, m_bpp))]);
            });
            break;
        }
    }

    // Eight pixels a byte, the leftmost in the high bit.
    template <typename BitOf> void PackBits(std::uint8_t* dst, BitOf bitOf) const
    {
        int x = 0;
        for (; x + 8 <= m_width; x += 8) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k)
                byte = (byte << 1) | bitOf(x + k);
            *dst++ = std::uint8_t(byte);
        }
        if (x < m_width) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k)
                byte = (byte << 1) | (x + k < m_width ? bitOf(x + k) : 0u);
            *dst = std::uint8_t(byte);
        }
    }

    void Grey(const std::uint8_t* src, std::uint8_t* dst) const
    {
        switch (m_bpp) {
        case 16:
            for (int x = 0; x < m_width; ++x)
                dst[x] = Unpack555(src + 2 * x).b;
            break;
        case 24:
            for (int x = 0; x < m_width; ++x)
                dst[x] = src[3 * x];
            break;
        case 32:
            for (int x = 0; x < m_width; ++x)
                dst[x] = src[4 * x];
            break;
        default:
            for (int x = 0; x < m_width; ++x)
                dst[x] = m_grey[std::size_t(IndexAt(src, x, m_bpp))];
            break;
        }
    }

    void Colour(const std::uint8_t* src, std::uint8_t* dst) const
    {
        switch (m_bpp) {
        case 16:
            for (int x = 0; x < m_width; ++x, dst += 3) {
                const Rgb c = Unpack555(src + 2 * x);
                dst[0] = c.r;
                dst[1] = c.g;
                dst[2] = c.b;
            }
            break;
        case 24:
            for (int x = 0; x < m_width; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            break;
        case 32:
            for (int x = 0; x < m_width; ++x, src += 4, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            break;
        default: {
            for (int x = 0; x < m_width; ++x, dst += 3) {
                const Rgb c = m_table[std::size_t(IndexAt(src, x, m_bpp))];
                dst[0] = c.r;
                dst[1] = c.g;
                dst[2] = c.b;
            }
            break;
        }
        }
    }

    const Image& m_image;
    PngForm m_form;
    int m_width = 0;
    int m_bpp = 0;
    std::array<std::uint8_t, 256> m_grey{};
    std::array<std::uint8_t, 256> m_bit{};
    std::array<Rgb, 256> m_table{};
    std::size_t m_rowBytes = 0;
};

// Writes the file's chunks: length, type, data and the CRC of type and data.
class ChunkWriter
{
public:
    explicit ChunkWriter(QIODevice& device) : m_device(device) {}

    bool signature()
    {
        static const std::uint8_t bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        return put(bytes, sizeof bytes);
    }

    bool chunk(const char* type, const std::uint8_t* data, std::size_t size)
    {
        std::uint8_t head[8];
        Store32(head, std::uint32_t(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32_z(0, head + 4, 4);
        if (size > 0) // zlib takes no data for a request of the initial value
            crc = crc32_z(crc, data, size);
        std::uint8_t tail[4];
        Store32(tail, std::uint32_t(crc));
        return put(head, sizeof head) && (size == 0 || put(data, size)) && put(tail, sizeof tail);
    }

    bool chunk(const char* type, const std::vector<std::uint8_t>& data)
    {
        return chunk(type, data.data(), data.size());
    }

    static void Store32(std::uint8_t* p, std::uint32_t v)
    {
        p[0] = std::uint8_t(v >> 24);
        p[1] = std::uint8_t(v >> 16);
        p[2] = std::uint8_t(v >> 8);
        p[3] = std::uint8_t(v);
    }

    static void Append32(std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        std::uint8_t bytes[4];
        Store32(bytes, v);
        out.insert(out.end(), bytes, bytes + 4);
    }

private:
    bool put(const std::uint8_t* data, std::size_t size)
    {
        return m_device.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
    }

    QIODevice& m_device;
};

// A chunk's data may hold at most 2^31 - 1 bytes.
constexpr std::size_t kMaxChunk = 0x7FFFFFFF;

bool FormFits(const Image& image, PngForm form)
{
    switch (form) {
    case PngForm::Palette1:
        return image.GetBPP() == 1;
    case PngForm::Palette4:
        return image.GetBPP() == 4;
    case PngForm::Palette8:
        return image.GetBPP() == 8;
    case PngForm::Rgba:
    case PngForm::MonoClear:
        return image.GetBPP() == 32;
    default:
        return true;
    }
}

// The iCCP chunk's data for the picture's colour profile: a name, the compression method and
// the profile deflated. Empty when there is none, when it describes colours of another kind
// than the form writes, and for a black-and-white picture, which needs none.
std::vector<std::uint8_t> ProfileChunk(const Image& image, PngForm form)
{
    const std::vector<std::uint8_t>& icc = image.IccProfile();
    if (icc.empty() || form == PngForm::Mono)
        return {};
    if (IccSpaceOf(icc) != (form == PngForm::Grey ? IccSpace::Grey : IccSpace::Rgb))
        return {};
    static const char kName[] = "ICC profile";
    std::vector<std::uint8_t> data(kName, kName + sizeof kName); // with its ending zero
    data.push_back(0);                                           // deflate
    uLongf packed = compressBound(uLong(icc.size()));
    const std::size_t head = data.size();
    data.resize(head + packed);
    if (compress2(data.data() + head, &packed, icc.data(), uLong(icc.size()), Z_BEST_COMPRESSION) !=
        Z_OK)
        return {};
    data.resize(head + packed);
    return data;
}

} // namespace

PngTuning DefaultPngTuning(PngForm form)
{
    switch (form) {
    case PngForm::Grey:
    case PngForm::Rgb:
    case PngForm::Rgba:
        return {kColourLevel, kColourFilters};
    case PngForm::Mono:
    case PngForm::MonoClear:
        // Below 8 bits and with a table, filtering does not pay, as the format's authors advise.
        return {kMonoLevel, 0};
    default:
        return {kPaletteLevel, 0};
    }
}

PngForm ChoosePngForm(const Image& image)
{
    // The scan would find the same, at the cost of reading the whole picture once more.
    if (image.IsKnownBlackAndWhite() && !image.IsNull())
        return PngForm::Mono;
    return image.GetBPP() <= 8 ? ChooseIndexedForm(image) : ChooseDirectForm(image);
}

bool WritePng(const Image& image, QIODevice& device, std::string& reason, const PngTuning& tuning)
{
    if (image.IsNull()) {
        reason = Reasons::English(Reason::NoPictureToSave);
        return false;
    }
    return WritePng(image, ChoosePngForm(image), device, reason, tuning);
}

namespace {

// The form and settings of one file, and its chunks up to the image data.
struct PngFile
{
    PngForm form = PngForm::Rgb;
    PngRowsLayout strips;
};

// Writes the signature and the chunks before the image data of a picture like `image`, `height`
// rows high, in the form; false with `reason` set.
bool WritePngHead(const Image& image, PngForm form, int height, const PngTuning& tuning,
                  ChunkWriter& out, PngFile& file, QIODevice& device, std::string& reason)
{
    if (!FormFits(image, form)) {
        reason = Reasons::English(Reason::FormDoesNotFitDepth);
        return false;
    }

    const Layout layout = LayoutOf(form);
    const PngTuning defaults = DefaultPngTuning(form);
    const int level = std::clamp(tuning.level >= 0 ? tuning.level : defaults.level, 0, 9);
    const int filters = (tuning.filters >= 0 ? tuning.filters : defaults.filters) & kPngFilterAll;
    const RowMaker rows(image, form);

    std::vector<std::uint8_t> header;
    ChunkWriter::Append32(header, std::uint32_t(image.GetWidth()));
    ChunkWriter::Append32(header, std::uint32_t(height));
    header.push_back(std::uint8_t(layout.bitDepth));
    header.push_back(std::uint8_t(layout.colourType));
    header.insert(header.end(), {0, 0, 0}); // deflate, adaptive filters, not interlaced
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> transparency;
    if (form == PngForm::MonoClear) {
        palette = {0, 0, 0, 255, 255, 255};
        transparency = {255, 0};
    } else if (layout.colourType == kIndexedType) {
        const std::array<Rgb, 256> table = TableOf(image);
        for (int i = 0; i < image.GetMaxColorTableEntries(); ++i)
            palette.insert(palette.end(), {table[std::size_t(i)].r, table[std::size_t(i)].g,
                                           table[std::size_t(i)].b});
    }
    std::vector<std::uint8_t> density;
    ChunkWriter::Append32(density, kDotsPerMetre);
    ChunkWriter::Append32(density, kDotsPerMetre);
    density.push_back(1); // per metre

    const std::vector<std::uint8_t> profile = ProfileChunk(image, form);

    bool wrote = out.signature() && out.chunk("IHDR", header) &&
                 (profile.empty() || out.chunk("iCCP", profile)) &&
                 (palette.empty() || out.chunk("PLTE", palette)) &&
                 (transparency.empty() || out.chunk("tRNS", transparency)) &&
                 out.chunk("pHYs", density);
    if (!wrote) {
        reason =
            Reasons::English(Reason::CannotWriteFileBecause, device.errorString().toStdString());
        return false;
    }
    file.form = form;
    file.strips.height = height;
    file.strips.rowBytes = rows.rowBytes();
    file.strips.pixelBytes = std::max(1, layout.channels);
    file.strips.level = level;
    // The settings a caller chose are kept as they are.
    const bool colour = form == PngForm::Grey || form == PngForm::Rgb || form == PngForm::Rgba;
    file.strips.otherLevel = colour && tuning.level < 0 ? kColourFastLevel : -1;
    file.strips.filters = filters;
    return true;
}

// A piece of the image data as IDAT chunks of the most a chunk may hold.
bool WriteImageData(ChunkWriter& out, const std::uint8_t* data, std::size_t size)
{
    for (std::size_t done = 0; done < size; done += kMaxChunk)
        if (!out.chunk("IDAT", data + done, std::min(kMaxChunk, size - done)))
            return false;
    return true;
}

bool EndPng(PngRowsResult result, ChunkWriter& out, QIODevice& device, std::string& reason)
{
    if (result == PngRowsResult::NoMemory) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    if (result != PngRowsResult::Done || !out.chunk("IEND", nullptr, 0)) {
        reason =
            Reasons::English(Reason::CannotWriteFileBecause, device.errorString().toStdString());
        return false;
    }
    return true;
}

// The rows of a streamed picture, deflated a batch of strips at a time.
class PngRows final : public RowWriter
{
public:
    explicit PngRows(QIODevice& device) : m_device(device), m_out(device) {}

    bool open(const Image& like, int height, std::string& reason)
    {
        if (!WritePngHead(like, PngForm::Mono, height, {}, m_out, m_file, m_device, reason))
            return false;
        m_stream = std::make_unique<PngRowStream>(
            m_file.strips, [this](const std::uint8_t* data, std::size_t size) {
                return WriteImageData(m_out, data, size);
            });
        return true;
    }

    bool write(const Image& band, int first, int count, std::string& reason) override
    {
        const RowMaker rows(band, m_file.form);
        m_rows.resize(std::size_t(count) * m_file.strips.rowBytes);
        for (int i = 0; i < count; ++i)
            rows.make(first + i, m_rows.data() + std::size_t(i) * m_file.strips.rowBytes);
        const PngRowsResult result = m_stream->push(m_rows.data(), m_file.strips.rowBytes, count);
        return result == PngRowsResult::Done || EndPng(result, m_out, m_device, reason);
    }

    bool finish(std::string& reason) override
    {
        return EndPng(m_stream->finish(), m_out, m_device, reason);
    }

private:
    QIODevice& m_device;
    ChunkWriter m_out;
    PngFile m_file;
    std::unique_ptr<PngRowStream> m_stream;
    std::vector<std::uint8_t> m_rows;
};

} // namespace

bool WritePng(const Image& image, PngForm form, QIODevice& device, std::string& reason,
              const PngTuning& tuning)
{
    if (image.IsNull()) {
        reason = Reasons::English(Reason::NoPictureToSave);
        return false;
    }
    ChunkWriter out(device);
    PngFile file;
    if (!WritePngHead(image, form, image.GetHeight(), tuning, out, file, device, reason))
        return false;
    const RowMaker rows(image, file.form);
    const PngRowsResult result = DeflatePngRows(
        file.strips, [&rows](int y, std::uint8_t* row) { rows.make(y, row); },
        [&out](const std::uint8_t* data, std::size_t size) {
            return WriteImageData(out, data, size);
        });
    return EndPng(result, out, device, reason);
}

std::unique_ptr<RowWriter> OpenPngRows(const Image& like, int height, QIODevice& device,
                                       std::string& reason)
{
    // Only a picture known to be black and white has its form before its last row.
    if (!like.IsKnownBlackAndWhite())
        return nullptr;
    auto rows = std::make_unique<PngRows>(device);
    if (!rows->open(like, height, reason))
        return nullptr;
    return rows;
}
