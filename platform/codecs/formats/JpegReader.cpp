#include "JpegReader.h"

#include "FormatGuards.h"
#include "Image.h"
#include "LibraryText.h"
#include "Reasons.h"

#include <array>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// DecodeRows. Warnings come through emit_message; two of them tell a cut-off file.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool ranOut = false;      // the data ended before the end marker
    bool bitsMissing = false; // a scan needed more data than it had
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->pub.msg_code == JWRN_JPEG_EOF)
        err->ranOut = true;
    else if (err->pub.msg_code == JWRN_HIT_MARKER)
        err->bitsMissing = true;
    ++err->pub.num_warnings;
}

// Which components the scans read so far have covered, one bit each.
struct ScanWatch
{
    jpeg_progress_mgr pub;
    std::uint32_t seen = 0;
};

void NoteScan(j_decompress_ptr cinfo)
{
    auto* watch = reinterpret_cast<ScanWatch*>(cinfo->progress);
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (cinfo->cur_comp_info[i])
            watch->seen |= 1u << (cinfo->cur_comp_info[i]->component_index & 31);
}

void ProgressMonitor(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor)
        NoteScan(reinterpret_cast<j_decompress_ptr>(cinfo));
}

// The EXIF orientation (1-8) as Qt's reader found it in the APP1 segments: 0 when the tag is
// absent, -1 when the block is malformed; both leave the picture as stored.
class ExifReader
{
public:
    explicit ExifReader(const std::vector<std::uint8_t>& data) : m_data(data) {}

    int Orientation()
    {
        constexpr std::size_t kHeader = 6; // "Exif\0\0"
        if (m_data.size() < kHeader || std::memcmp(m_data.data(), "Exif\0\0", kHeader) != 0)
            return -1;
        m_pos = kHeader;
        const std::uint16_t order = U16();
        if (order == 0x4949)
            m_little = true;
        else if (order == 0x4D4D)
            m_little = false;
        else
            return -1;
        if (U16() != 0x2A)
            return -1;
        std::uint32_t offset = U32();
        // A few IFDs at most; more only serve to loop.
        for (int n = 0; n < 10 && m_ok; ++n) {
            const std::int64_t skip = std::int64_t(offset) - std::int64_t(m_pos - kHeader);
            if (skip < 0 || std::uint64_t(offset) + kHeader >= m_data.size())
                return -1;
            m_pos = std::size_t(offset) + kHeader;
            for (std::uint16_t entries = U16(); entries > 0 && m_ok; --entries) {
                const std::uint16_t tag = U16(), type = U16();
                const std::uint32_t count = U32();
                const std::uint16_t value = U16();
                U16();
                if (m_ok && tag == 0x0112) {
                    if (count != 1 || type != 3 || value < 1 || value > 8)
                        return -1;
                    return value;
                }
            }
            offset = U32();
            if (!m_ok)
                return -1;
            if (offset == 0)
                return 0;
        }
        return -1;
    }

private:
    std::uint32_t Read(int bytes)
    {
        if (!m_ok || m_data.size() - m_pos < std::size_t(bytes)) {
            m_ok = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint32_t b = m_data[m_pos + std::size_t(i)];
            v |= m_little ? b << (8 * i) : b << (8 * (bytes - 1 - i));
        }
        m_pos += std::size_t(bytes);
        return v;
    }
    std::uint16_t U16() { return std::uint16_t(Read(2)); }
    std::uint32_t U32() { return Read(4); }

    const std::vector<std::uint8_t>& m_data;
    std::size_t m_pos = 0;
    bool m_little = true;
    bool m_ok = true;
};

struct JpegJob
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::int64_t maxPixels = 0;
    Image* upright = nullptr; // the result
    Image* stored = nullptr;  // a picture to be turned first, as its orientation says
    int orientation = 0;
    std::string reason;
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> cmykRow;
};

