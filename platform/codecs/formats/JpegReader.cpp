#include "JpegReader.h"

#include "FormatGuards.h"
#include "IccProfile.h"
#include "Image.h"
#include "LibraryText.h"
#include "LoadSource.h"
#include "Orientation.h"
#include "Reasons.h"
#include "RowStreams.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h: its jconfig.h decides which messages exist, and so their numbers.
#include <jerror.h>

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// DecodeRows. Warnings come through emit_message: all but a few tell of missing or skipped data.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool cutShort = false; // a scan needed more data than it had
    bool damaged = false;  // data that could not be decoded, or was skipped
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
    switch (err->pub.msg_code) {
    case JWRN_JPEG_EOF:
        break; // only the end marker missing is harmless; the coverage is checked at the end
    case JWRN_HIT_MARKER:
        err->cutShort = true;
        break;
    case JWRN_EXTRANEOUS_DATA:
        // Bytes left over once every block of a stretch was decoded, before the next marker:
        // nothing of the picture is missing (valid files from encoders and cameras have them).
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        break; // about the headers, not the pixels
    default:
        // Bad codes, a lost restart marker, a broken progression: pixels made up or skipped.
        err->damaged = true;
        (*cinfo->err->format_message)(cinfo, err->message);
        break;
    }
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

// The file's bytes for libjpeg, a block at a time; their scans are counted on the way in, before
// libjpeg sees them.
struct DeviceSource
{
    jpeg_source_mgr pub;
    QIODevice* device = nullptr;
    FormatGuards::JpegScanCounter counter;
    std::optional<std::string> tooManyScans;
    std::array<JOCTET, std::size_t(1) << 16> block;
};

void InitSource(j_decompress_ptr) {}

void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<DeviceSource*>(cinfo->src);
    const qint64 got = source->device->read(reinterpret_cast<char*>(source->block.data()),
                                            qint64(source->block.size()));
    source->pub.next_input_byte = source->block.data();
    if (got <= 0) {
        // As libjpeg's memory source does at the end: a warning, then an end marker.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->block[0] = 0xFF;
        source->block[1] = JPEG_EOI;
        source->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    source->pub.bytes_in_buffer = std::size_t(got);
    source->counter.Feed(source->block.data(), std::size_t(got));
    if ((source->tooManyScans = FormatGuards::JpegScanRefusal(source->counter.scans())))
        ERREXIT(cinfo, JERR_NOT_COMPILED); // only to leave; the reason is the scans'
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count)
{
    auto* source = reinterpret_cast<DeviceSource*>(cinfo->src);
    while (count > long(source->pub.bytes_in_buffer)) {
        count -= long(source->pub.bytes_in_buffer);
        FillInput(cinfo);
    }
    if (count > 0) {
        source->pub.next_input_byte += count;
        source->pub.bytes_in_buffer -= std::size_t(count);
    }
}

// The refusal for a decode whose warnings or coverage say the picture is not whole; nothing
// for a whole one.
std::optional<Reason> Incomplete(const ErrorManager& err)
{
    if (err.damaged)
        return Reason::JpegDamaged;
    if (err.cutShort)
        return Reason::JpegEndsEarly;
    return std::nullopt;
}

// The EXIF block of the first APP1 segment that holds one; XMP and others may stand before it.
int OrientationOf(j_decompress_ptr cinfo)
{
    constexpr std::size_t kHeader = 6;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= kHeader &&
            std::memcmp(m->data, "Exif\0\0", kHeader) == 0)
            return ExifOrientation(m->data, m->data_length);
    return 1;
}

// 512 pixels a byte at a bit a block, with a margin of eight.
constexpr std::uint64_t kMostPixelsPerByte = 4096;

// One decompression, from the header to the last row. Every member function that calls libjpeg
// sets the jump its errors come back to; nothing between the setjmp and the libjpeg calls may
// need a destructor run.
class JpegRows final : public RowReader
{
public:
    JpegRows()
    {
        m_cinfo.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = ErrorExit;
        m_err.pub.emit_message = EmitMessage;
        m_watch.pub.progress_monitor = ProgressMonitor;
    }

    ~JpegRows() override
    {
        jpeg_destroy_decompress(&m_cinfo);
        if (m_err.message[0])
            NoteLibraryText("libjpeg", m_err.message);
    }

    int orientation() const { return m_orientation; }
    bool progressive() const { return m_cinfo.progressive_mode; }

