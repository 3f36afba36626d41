#include "TiffReader.h"

#include "FormatGuards.h"
#include "IccProfile.h"
#include "Image.h"
#include "LibraryText.h"
#include "LoadSource.h"
#include "PictureBuffer.h"
#include "Reasons.h"
#include "RowStreams.h"

#include <QIODevice>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// libtiff reads through these from the file, a strip or a tile at a time: the file is never held
// whole.
struct Source
{
    QIODevice* device;
    std::uint64_t size;
    std::uint64_t pos = 0;
    std::string firstError;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* source = static_cast<Source*>(handle);
    if (count <= 0 || source->pos >= source->size)
        return 0;
    const auto n =
        qint64(std::min<std::uint64_t>(std::uint64_t(count), source->size - source->pos));
    if (source->device->pos() != qint64(source->pos) && !source->device->seek(qint64(source->pos)))
        return 0;
    qint64 done = 0;
    while (done < n) {
        const qint64 got = source->device->read(static_cast<char*>(buffer) + done, n - done);
        if (got <= 0)
            break;
        done += got;
    }
    source->pos += std::uint64_t(done);
    return tmsize_t(done);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<Source*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->pos;
    else if (whence == SEEK_END)
        base = source->size;
    const std::uint64_t target = base + offset;
    if (target < base)
        return toff_t(-1);
    // Seeking past the end is allowed; reading there returns nothing.
    source->pos = target;
    return toff_t(target);
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return toff_t(static_cast<Source*>(handle)->size);
}

// The library's complaints are kept for the reason instead of reaching the standard error. A
// warning is as bad as an error: libtiff warns of damaged tags (a colour map cut short, counts
// that do not match) and goes on with made-up values.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    auto* source = static_cast<Source*>(user);
    if (source->firstError.empty()) {
        char text[200];
        std::vsnprintf(text, sizeof text, format, args);
        source->firstError = text;
    }
    return 1;
}

int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    // Private tags of other programs, unsorted tags, text without its end, extra samples left
    // undeclared, odd tile widths and old JPEG's colour guess are common in sound files and
    // harm no pixel.
    static const char* const kHarmless[] = {
        "Unknown field with tag",    "tags are not sorted",
        "does not end in null byte", "Defining non-color channels as ExtraSamples",
        "Nonstandard tile",          "assuming data is YCbCr",
    };
    for (const char* harmless : kHarmless)
        if (std::strstr(text, harmless))
            return 1;
    auto* source = static_cast<Source*>(user);
    if (source->firstError.empty())
        source->firstError = std::string(module ? module : "") + ": " + text;
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct ReaderEnd
{
    void operator()(TIFFRGBAImage* reader) const { TIFFRGBAImageEnd(reader); }
};

struct OptionsDeleter
{
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// How the samples of a picture the direct reader takes are stored.
struct Layout
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3; // per pixel, extra ones included
    std::uint16_t colours = 3; // 3 for RGB, 1 for grey and palette indices
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    int alphaSample = -1;    // the extra sample that is alpha, if any
    bool associated = false; // that alpha premultiplies the colours
    bool separate = false;   // one plane for each sample
    bool tiled = false;
    std::uint32_t bandRows = 0; // rows a strip or a row of tiles holds
    std::uint32_t tileWidth = 0;
    const std::uint16_t* map[3] = {}; // the colour map, red, green and blue
    bool map16 = true;                // false: an old file that wrote 8-bit values in the map
};

// 16 bits to 8 the way the PNG reader reduces them: to the nearest.
std::uint8_t Reduce16(std::uint32_t v)
{
    return std::uint8_t((v + 128) / 257);
}