// Everything between the setjmp and the last libjpeg call; nothing here may need a destructor
// run when libjpeg jumps out.
bool DecodeRows(jpeg_decompress_struct& cinfo, ErrorManager& err, ScanWatch& watch, JpegJob& job)
{
    if (setjmp(err.jump)) {
        NoteLibraryText("libjpeg", err.message);
        job.reason = Reasons::English(Reason::JpegDamaged);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &watch.pub;
    jpeg_mem_src(&cinfo, job.data, static_cast<unsigned long>(job.size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        job.reason = Reasons::English(Reason::JpegNoPicture);
        return false;
    }
    if (FormatGuards::ExceedsPixelBudget(cinfo.image_width, cinfo.image_height, job.maxPixels)) {
        job.reason = FormatGuards::TooLargeReason(cinfo.image_width, cinfo.image_height);
        return false;
    }

    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            job.exif.insert(job.exif.end(), m->data, m->data + m->data_length);
    job.orientation = job.exif.empty() ? 0 : ExifReader(job.exif).Orientation();

    int bpp = 24;
    switch (cinfo.num_components) {
    case 1:
        cinfo.out_color_space = JCS_GRAYSCALE;
        bpp = 8;
        break;
    case 3:
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    case 4:
        cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        job.reason = Reasons::English(Reason::JpegChannels, std::to_string(cinfo.num_components));
        return false;
    }
    NoteScan(&cinfo);
    jpeg_start_decompress(&cinfo);
    // A file of several scans has been read whole by now: when its data ran out inside a scan,
    // there is no need to make the picture before refusing it.
    if (err.ranOut && err.bitsMissing) {
        job.reason = Reasons::English(Reason::JpegEndsEarly);
        return false;
    }

    Image& image = job.orientation >= 2 ? *job.stored : *job.upright;
    if (!image.CreateEx(int(cinfo.output_width), int(cinfo.output_height), bpp)) {
        job.reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    if (bpp == 8) {
        std::array<RgbQuad, 256> grey{};
        for (int i = 0; i < 256; ++i)
            grey[std::size_t(i)] = RgbQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
        image.SetColorTable(0, 256, grey.data());
    }

    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    if (cmyk)
        job.cmykRow.resize(std::size_t(cinfo.output_width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        JSAMPROW rows[1] = {cmyk ? job.cmykRow.data() : row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) {
            job.reason = Reasons::English(Reason::JpegEndsEarly);
            return false;
        }
        if (cmyk) {
            // Adobe's CMYK is stored inverted; with that, each channel times K is the colour.
            const std::uint8_t* s = job.cmykRow.data();
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x, s += 4, row += 3) {
                const unsigned k = s[3];
                row[0] = std::uint8_t(k * s[2] / 255);
                row[1] = std::uint8_t(k * s[1] / 255);
                row[2] = std::uint8_t(k * s[0] / 255);
            }
        }
    }
    NoteScan(&cinfo);
    // A progressive file is whole when every coefficient got its last bit. (The table goes with
    // the decoder's per-picture memory when the decompression finishes.)
    bool complete = true;
    if (cinfo.progressive_mode && cinfo.coef_bits) {
        for (int c = 0; c < cinfo.num_components && complete; ++c)
            for (int k = 0; k < DCTSIZE2 && complete; ++k)
                complete = cinfo.coef_bits[c][k] == 0;
    }
    const int components = cinfo.num_components;
    jpeg_finish_decompress(&cinfo);

    if (err.ranOut) {
        // The data ended before the end marker: fine when every pixel had all its data.
        complete = complete && !err.bitsMissing;
        for (int c = 0; c < components && complete; ++c)
            complete = (watch.seen >> c) & 1;
        if (!complete) {
            job.reason = Reasons::English(Reason::JpegEndsEarly);
            return false;
        }
    }
    return true;
}

// The stored picture turned upright as the EXIF orientation says (2: mirrored, 3: half a turn,
// 4: flipped, 5: transposed, 6: a quarter turn clockwise, 7: transversed, 8: a quarter turn
// anticlockwise). Each output row walks the stored picture along a row or a column.
bool Orient(const Image& stored, int orientation, Image& out)
{
    const int w = stored.GetWidth(), h = stored.GetHeight();
    const bool swap = orientation >= 5;
    if (!out.CreateEx(swap ? h : w, swap ? w : h, stored.GetBPP()))
        return false;
    std::array<RgbQuad, 256> table{};
    if (const int entries = stored.GetMaxColorTableEntries(); entries > 0) {
        stored.GetColorTable(0, entries, table.data());
        out.SetColorTable(0, entries, table.data());
    }
    const std::ptrdiff_t bytes = stored.GetBPP() / 8;
    const std::ptrdiff_t pitch = stored.GetPitch();
    const std::uint8_t* base = stored.GetBits();
    auto at = [&](int sx, int sy) { return base + std::ptrdiff_t(sy) * pitch + sx * bytes; };
    for (int y = 0; y < out.GetHeight(); ++y) {
        // Where output pixel (0, y) comes from, and the step to pixel (x + 1, y).
        const std::uint8_t* s = nullptr;
        std::ptrdiff_t step = 0;
        switch (orientation) {
        case 2:
            s = at(w - 1, y);
            step = -bytes;
            break;
        case 3:
            s = at(w - 1, h - 1 - y);
            step = -bytes;
            break;
        case 4:
            s = at(0, h - 1 - y);
            step = bytes;
            break;
        case 5:
            s = at(y, 0);
            step = pitch;
            break;
        case 6:
            s = at(y, h - 1);
            step = -pitch;
            break;
        case 7:
            s = at(w - 1 - y, h - 1);
            step = -pitch;
            break;
        default:
            s = at(w - 1 - y, 0);
            step = pitch;
            break; // 8
        }
        std::uint8_t* d = out.GetBits() + std::ptrdiff_t(y) * out.GetPitch();
        const int width = out.GetWidth();
        if (bytes == 1) {
            for (int x = 0; x < width; ++x, s += step)
                d[x] = *s;
        } else {
            for (int x = 0; x < width; ++x, s += step, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
    }
    return true;
}

} // namespace

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size)
{
    return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels, Image& image,
                std::string& reason)
{
    image.Destroy();
    Image stored;
    JpegJob job;
    job.data = data;
    job.size = size;
    job.maxPixels = maxPixels;
    job.upright = &image;
    job.stored = &stored;

    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    ScanWatch watch;
    watch.pub.progress_monitor = ProgressMonitor;

    const bool decoded = DecodeRows(cinfo, err, watch, job);
    jpeg_destroy_decompress(&cinfo);
    if (decoded && job.orientation >= 2 && !Orient(stored, job.orientation, image))
        job.reason = Reasons::English(Reason::NotEnoughMemory);
    else if (decoded)
        return true;
    image.Destroy();
    reason = job.reason;
    return false;
}
