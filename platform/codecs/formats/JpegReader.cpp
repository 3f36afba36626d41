#include "JpegReader.h"

#include "FormatGuards.h"
#include "IccProfile.h"
#include "Image.h"
#include "LibraryText.h"
#include "LoadSource.h"
#include "Orientation.h"
#include "Reasons.h"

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

struct JpegJob
{
    DeviceSource* source = nullptr;
    std::int64_t maxPixels = 0;
    Image* upright = nullptr; // the result
    Image* stored = nullptr;  // a picture to be turned first, as its orientation says
    int orientation = 0;
    std::string reason;
    std::vector<std::uint8_t> iccProfile;
    std::vector<std::uint8_t> cmykRow;
};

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

// Everything between the setjmp and the last libjpeg call; nothing here may need a destructor
// run when libjpeg jumps out.
bool DecodeRows(jpeg_decompress_struct& cinfo, ErrorManager& err, ScanWatch& watch, JpegJob& job)
{
    if (setjmp(err.jump)) {
        job.reason = job.source->tooManyScans ? *job.source->tooManyScans
                                              : Reasons::English(Reason::JpegDamaged);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &watch.pub;
    DeviceSource& source = *job.source;
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInput;
    source.pub.skip_input_data = SkipInput;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    source.pub.bytes_in_buffer = 0;
    source.pub.next_input_byte = nullptr;
    cinfo.src = &source.pub;
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        job.reason = Reasons::English(Reason::JpegNoPicture);
        return false;
    }
    if (FormatGuards::ExceedsPixelBudget(cinfo.image_width, cinfo.image_height, job.maxPixels)) {
        job.reason = FormatGuards::TooLargeReason(cinfo.image_width, cinfo.image_height);
        return false;
    }

    job.orientation = OrientationOf(&cinfo);
    // The profile's chunks in their order, as libjpeg assembles them; CMYK ones go with the
    // conversion to RGB below.
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize)) {
        if (cinfo.num_components != 4)
            job.iccProfile = KeptIccProfile(icc, iccSize);
        std::free(icc);
    }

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
    // A file of several scans has been read whole by now: when its data was damaged or ran out
    // inside a scan, there is no need to make the picture before refusing it.
    if (const auto refusal = Incomplete(err)) {
        job.reason = Reasons::English(*refusal);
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
        if (const auto refusal = Incomplete(err)) {
            job.reason = Reasons::English(*refusal);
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
    // A picture is whole when every component had a scan and, in a progressive file, every
    // coefficient got its last bit: a file cut between scans, with an end marker or without,
    // is not. (The table goes with the decoder's per-picture memory when the decompression
    // finishes.)
    bool complete = true;
    for (int c = 0; c < cinfo.num_components && complete; ++c)
        complete = (watch.seen >> c) & 1;
    if (cinfo.progressive_mode && cinfo.coef_bits) {
        for (int c = 0; c < cinfo.num_components && complete; ++c)
            for (int k = 0; k < DCTSIZE2 && complete; ++k)
                complete = cinfo.coef_bits[c][k] == 0;
    }
    jpeg_finish_decompress(&cinfo);

    if (const auto refusal = Incomplete(err)) {
        job.reason = Reasons::English(*refusal);
        return false;
    }
    if (!complete) {
        job.reason = Reasons::English(Reason::JpegEndsEarly);
        return false;
    }
    return true;
}

} // namespace

bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size)
{
    return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

bool ReadJpeg(LoadSource& file, const FormatGuards::DeclaredSize& admitted, Image& image,
              std::string& reason)
{
    image.Destroy();
    Image stored;
    auto source = std::make_unique<DeviceSource>();
    source->device = &file.Device();
    JpegJob job;
    job.source = source.get();
    // Its own check of the frame's size, against the one admitted: the same header's.
    job.maxPixels = std::max<std::int64_t>(admitted.width * admitted.height, 1);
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
    if (!decoded) {
        if (err.message[0])
            NoteLibraryText("libjpeg", err.message);
        image.Destroy();
        reason = job.reason;
        return false;
    }
    if (job.orientation >= 2) {
        const bool swapped = OrientationSwapsSides(job.orientation);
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
                     job.orientation, image);
    }
    image.SetIccProfile(std::move(job.iccProfile));
    return true;
}