    // Reads the header and starts the decompression of the picture admitted at `admitted`.
    bool open(QIODevice& device, const FormatGuards::DeclaredSize& admitted, std::string& reason)
    {
        m_source = std::make_unique<DeviceSource>();
        m_source->device = &device;
        m_fileSize = std::uint64_t(std::max<qint64>(device.size(), 0));
        // Its own check of the frame's size, against the one admitted: the same header's.
        m_maxPixels = std::max<std::int64_t>(admitted.width * admitted.height, 1);
        if (!start())
            return fail(reason);
        m_form.iccProfile = std::move(m_icc);
        return true;
    }

    bool read(std::uint8_t* rows, std::ptrdiff_t pitch, int count, std::string& reason) override
    {
        if (!readRows(rows, pitch, count))
            return fail(reason);
        return true;
    }

    bool finish(std::string& reason) override
    {
        if (!end())
            return fail(reason);
        return true;
    }

private:
    bool fail(std::string& reason)
    {
        reason = m_reason.empty() ? Reasons::English(Reason::JpegDamaged) : m_reason;
        return false;
    }

    bool jumpedBack()
    {
        m_reason = m_source->tooManyScans ? *m_source->tooManyScans
                                          : Reasons::English(Reason::JpegDamaged);
        return false;
    }

    bool refuse(Reason why)
    {
        m_reason = Reasons::English(why);
        return false;
    }

    bool start()
    {
        if (setjmp(m_err.jump))
            return jumpedBack();
        jpeg_create_decompress(&m_cinfo);
        m_cinfo.progress = &m_watch.pub;
        DeviceSource& source = *m_source;
        source.pub.init_source = InitSource;
        source.pub.fill_input_buffer = FillInput;
        source.pub.skip_input_data = SkipInput;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = TermSource;
        source.pub.bytes_in_buffer = 0;
        source.pub.next_input_byte = nullptr;
        m_cinfo.src = &source.pub;
        jpeg_save_markers(&m_cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&m_cinfo, JPEG_APP0 + 2, 0xFFFF);
        if (jpeg_read_header(&m_cinfo, TRUE) != JPEG_HEADER_OK)
            return refuse(Reason::JpegNoPicture);
        if (FormatGuards::ExceedsPixelBudget(m_cinfo.image_width, m_cinfo.image_height,
                                             m_maxPixels)) {
            m_reason = FormatGuards::TooLargeReason(m_cinfo.image_width, m_cinfo.image_height);
            return false;
        }

        // Huffman codes take a bit a block at least, for a block of 8 x 8 pixels: a file far
        // too short for its picture is refused before the decoder makes room for it.
        const auto pixels = std::uint64_t(m_cinfo.image_width) * m_cinfo.image_height;
        if (!m_cinfo.arith_code && pixels / kMostPixelsPerByte > m_fileSize)
            return refuse(Reason::JpegEndsEarly);

        m_orientation = OrientationOf(&m_cinfo);
        // The profile's chunks in their order, as libjpeg assembles them; CMYK ones go with the
        // conversion to RGB below.
        JOCTET* icc = nullptr;
        unsigned int iccSize = 0;
        if (jpeg_read_icc_profile(&m_cinfo, &icc, &iccSize)) {
            if (m_cinfo.num_components != 4)
                m_icc = KeptIccProfile(icc, iccSize);
            std::free(icc);
        }

        int bpp = 24;
        switch (m_cinfo.num_components) {
        case 1:
            m_cinfo.out_color_space = JCS_GRAYSCALE;
            bpp = 8;
            break;
        case 3:
            m_cinfo.out_color_space = JCS_EXT_BGR;
            break;
        case 4:
            m_cinfo.out_color_space = JCS_CMYK;
            break;
        default:
            m_reason =
                Reasons::English(Reason::JpegChannels, std::to_string(m_cinfo.num_components));
            return false;
        }
        NoteScan(&m_cinfo);
        jpeg_start_decompress(&m_cinfo);
        // A file of several scans has been read whole by now: when its data was damaged or ran
        // out inside a scan, there is no need to make the picture before refusing it.
        if (const auto refusal = Incomplete(m_err))
            return refuse(*refusal);

        m_form.width = int(m_cinfo.output_width);
        m_form.height = int(m_cinfo.output_height);
        m_form.bitsPerPixel = bpp;
        if (bpp == 8) {
            m_form.colorCount = 256;
            for (int i = 0; i < 256; ++i)
                m_form.colorTable[std::size_t(i)] =
                    RgbQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
        }
        if (m_cinfo.out_color_space == JCS_CMYK)
            m_cmykRow.resize(std::size_t(m_cinfo.output_width) * 4);
        return true;
    }