// The layouts read through the sample interface; the rest (YCbCr, CMYK, Lab, odd depths, float
// samples) go through libtiff's RGBA reader, exact for them.
bool DirectLayout(TIFF* tiff, Layout& layout)
{
    std::uint16_t format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) ||
        format != SAMPLEFORMAT_UINT)
        return false;
    layout.separate = planar == PLANARCONFIG_SEPARATE;
    switch (layout.photometric) {
    case PHOTOMETRIC_RGB:
        layout.colours = 3;
        if (layout.bits != 8 && layout.bits != 16)
            return false;
        break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        layout.colours = 1;
        if (layout.bits != 8 && layout.bits != 16)
            return false;
        break;
    case PHOTOMETRIC_PALETTE:
        layout.colours = 1;
        if (layout.bits != 1 && layout.bits != 2 && layout.bits != 4 && layout.bits != 8)
            return false;
        if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &layout.map[0], &layout.map[1], &layout.map[2]))
            return false;
        break;
    default:
        return false;
    }
    if (layout.samples < layout.colours || (layout.bits < 8 && layout.samples != 1))
        return false;

    std::uint16_t extraCount = 0;
    const std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    // The first extra sample is alpha when it says so; one marked unspecified is not.
    if (layout.samples > layout.colours && extraCount > 0 && extraKinds &&
        (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alphaSample = layout.colours;
        layout.associated = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }

    layout.tiled = TIFFIsTiled(tiff) != 0;
    if (layout.tiled) {
        std::uint32_t tileLength = 0;
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tileWidth) ||
            !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength) || layout.tileWidth == 0 ||
            tileLength == 0)
            return false;
        layout.bandRows = tileLength;
    } else {
        std::uint32_t rows = layout.height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        layout.bandRows = std::clamp<std::uint32_t>(rows, 1, layout.height);
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // As libtiff's own reader decides: a map with no value above 255 was written 8-bit.
        const std::size_t entries = std::size_t(1) << layout.bits;
        layout.map16 = false;
        for (std::size_t i = 0; i < entries && !layout.map16; ++i)
            for (const std::uint16_t* channel : layout.map)
                layout.map16 = layout.map16 || channel[i] > 255;
    }
    return true;
}

// Sample `k` of pixel x in a row of `perPixel` samples at the layout's depth.
std::uint32_t SampleAt(const std::uint8_t* row, std::uint32_t x, int k, int perPixel, int bits)
{
    const std::size_t index = std::size_t(x) * std::size_t(perPixel) + std::size_t(k);
    switch (bits) {
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + index * 2, 2); // libtiff hands them over in the machine's order
        return v;
    }
    case 8:
        return row[index];
    default: {
        const std::size_t bit = index * std::size_t(bits);
        const int shift = 8 - bits - int(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << bits) - 1);
    }
    }
}

// Turns rows of samples into rows of 8-bit RGB(A), in the order of the rows written to.
class RowMaker
{
public:
    RowMaker(const Layout& layout, bool inImage)
        : m_layout(layout), m_red(inImage ? 2 : 0), m_blue(inImage ? 0 : 2)
    {
    }

    // One row of the picture from its planes: one row of all samples, or one row per sample.
    void Make(const std::uint8_t* const* planes, std::uint8_t* out) const
    {
        const Layout& l = m_layout;
        const std::uint32_t max = (1u << l.bits) - 1;
        const int channels = l.alphaSample >= 0 ? 4 : 3;
        const int at[3] = {m_red, 1, m_blue};
        auto sample = [&](std::uint32_t x, int k) {
            return l.separate ? SampleAt(planes[k], x, 0, 1, l.bits)
                              : SampleAt(planes[0], x, k, l.samples, l.bits);
        };
        for (std::uint32_t x = 0; x < l.width; ++x, out += channels) {
            std::uint32_t c[3];
            if (l.photometric == PHOTOMETRIC_PALETTE) {
                const std::uint32_t index = sample(x, 0);
                for (int i = 0; i < 3; ++i) {
                    const std::uint32_t v = l.map[i][index];
                    // Writers store an 8-bit colour as v * 256 or v * 257: the high byte is v.
                    out[at[i]] = std::uint8_t(l.map16 ? v >> 8 : v);
                }
                if (l.alphaSample >= 0)
                    out[3] = std::uint8_t(sample(x, l.alphaSample));
                continue;
            }
            for (int i = 0; i < 3; ++i)
                c[i] = sample(x, l.colours == 3 ? i : 0);
            if (l.photometric == PHOTOMETRIC_MINISWHITE)
                c[0] = c[1] = c[2] = max - c[0];
            std::uint32_t a = max;
            if (l.alphaSample >= 0) {
                a = sample(x, l.alphaSample);
                // Premultiplied colours back to their own, to the nearest, at the file's depth.
                if (l.associated)
                    for (std::uint32_t& v : c)
                        v = a == 0 ? 0 : std::min(max, (v * max + a / 2) / a);
            }
            for (int i = 0; i < 3; ++i)
                out[at[i]] = l.bits == 16 ? Reduce16(c[i]) : std::uint8_t(c[i]);
            if (l.alphaSample >= 0)
                out[3] = l.bits == 16 ? Reduce16(a) : std::uint8_t(a);
        }
    }

private:
    const Layout& m_layout;
    int m_red;
    int m_blue;
};

