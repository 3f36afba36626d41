#include "PngReader.h"

#include "IccProfile.h"
#include "Image.h"
#include "LibraryText.h"
#include "LoadSource.h"
#include "PictureBuffer.h"
#include "Reasons.h"
#include "RowStreams.h"

#include <QIODevice>

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// libspng keeps the chunks it does not decode up to this many bytes in all; a file needing more
// (a colour profile, EXIF) is damaged or hostile.
constexpr std::size_t kChunkCacheBytes = std::size_t(64) << 20;

bool IsTextChunk(const std::uint8_t* type)
{
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
           std::memcmp(type, "iTXt", 4) == 0;
}

std::uint32_t Big32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

// The file's bytes as libspng reads them, chunk by chunk: each chunk's header faces the guards
// (FormatGuards::CheckPngChunk) as it passes, and text chunks are skipped unread, for nothing
// here uses them and compressed text can inflate to far more than the picture.
class ChunkStream
{
public:
    ChunkStream(QIODevice& device, std::uint64_t size) : m_device(device), m_size(size) {}

    static int Read(spng_ctx*, void* user, void* out, std::size_t length)
    {
        return static_cast<ChunkStream*>(user)->read(static_cast<std::uint8_t*>(out), length);
    }

    // Walks the chunks libspng left unread, to the end chunk or the end of the file, under the
    // same guards; false when one of them refuses.
    bool checkRest()
    {
        if (m_refusal)
            return false;
        // The rest of the last chunk read, for its CRC.
        std::array<std::uint8_t, 4096> rest{};
        while (m_left > 0) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(m_left, rest.size()));
            if (!take(rest.data(), n))
                return true; // cut off after its data
            consume(rest.data(), n);
        }
        if (m_refusal)
            return false;
        std::array<std::uint8_t, 8> header{};
        while (m_size - m_position >= 8 && !m_ended) {
            if (!m_device.seek(qint64(m_position)) ||
                m_device.read(reinterpret_cast<char*>(header.data()), 8) != 8)
                return true; // what could be decoded was; the rest is no picture
            if (!enter(header.data()))
                return false;
            m_position += m_left;
            m_left = 0;
        }
        return true;
    }

    const std::optional<std::string>& refusal() const { return m_refusal; }

private:
    int read(std::uint8_t* out, std::size_t length)
    {
        while (length > 0) {
            if (m_position < 8) { // the signature
                const std::size_t n = std::min<std::size_t>(length, 8 - m_position);
                if (!take(out, n))
                    return SPNG_IO_EOF;
                out += n;
                length -= n;
                continue;
            }
            if (m_left == 0 && m_pendingHeader == 0) {
                if (!nextChunk())
                    return m_refusal ? SPNG_IO_ERROR : SPNG_IO_EOF;
                continue;
            }
            if (m_pendingHeader > 0) {
                // The header of a chunk that passes, handed on.
                const std::size_t n = std::min<std::size_t>(length, m_pendingHeader);
                std::memcpy(out, m_header.data() + (8 - m_pendingHeader), n);
                m_pendingHeader -= n;
                out += n;
                length -= n;
                continue;
            }
            const std::size_t n = std::size_t(std::min<std::uint64_t>(length, m_left));
            if (!take(out, n))
                return SPNG_IO_EOF;
            consume(out, n);
            if (m_refusal)
                return SPNG_IO_ERROR;
            out += n;
            length -= n;
        }
        return 0;
    }

    // Reads the next chunk's header, skipping text chunks; false at the end or on a refusal.
    bool nextChunk()
    {
        for (;;) {
            if (!m_device.seek(qint64(m_position)) ||
                m_device.read(reinterpret_cast<char*>(m_header.data()), 8) != 8)
                return false;
            if (!enter(m_header.data()))
                return false;
            if (!IsTextChunk(m_header.data() + 4)) {
                m_pendingHeader = 8;
                return true;
            }
            m_position += m_left;
            m_left = 0;
        }
    }

    // A chunk's header read at m_position: checked, and its length with the CRC left to read.
    bool enter(const std::uint8_t* header)
    {
        m_refusal = FormatGuards::CheckPngChunk(header, m_first, m_size - m_position - 8, m_size);
        if (m_refusal)
            return false;
        m_first = false;
        m_ended = std::memcmp(header + 4, "IEND", 4) == 0;
        m_position += 8;
        m_left = std::uint64_t(Big32(header)) + 4;
        m_critical = (header[4] & 0x20) == 0;
        m_crc = crc32_z(0, header + 4, 4);
        return true;
    }

    // Bytes of the current chunk taken from the file: its data into the CRC, then the CRC, which
    // a critical chunk must match (libspng may have decoded the last rows before it gets there).
    void consume(const std::uint8_t* bytes, std::size_t n)
    {
        while (n > 0) {
            if (m_left > 4) {
                const std::size_t data = std::size_t(std::min<std::uint64_t>(n, m_left - 4));
                m_crc = crc32_z(m_crc, bytes, data);
                bytes += data;
                n -= data;
                m_left -= data;
                continue;
            }
            m_stored = (m_stored << 8) | *bytes++;
            --n;
            --m_left;
            if (m_left == 0 && m_critical && m_stored != m_crc)
                m_refusal = Reasons::English(Reason::NotAPictureOrDamaged);
        }
    }

    bool take(std::uint8_t* out, std::size_t n)
    {
        if (!m_device.seek(qint64(m_position)) ||
            m_device.read(reinterpret_cast<char*>(out), qint64(n)) != qint64(n))
            return false;
        m_position += n;
        return true;
    }

    QIODevice& m_device;
    std::uint64_t m_size;
    std::uint64_t m_position = 0; // in the file
    std::uint64_t m_left = 0;     // of the current chunk's data and CRC
    std::array<std::uint8_t, 8> m_header{};
    std::size_t m_pendingHeader = 0;
    bool m_first = true;
    bool m_ended = false;
    bool m_critical = false;
    uLong m_crc = 0;
    std::uint32_t m_stored = 0;
    std::optional<std::string> m_refusal;
};