    bool readRows(std::uint8_t* rows, std::ptrdiff_t pitch, int count)
    {
        if (setjmp(m_err.jump))
            return jumpedBack();
        const bool cmyk = m_cinfo.out_color_space == JCS_CMYK;
        for (int i = 0; i < count; ++i) {
            if (m_cinfo.output_scanline >= m_cinfo.output_height)
                return refuse(Reason::JpegEndsEarly);
            std::uint8_t* row = rows + std::ptrdiff_t(i) * pitch;
            JSAMPROW scanline[1] = {cmyk ? m_cmykRow.data() : row};
            if (jpeg_read_scanlines(&m_cinfo, scanline, 1) != 1)
                return refuse(Reason::JpegEndsEarly);
            if (const auto refusal = Incomplete(m_err))
                return refuse(*refusal);
            if (cmyk) {
                // Adobe's CMYK is stored inverted; with that, each channel times K is the colour.
                const std::uint8_t* s = m_cmykRow.data();
                for (JDIMENSION x = 0; x < m_cinfo.output_width; ++x, s += 4, row += 3) {
                    const unsigned k = s[3];
                    row[0] = std::uint8_t(k * s[2] / 255);
                    row[1] = std::uint8_t(k * s[1] / 255);
                    row[2] = std::uint8_t(k * s[0] / 255);
                }
            }
        }
        return true;
    }

    bool end()
    {
        if (setjmp(m_err.jump))
            return jumpedBack();
        NoteScan(&m_cinfo);
        // A picture is whole when every component had a scan and, in a progressive file, every
        // coefficient got its last bit: a file cut between scans, with an end marker or without,
        // is not. (The table goes with the decoder's per-picture memory when the decompression
        // finishes.)
        bool complete = true;
        for (int c = 0; c < m_cinfo.num_components && complete; ++c)
            complete = (m_watch.seen >> c) & 1;
        if (m_cinfo.progressive_mode && m_cinfo.coef_bits) {
            for (int c = 0; c < m_cinfo.num_components && complete; ++c)
                for (int k = 0; k < DCTSIZE2 && complete; ++k)
                    complete = m_cinfo.coef_bits[c][k] == 0;
        }
        jpeg_finish_decompress(&m_cinfo);
        if (const auto refusal = Incomplete(m_err))
            return refuse(*refusal);
        if (!complete)
            return refuse(Reason::JpegEndsEarly);
        return true;
    }

    jpeg_decompress_struct m_cinfo{};
    ErrorManager m_err;
    ScanWatch m_watch;
    std::unique_ptr<DeviceSource> m_source;
    std::int64_t m_maxPixels = 0;
    std::uint64_t m_fileSize = 0;
    int m_orientation = 1;
    std::string m_reason;
    std::vector<std::uint8_t> m_icc;
    std::vector<std::uint8_t> m_cmykRow;
};

} // namespace

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size)
{
    return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

bool ReadJpeg(LoadSource& file, const FormatGuards::DeclaredSize& admitted, Image& image,
              std::string& reason)
{
    image.Destroy();
    JpegRows rows;
    if (!rows.open(file.Device(), admitted, reason))
        return false;
    if (rows.orientation() < 2)
        return ReadAllRows(rows, image, reason);

    Image stored;
    if (!ReadAllRows(rows, stored, reason))
        return false;
    const bool swapped = OrientationSwapsSides(rows.orientation());
    const int w = stored.GetWidth(), h = stored.GetHeight();
    if (!image.CreateEx(swapped ? h : w, swapped ? w : h, stored.GetBPP())) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    if (const int entries = stored.GetMaxColorTableEntries(); entries > 0) {
        std::array<RgbQuad, 256> table{};
        stored.GetColorTable(0, entries, table.data());
        image.SetColorTable(0, entries, table.data());
    }
    WriteUpright(stored.GetBits(), stored.GetPitch(), w, h, stored.GetBPP() / 8, false,
                 rows.orientation(), image);
    image.SetIccProfile(stored.IccProfile());
    return true;
}

std::unique_ptr<RowReader>
OpenJpegRows(LoadSource& file, const FormatGuards::DeclaredSize& admitted, std::string& reason)
{
    auto rows = std::make_unique<JpegRows>();
    if (!rows->open(file.Device(), admitted, reason))
        return nullptr;
    // A turned picture's first row is not the file's; a progressive one is held whole by
    // libjpeg anyway.
    if (rows->orientation() >= 2 || rows->progressive())
        return nullptr;
    return rows;
}