// Reads the samples strip by strip or tile row by tile row, for the files the row reader does not
// take. False when libtiff fails to decode.
bool ReadDirect(TIFF* tiff, const Layout& l, PictureBuffer& buffer)
{
    const RowMaker maker(l, buffer.inImage);
    const int planes = l.separate ? l.samples : 1;
    const int perPixel = l.separate ? 1 : l.samples;
    const std::size_t rowBytes =
        (std::size_t(l.width) * std::size_t(perPixel) * std::size_t(l.bits) + 7) / 8;

    // A band of rows for each plane: a strip, or a row of tiles copied side by side.
    std::vector<std::vector<std::uint8_t>> bands(static_cast<std::size_t>(planes));
    for (auto& band : bands)
        band.resize(rowBytes * l.bandRows);
    std::vector<std::uint8_t> tile;
    std::size_t tileRowBytes = 0;
    if (l.tiled) {
        tile.resize(std::size_t(TIFFTileSize64(tiff)));
        tileRowBytes = std::size_t(TIFFTileRowSize64(tiff));
        if (tile.size() < tileRowBytes * l.bandRows)
            return false;
    }
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(planes));
    for (std::uint32_t top = 0; top < l.height; top += l.bandRows) {
        const std::uint32_t bandHeight = std::min(l.bandRows, l.height - top);
        for (int s = 0; s < planes; ++s) {
            std::vector<std::uint8_t>& band = bands[std::size_t(s)];
            if (!l.tiled) {
                const tmsize_t want = tmsize_t(rowBytes * bandHeight);
                const tstrip_t strip = TIFFComputeStrip(tiff, top, tsample_t(s));
                if (TIFFReadEncodedStrip(tiff, strip, band.data(), want) < want)
                    return false;
                continue;
            }
            for (std::uint32_t left = 0; left < l.width; left += l.tileWidth) {
                const ttile_t index = TIFFComputeTile(tiff, left, top, 0, tsample_t(s));
                if (TIFFReadEncodedTile(tiff, index, tile.data(), tmsize_t(tile.size())) < 0)
                    return false;
                // Whole bytes only: the depths below 8 bits have a single sample, and a tile's
                // width is a multiple of 16 pixels.
                const std::size_t at = std::size_t(left) * std::size_t(perPixel) * l.bits / 8;
                const std::size_t span = std::min(tileRowBytes, rowBytes - at);
                for (std::uint32_t r = 0; r < bandHeight; ++r)
                    std::memcpy(band.data() + r * rowBytes + at, tile.data() + r * tileRowBytes,
                                span);
            }
        }
        for (std::uint32_t r = 0; r < bandHeight; ++r) {
            for (int s = 0; s < planes; ++s)
                rows[std::size_t(s)] = bands[std::size_t(s)].data() + r * rowBytes;
            maker.Make(rows.data(), buffer.Row(int(top + r)));
        }
    }
    return true;
}

// Through libtiff's RGBA reader, for the layouts the direct reader does not take.
bool ReadRgba(TIFF* tiff, std::uint32_t width, std::uint32_t height, int orientation, Image& image,
              PictureBuffer& buffer, const Source& source, std::string& reason)
{
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message)) {
        NoteLibraryText("libtiff", message);
        reason = Reasons::English(Reason::TiffUnsupported);
        return false;
    }
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageBegin(&reader, tiff, 1, message)) {
        NoteLibraryText("libtiff", message);
        reason = Reasons::English(Reason::TiffDamaged);
        return false;
    }
    const std::unique_ptr<TIFFRGBAImage, ReaderEnd> readerEnd(&reader);
    // Rows as stored, without the reader's own flips: the orientation is applied afterwards, with
    // the turns the reader does not do.
    reader.req_orientation = reader.orientation;
    const bool alpha = reader.alpha != 0;

    std::vector<std::uint32_t> raster(std::size_t(width) * height, 0);
    if (!TIFFRGBAImageGet(&reader, raster.data(), width, height) || !source.firstError.empty()) {
        NoteLibraryText("libtiff", source.firstError);
        reason = Reasons::English(Reason::TiffDamaged);
        return false;
    }

    buffer.AllocateFor(int(width), int(height), alpha, orientation, image);
    const std::uint32_t* p = raster.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = buffer.Row(int(y));
        for (std::uint32_t x = 0; x < width; ++x, ++p) {
            const std::uint32_t a = TIFFGetA(*p);
            std::uint32_t rgb[3] = {TIFFGetR(*p), TIFFGetG(*p), TIFFGetB(*p)};
            if (buffer.inImage)
                std::swap(rgb[0], rgb[2]);
            for (std::uint32_t c : rgb) {
                // The reader hands out alpha premultiplied; ours is not.
                if (alpha && a < 255)
                    c = a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
                *out++ = std::uint8_t(c);
            }
            if (alpha)
                *out++ = std::uint8_t(a);
        }
    }
    return true;
}