struct ContextDeleter
{
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// What the picture becomes, as Qt's reader made it: its depth, table and how a pixel reads.
struct Layout
{
    int bpp = 24;
    bool alpha = false;
    bool invertBits = false;          // 1-bit grey: stored inverted, white first in the table
    std::array<RgbQuad, 256> table{}; // for 1 and 8 bits
    std::array<std::uint8_t, 256> tableAlpha{};
};

RgbQuad Quad(unsigned r, unsigned g, unsigned b)
{
    return RgbQuad{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0};
}

// The sample at x of a row of `bits`-bit samples, packed from the high bit.
unsigned Packed(const std::uint8_t* row, std::size_t x, int bits)
{
    const std::size_t bit = x * std::size_t(bits);
    return (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
}

class PngDecode
{
public:
    PngDecode(spng_ctx* context, const spng_ihdr& header) : m_context(context), m_header(header) {}

    // Chooses the layout from the header, palette and transparency.
    void plan()
    {
        m_hasPalette = spng_get_plte(m_context, &m_palette) == 0;
        m_hasTrns = spng_get_trns(m_context, &m_trns) == 0;
        const int bits = m_header.bit_depth;
        Layout& l = m_layout;
        l.tableAlpha.fill(255);
        switch (m_header.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            if (bits == 1) {
                l.bpp = 1;
                l.invertBits = true;
                l.table[0] = Quad(255, 255, 255);
                l.table[1] = Quad(0, 0, 0);
                if (m_hasTrns && m_trns.gray <= 1) {
                    // White is entry 0, black entry 1.
                    const int entry = m_trns.gray == 0 ? 1 : 0;
                    l.tableAlpha[std::size_t(entry)] = 0;
                    l.alpha = true;
                }
            } else if (bits == 16) {
                l.bpp = m_hasTrns ? 32 : 8;
                l.alpha = m_hasTrns;
                greyTable();
            } else if (bits == 8 && !m_hasTrns) {
                l.bpp = 8;
                greyTable();
            } else {
                // Grey levels spread over the table, the transparent one as transparent black.
                const int count = 1 << bits;
                l.bpp = 8;
                for (int i = 0; i < count; ++i) {
                    const auto c = unsigned(i * 255 / (count - 1));
                    l.table[std::size_t(i)] = Quad(c, c, c);
                }
                if (m_hasTrns && m_trns.gray < count) {
                    l.table[m_trns.gray] = Quad(0, 0, 0);
                    l.tableAlpha[m_trns.gray] = 0;
                    l.alpha = true;
                }
            }
            break;
        case SPNG_COLOR_TYPE_INDEXED: {
            l.bpp = bits == 1 ? 1 : 8;
            // An index past the palette reads as entry 0, as Qt's reader had it, at 2 bits on.
            if (bits > 1)
                m_indices = m_hasPalette ? m_palette.n_entries : 0;
            const std::size_t entries = bits == 1 ? 2 : 256;
            // A 1-bit picture's table starts as Qt's black and white, the palette over them.
            if (bits == 1) {
                l.table[1] = Quad(255, 255, 255);
                l.tableAlpha[0] = l.tableAlpha[1] = 255;
            }
            // Entries past the palette are transparent black, but make no alpha of their own.
            for (std::size_t i = 0; i < entries; ++i) {
                if (bits != 1)
                    l.tableAlpha[i] = 0;
                if (m_hasPalette && i < m_palette.n_entries) {
                    const spng_plte_entry& e = m_palette.entries[i];
                    l.table[i] = Quad(e.red, e.green, e.blue);
                    l.tableAlpha[i] = 255;
                    if (m_hasTrns && i < m_trns.n_type3_entries) {
                        l.tableAlpha[i] = m_trns.type3_alpha[i];
                        l.alpha = l.alpha || m_trns.type3_alpha[i] != 255;
                    }
                }
            }
            break;
        }
        case SPNG_COLOR_TYPE_TRUECOLOR:
            l.bpp = m_hasTrns ? 32 : 24;
            l.alpha = m_hasTrns;
            break;
        default: // grey or colour with alpha
            l.bpp = 32;
            l.alpha = true;
            break;
        }
        if (l.alpha)
            l.bpp = 32;
    }

    const Layout& layout() const { return m_layout; }

    // Row y of the file's own samples (host order at 16 bits) as the Image's row.
    void convert(const std::uint8_t* in, std::uint8_t* out) const
    {
        const std::size_t width = m_header.width;
        const int bits = m_header.bit_depth;
        const Layout& l = m_layout;
        const auto* in16 = reinterpret_cast<const std::uint16_t*>(in);
        auto reduce = [](unsigned v) { return std::uint8_t(ReducePngSample(v)); };

        if (l.bpp == 1) {
            const std::size_t bytes = (width + 7) / 8;
            for (std::size_t i = 0; i < bytes; ++i)
                out[i] = l.invertBits ? std::uint8_t(~in[i]) : in[i];
            if (width % 8 != 0)
                out[bytes - 1] &= std::uint8_t(0xFF << (8 - width % 8));
            return;
        }
        if (l.bpp == 8) {
            if (bits == 16) {
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = reduce(in16[x]);
            } else if (bits == 8 && m_indices == 256) {
                std::memcpy(out, in, width);
            } else {
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = std::uint8_t(index(in, x));
            }
            return;
        }
        if (l.bpp == 24) { // colour without transparency
            for (std::size_t x = 0; x < width; ++x, out += 3) {
                if (bits == 16) {
                    out[0] = reduce(in16[x * 3 + 2]);
                    out[1] = reduce(in16[x * 3 + 1]);
                    out[2] = reduce(in16[x * 3]);
                } else {
                    out[0] = in[x * 3 + 2];
                    out[1] = in[x * 3 + 1];
                    out[2] = in[x * 3];
                }
            }
            return;
        }
        for (std::size_t x = 0; x < width; ++x, out += 4)
            pixel32(in, in16, x, out);
    }

private:
    // The table entry of the pixel at x, at 8 bits or fewer.
    unsigned index(const std::uint8_t* in, std::size_t x) const
    {
        const unsigned value = m_header.bit_depth == 8 ? in[x] : Packed(in, x, m_header.bit_depth);
        return value < m_indices ? value : 0;
    }

    void greyTable()
    {
        for (int i = 0; i < 256; ++i)
            m_layout.table[std::size_t(i)] = Quad(unsigned(i), unsigned(i), unsigned(i));
    }

    void pixel32(const std::uint8_t* in, const std::uint16_t* in16, std::size_t x,
                 std::uint8_t* out) const
    {
        const int bits = m_header.bit_depth;
        const Layout& l = m_layout;
        auto reduce = [](unsigned v) { return std::uint8_t(ReducePngSample(v)); };
        unsigned r = 0, g = 0, b = 0, a = 255;
        switch (m_header.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
        case SPNG_COLOR_TYPE_INDEXED:
            if (bits == 16) {
                const unsigned v = in16[x];
                r = g = b = reduce(v);
                a = v == m_trns.gray ? 0 : 255;
            } else {
                unsigned entry = index(in, x);
                if (l.invertBits)
                    entry = 1 - entry;
                const RgbQuad& q = l.table[entry];
                r = q.rgbRed;
                g = q.rgbGreen;
                b = q.rgbBlue;
                a = l.tableAlpha[entry];
            }
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            if (bits == 16) {
                const unsigned sr = in16[x * 3], sg = in16[x * 3 + 1], sb = in16[x * 3 + 2];
                r = reduce(sr);
                g = reduce(sg);
                b = reduce(sb);
                a = sr == m_trns.red && sg == m_trns.green && sb == m_trns.blue ? 0 : 255;
            } else {
                r = in[x * 3];
                g = in[x * 3 + 1];
                b = in[x * 3 + 2];
                a = r == m_trns.red && g == m_trns.green && b == m_trns.blue ? 0 : 255;
            }
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            if (bits == 16) {
                r = g = b = reduce(in16[x * 2]);
                a = reduce(in16[x * 2 + 1]);
            } else {
                r = g = b = in[x * 2];
                a = in[x * 2 + 1];
            }
            break;
        default: // colour with alpha
            if (bits == 16) {
                r = reduce(in16[x * 4]);
                g = reduce(in16[x * 4 + 1]);
                b = reduce(in16[x * 4 + 2]);
                a = reduce(in16[x * 4 + 3]);
            } else {
                r = in[x * 4];
                g = in[x * 4 + 1];
                b = in[x * 4 + 2];
                a = in[x * 4 + 3];
            }
            break;
        }
        out[0] = std::uint8_t(b);
        out[1] = std::uint8_t(g);
        out[2] = std::uint8_t(r);
        out[3] = std::uint8_t(a);
    }

    spng_ctx* m_context;
    spng_ihdr m_header;
    spng_plte m_palette{};
    spng_trns m_trns{};
    bool m_hasPalette = false;
    bool m_hasTrns = false;
    unsigned m_indices = 256; // table entries a pixel may name
    Layout m_layout;
};

std::string Damaged(int error)
{
    NoteLibraryText("libspng", spng_strerror(error));
    if (error == SPNG_IO_EOF)
        return Reasons::English(Reason::PngEndsEarly);
    return Reasons::English(Reason::NotAPictureOrDamaged);
}

// The picture as 24 or 32 bits turned upright, when the orientation turns it at all.
bool Orient(Image& image, int orientation, PictureBuffer& buffer)
{
    if (orientation == 1)
        return true;
    buffer.Allocate(image.GetWidth(), image.GetHeight(), image.GetBPP() == 32);
    const int channels = buffer.channels();
    if (image.GetBPP() < 24) {
        // A table or grey picture turned becomes a colour one, as a decoder that turns it would
        // hand it over.
        std::uint8_t* out = buffer.pixels.data();
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x, out += 3) {
                const COLORREF c = image.GetPixel(x, y);
                out[0] = GetRValue(c);
                out[1] = GetGValue(c);
                out[2] = GetBValue(c);
            }
        image.Destroy();
        return StoreUpright(buffer, orientation, image);
    }
    for (int y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        std::uint8_t* out = buffer.pixels.data() +
                            std::size_t(y) * std::size_t(buffer.width) * std::size_t(channels);
        for (int x = 0; x < buffer.width; ++x, row += channels, out += channels) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            if (channels == 4)
                out[3] = row[3];
        }
    }
    image.Destroy();
    return StoreUpright(buffer, orientation, image);
}