// Whether the strips or tiles the header lists lie inside the file and, stored uncompressed,
// hold the picture: a header that claims more is refused before anything is allocated.
bool FitsTheFile(TIFF* tiff, std::uint32_t height, std::uint64_t fileSize)
{
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, i);
        const std::uint64_t count = TIFFGetStrileByteCount(tiff, i);
        if (offset > fileSize || count > fileSize - offset)
            return false;
        stored += count;
    }
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Tiles are whole even at the edges; strips hold rows, of one plane or of all samples.
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const std::uint64_t needed = tiled ? std::uint64_t(TIFFTileSize64(tiff)) * blocks
                                       : std::uint64_t(TIFFScanlineSize64(tiff)) * height * planes;
    if (compression == COMPRESSION_NONE)
        return stored >= needed;
    // No codec libtiff has makes more than a few thousand bytes of one.
    constexpr std::uint64_t kMostExpansion = 4096;
    return needed / kMostExpansion <= stored + 1024;
}

// An open file, its first page's layout and what its tags say beside the pixels. Held in one
// place: libtiff keeps the address of the source.
struct TiffFile
{
    Source source;
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options;
    std::unique_ptr<TIFF, TiffCloser> tiff;
    Layout layout;
    bool direct = false; // a layout the sample interface takes
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::vector<std::uint8_t> iccProfile;

    // Strips of all samples: rows come one by one, in order, with no strip held.
    bool inRows() const { return direct && !layout.tiled && !layout.separate; }
    // As PictureBuffer decides: any orientation but 2 to 8 is upright.
    bool upright() const { return orientation < 2 || orientation > 8; }
};

std::unique_ptr<TiffFile> OpenTiff(LoadSource& file, const FormatGuards::DeclaredSize& admitted,
                                   std::string& reason)
{
    auto open = std::make_unique<TiffFile>();
    const std::uint64_t size = file.Size();
    open->source = Source{&file.Device(), size, 0, {}};
    open->options.reset(TIFFOpenOptionsAlloc());
    if (!open->options) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(open->options.get(), OnError, &open->source);
    TIFFOpenOptionsSetWarningHandlerExtR(open->options.get(), OnWarning, &open->source);
    // No single allocation beyond the picture admitted at 8 bytes a pixel, and room for the
    // largest tags (profiles, Photoshop's blocks) beside.
    const std::int64_t admittedPixels = std::abs(admitted.width) * std::abs(admitted.height);
    TIFFOpenOptionsSetMaxSingleMemAlloc(open->options.get(),
                                        tmsize_t(admittedPixels * 8 + (64 << 20)));

    // "m": no memory mapping, every read goes through ReadProc and its bounds.
    open->tiff.reset(TIFFClientOpenExt("memory", "rm", &open->source, ReadProc, WriteProc, SeekProc,
                                       CloseProc, SizeProc, nullptr, nullptr, open->options.get()));
    if (!open->tiff || !open->source.firstError.empty()) {
        NoteLibraryText("libtiff", open->source.firstError);
        reason = Reasons::English(Reason::TiffDamaged);
        return nullptr;
    }
    TIFF* tiff = open->tiff.get();
    Layout& layout = open->layout;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height)) {
        reason = Reasons::English(Reason::TiffNoSize);
        return nullptr;
    }
    if (!WithinAdmitted(layout.width, layout.height, admitted) ||
        !FitsTheFile(tiff, layout.height, size)) {
        reason = Reasons::English(Reason::TiffDamaged);
        return nullptr;
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &open->orientation);
    open->direct = DirectLayout(tiff, layout);
    std::uint32_t iccSize = 0;
    const std::uint8_t* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc)
        open->iccProfile = KeptIccProfile(icc, iccSize);
    return open;
}

// The rows of a file stored in strips of all samples, each decoded by libtiff's scanline reader
// into the caller's rows: the whole-picture reader reads these files through it too.
class TiffRows final : public RowReader
{
public:
    // `inImage`: rows in the Image's B, G, R order rather than R, G, B.
    TiffRows(std::unique_ptr<TiffFile> open, bool inImage)
        : m_open(std::move(open)), m_maker(m_open->layout, inImage)
    {
        const Layout& l = m_open->layout;
        m_form.width = int(l.width);
        m_form.height = int(l.height);
        m_form.alpha = l.alphaSample >= 0;
        m_form.bitsPerPixel = m_form.alpha ? 32 : 24;
        m_form.iccProfile = m_open->iccProfile;
    }

    // False when a row of samples would not fit the scanline libtiff hands over.
    bool open(std::string& reason)
    {
        const Layout& l = m_open->layout;
        const std::size_t rowBytes =
            (std::size_t(l.width) * std::size_t(l.samples) * std::size_t(l.bits) + 7) / 8;
        m_row.resize(std::size_t(TIFFScanlineSize64(m_open->tiff.get())));
        if (m_row.size() < rowBytes) {
            reason = Reasons::English(Reason::TiffDamaged);
            return false;
        }
        return true;
    }

    bool read(std::uint8_t* rows, std::ptrdiff_t pitch, int count, std::string& reason) override
    {
        if (m_failed || count > m_form.height - m_next)
            return damaged(reason);
        const std::uint8_t* planes[1] = {m_row.data()};
        for (int i = 0; i < count; ++i, ++m_next) {
            if (TIFFReadScanline(m_open->tiff.get(), m_row.data(), std::uint32_t(m_next), 0) < 0 ||
                !m_open->source.firstError.empty())
                return damaged(reason);
            m_maker.Make(planes, rows + std::ptrdiff_t(i) * pitch);
        }
        return true;
    }

    bool finish(std::string& reason) override
    {
        if (m_failed || m_next < m_form.height)
            return damaged(reason);
        return true;
    }

private:
    bool damaged(std::string& reason)
    {
        m_failed = true;
        NoteLibraryText("libtiff", m_open->source.firstError);
        reason = Reasons::English(Reason::TiffDamaged);
        return false;
    }

    std::unique_ptr<TiffFile> m_open;
    RowMaker m_maker;
    std::vector<std::uint8_t> m_row;
    int m_next = 0;
    bool m_failed = false;
};

// The rest: tiles, separate planes, and the layouts libtiff's RGBA reader takes.
bool ReadBlocks(TiffFile& open, Image& image, std::string& reason)
{
    TIFF* tiff = open.tiff.get();
    const Layout& layout = open.layout;
    PictureBuffer buffer;
    if (open.direct) {
        buffer.AllocateFor(int(layout.width), int(layout.height), layout.alphaSample >= 0,
                           open.orientation, image);
        if (!ReadDirect(tiff, layout, buffer) || !open.source.firstError.empty()) {
            NoteLibraryText("libtiff", open.source.firstError);
            reason = Reasons::English(Reason::TiffDamaged);
            return false;
        }
    } else if (!ReadRgba(tiff, layout.width, layout.height, open.orientation, image, buffer,
                         open.source, reason)) {
        return false;
    }
    buffer.iccProfile = open.iccProfile;
    if (!StoreUpright(buffer, open.orientation, image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}

} // namespace

bool ReadTiff(LoadSource& file, const FormatGuards::DeclaredSize& admitted, Image& image,
              std::string& reason)
{
    std::unique_ptr<TiffFile> open = OpenTiff(file, admitted, reason);
    if (!open)
        return false;
    if (!open->inRows())
        return ReadBlocks(*open, image, reason);

    const int orientation = open->orientation;
    if (open->upright()) {
        TiffRows rows(std::move(open), true);
        return rows.open(reason) && ReadAllRows(rows, image, reason);
    }
    // Rows of their own, turned upright afterwards.
    TiffRows rows(std::move(open), false);
    if (!rows.open(reason))
        return false;
    const RowForm& form = rows.form();
    PictureBuffer buffer;
    buffer.Allocate(form.width, form.height, form.alpha);
    buffer.iccProfile = form.iccProfile;
    if (!rows.read(buffer.top, buffer.pitch, form.height, reason) || !rows.finish(reason))
        return false;
    if (!StoreUpright(buffer, orientation, image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}

std::unique_ptr<RowReader>
OpenTiffRows(LoadSource& file, const FormatGuards::DeclaredSize& admitted, std::string& reason)
{
    std::unique_ptr<TiffFile> open = OpenTiff(file, admitted, reason);
    if (!open || !open->inRows() || !open->upright())
        return nullptr;
    auto rows = std::make_unique<TiffRows>(std::move(open), true);
    if (!rows->open(reason))
        return nullptr;
    return rows;
}