// One decode of the file, from its header to its end chunk: rows handed out in order as libspng
// decodes them, or, for an interlaced file, held until its last pass has filled them.
class PngRows final : public RowReader
{
public:
    explicit PngRows(LoadSource& source) : m_stream(source.Device(), source.Size()) {}

    int orientation() const { return m_orientation; }
    bool interlaced() const { return m_header.interlace_method != SPNG_INTERLACE_NONE; }

    bool open(const FormatGuards::DeclaredSize& admitted, std::string& reason)
    {
        m_context.reset(spng_ctx_new(0));
        spng_ctx* context = m_context.get();
        if (!context) {
            reason = Reasons::English(Reason::NotEnoughMemory);
            return false;
        }
        // As libpng by default: a damaged critical chunk is an error, a damaged ancillary one
        // dropped.
        spng_set_crc_action(context, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
        spng_set_chunk_limits(context, 0x7FFFFFFF, kChunkCacheBytes);
        spng_set_png_stream(context, ChunkStream::Read, &m_stream);

        if (const int error = spng_get_ihdr(context, &m_header))
            return fail(error, reason);
        if (std::int64_t(m_header.width) != admitted.width ||
            std::int64_t(m_header.height) != admitted.height)
            return fail(SPNG_EWIDTH, reason);

        // The orientation and the profile stand before the pixel data, where libspng offers
        // them.
        spng_exif exif{};
        if (spng_get_exif(context, &exif) == 0)
            m_orientation =
                ExifOrientation(reinterpret_cast<const std::uint8_t*>(exif.data), exif.length);
        spng_iccp iccp{};
        if (spng_get_iccp(context, &iccp) == 0 && iccp.profile)
            m_form.iccProfile = KeptIccProfile(reinterpret_cast<const std::uint8_t*>(iccp.profile),
                                               iccp.profile_len);

        if (const int error =
                spng_decode_image(context, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE))
            return fail(error, reason);
        m_decode.emplace(context, m_header);
        m_decode->plan();
        const Layout& layout = m_decode->layout();
        m_form.width = int(m_header.width);
        m_form.height = int(m_header.height);
        m_form.bitsPerPixel = layout.bpp;
        m_form.alpha = layout.alpha;
        if (layout.bpp <= 8) {
            m_form.colorCount = layout.bpp == 1 ? 2 : 256;
            std::copy_n(layout.table.begin(), m_form.colorCount, m_form.colorTable.begin());
        }

        std::size_t imageBytes = 0;
        if (const int error = spng_decoded_image_size(context, SPNG_FMT_PNG, &imageBytes))
            return fail(error, reason);
        m_rowBytes = imageBytes / m_header.height;
        // An interlaced picture's passes each fill part of every row: its rows are held whole
        // until the last pass; a plain one needs a single row at a time.
        m_rows.resize(interlaced() ? imageBytes : m_rowBytes);
        return true;
    }

    bool read(std::uint8_t* rows, std::ptrdiff_t pitch, int count, std::string& reason) override
    {
        if (interlaced() && m_next == 0 && !decodeRows())
            return fail(m_error, reason);
        for (int i = 0; i < count; ++i, ++m_next) {
            std::uint8_t* out = rows + std::ptrdiff_t(i) * pitch;
            if (m_next >= m_header.height)
                return fail(SPNG_EOI, reason);
            if (interlaced()) {
                m_decode->convert(m_rows.data() + m_next * m_rowBytes, out);
                continue;
            }
            if (m_error != 0 || !decodeRow())
                return fail(m_error, reason);
            m_decode->convert(m_rows.data(), out);
        }
        return true;
    }

    bool finish(std::string& reason) override
    {
        m_rows = {};
        if (m_next < m_header.height || m_error != SPNG_EOI)
            return fail(m_error, reason);
        if (!m_stream.checkRest())
            return fail(0, reason);
        return true;
    }

private:
    bool fail(int error, std::string& reason)
    {
        reason = m_stream.refusal() ? *m_stream.refusal() : Damaged(error);
        return false;
    }

    // The next row of the file's own samples into m_rows at its place; m_error is SPNG_EOI after
    // the last row.
    bool decodeRow()
    {
        spng_row_info info{};
        m_error = spng_get_row_info(m_context.get(), &info);
        if (m_error)
            return false;
        std::uint8_t* row = m_rows.data() + (interlaced() ? info.row_num * m_rowBytes : 0);
        m_error = spng_decode_row(m_context.get(), row, m_rowBytes);
        return m_error == 0 || m_error == SPNG_EOI;
    }

    bool decodeRows()
    {
        while (m_error == 0)
            if (!decodeRow())
                return false;
        return m_error == SPNG_EOI;
    }

    ChunkStream m_stream; // before the context, which reads from it to its end
    std::unique_ptr<spng_ctx, ContextDeleter> m_context;
    spng_ihdr m_header{};
    std::optional<PngDecode> m_decode;
    int m_orientation = 1;
    std::size_t m_rowBytes = 0;
    std::vector<std::uint8_t> m_rows;
    std::uint32_t m_next = 0; // the next row handed out
    int m_error = 0;          // libspng's last answer
};

} // namespace

bool ReadPng(LoadSource& source, const FormatGuards::DeclaredSize& admitted, Image& image,
             std::string& reason)
{
    image.Destroy();
    PngRows rows(source);
    if (!rows.open(admitted, reason) || !ReadAllRows(rows, image, reason))
        return false;

    PictureBuffer colour; // no pixels: those went straight into the Image
    colour.iccProfile = image.IccProfile();
    if (!Orient(image, rows.orientation(), colour)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    image.SetIccProfile(std::move(colour.iccProfile));
    return true;
}

std::unique_ptr<RowReader> OpenPngRowReader(LoadSource& source,
                                            const FormatGuards::DeclaredSize& admitted,
                                            std::string& reason)
{
    auto rows = std::make_unique<PngRows>(source);
    if (!rows->open(admitted, reason))
        return nullptr;
    // A turned picture's first row is not the file's; an interlaced one is held whole anyway.
    if (rows->orientation() != 1 || rows->interlaced())
        return nullptr;
    return rows;
}
