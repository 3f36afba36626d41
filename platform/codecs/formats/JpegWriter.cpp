#include "JpegWriter.h"

#include "IccProfile.h"
#include "Image.h"
#include "ImageToQt.h"
#include "LibraryText.h"
#include "PackedPixels.h"
#include "Reasons.h"
#include "RowStreams.h"

#include <QIODevice>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kQuality = 90;
constexpr int kDotsPerInch = 96;

// libjpeg reports fatal errors by calling error_exit, which must not return: it jumps back to
// Compress below. Nothing with a destructor lives between the two.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr) {} // warnings are of no use to the user

// Hands the compressed bytes to the device a buffer at a time. A failed write stops the rows
// from being fed; what libjpeg still produces is dropped.
struct Destination
{
    jpeg_destination_mgr base;
    QIODevice* device;
    bool failed;
    std::array<JOCTET, 1 << 16> buffer;
};

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->base.next_output_byte = dest->buffer.data();
    dest->base.free_in_buffer = dest->buffer.size();
}

void Flush(Destination* dest, std::size_t size)
{
    if (!dest->failed && size > 0 &&
        dest->device->write(reinterpret_cast<const char*>(dest->buffer.data()), qint64(size)) !=
            qint64(size))
        dest->failed = true;
    dest->base.next_output_byte = dest->buffer.data();
    dest->base.free_in_buffer = dest->buffer.size();
}

boolean EmptyBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    Flush(dest, dest->buffer.size());
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    Flush(dest, dest->buffer.size() - dest->base.free_in_buffer);
}

// A table is grey when every entry is, used or not, as Qt's writer decided.
bool GreyTable(const Image& image, const ImageToQt::ColourTable& table)
{
    const int count = image.GetMaxColorTableEntries();
    for (int i = 0; i < count; ++i) {
        const QRgb c = table[std::size_t(i)];
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
            return false;
    }
    return true;
}

// Row y in the form libjpeg was told: the picture's own row where it can take it as it is.
const JSAMPLE* RowFor(const Image& image, int y, bool grey, const ImageToQt::ColourTable& table,
                      std::vector<JSAMPLE>& scratch)
{
    const std::uint8_t* src = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
    const int bpp = image.GetBPP();
    if (bpp == 24 || bpp == 32)
        return src;
    JSAMPLE* dst = scratch.data();
    if (grey) {
        for (int x = 0; x < image.GetWidth(); ++x)
            dst[x] = JSAMPLE(qRed(table[std::size_t(IndexAt(src, x, bpp))]));
    } else {
        ImageToQt::ToRgb888Row(image, table, y, dst);
    }
    return scratch.data();
}

// The steps that may end in a jump back here, each its own frame; no destructors in between.
bool Start(jpeg_compress_struct& cinfo, ErrorManager& errors, Destination& dest, const Image& like,
           int height, bool grey, int quality)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.base;
    cinfo.image_width = JDIMENSION(like.GetWidth());
    cinfo.image_height = JDIMENSION(height);
    switch (like.GetBPP()) {
    case 24:
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        break;
    case 32:
        // The fourth byte, alpha or not, is left out.
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        break;
    default:
        cinfo.input_components = grey ? 1 : 3;
        cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        break;
    }
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = 1;
    cinfo.X_density = kDotsPerInch;
    cinfo.Y_density = kDotsPerInch;
    jpeg_set_quality(&cinfo, quality > 0 ? quality : kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The picture's colour profile, when it describes colours of the kind written; libjpeg
    // splits it over as many APP2 markers as it needs.
    const std::vector<std::uint8_t>& icc = like.IccProfile();
    if (!icc.empty() &&
        IccSpaceOf(icc) == (cinfo.input_components == 1 ? IccSpace::Grey : IccSpace::Rgb))
        jpeg_write_icc_profile(&cinfo, icc.data(), unsigned(icc.size()));
    return true;
}

bool Feed(jpeg_compress_struct& cinfo, ErrorManager& errors, const Destination& dest,
          const Image& band, int first, int count, bool grey, const ImageToQt::ColourTable& table,
          std::vector<JSAMPLE>& scratch)
{
    if (setjmp(errors.jump))
        return false;
    for (int i = 0; i < count && !dest.failed; ++i) {
        auto* row = const_cast<JSAMPLE*>(RowFor(band, first + i, grey, table, scratch));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    return true;
}

bool End(jpeg_compress_struct& cinfo, ErrorManager& errors, const Destination& dest)
{
    if (setjmp(errors.jump))
        return false;
    if (dest.failed)
        jpeg_abort_compress(&cinfo);
    else
        jpeg_finish_compress(&cinfo);
    return true;
}

// One file's encoder, fed its rows in order: the whole picture's or a streamed job's bands.
class JpegRowWriter final : public RowWriter
{
public:
    explicit JpegRowWriter(QIODevice& device) : m_device(device)
    {
        m_cinfo.err = jpeg_std_error(&m_errors.base);
        m_errors.base.error_exit = OnError;
        m_errors.base.output_message = OnMessage;
        m_dest->base.init_destination = InitDestination;
        m_dest->base.empty_output_buffer = EmptyBuffer;
        m_dest->base.term_destination = TermDestination;
        m_dest->device = &device;
        m_dest->failed = false;
    }
    ~JpegRowWriter() override { jpeg_destroy_compress(&m_cinfo); }
    JpegRowWriter(const JpegRowWriter&) = delete;
    JpegRowWriter& operator=(const JpegRowWriter&) = delete;

    bool open(const Image& like, int height, int quality, std::string& reason)
    {
        m_table = ImageToQt::TableOf(like);
        m_grey = like.GetBPP() <= 8 && GreyTable(like, m_table);
        m_scratch.resize(like.GetBPP() < 24 ? std::size_t(like.GetWidth()) * 3 : 0);
        return checked(Start(m_cinfo, m_errors, *m_dest, like, height, m_grey, quality), reason);
    }

    bool write(const Image& band, int first, int count, std::string& reason) override
    {
        return checked(
            Feed(m_cinfo, m_errors, *m_dest, band, first, count, m_grey, m_table, m_scratch),
            reason);
    }

    bool finish(std::string& reason) override
    {
        return checked(End(m_cinfo, m_errors, *m_dest), reason);
    }

private:
    // The reason for a step that failed, the encoder's or the device's.
    bool checked(bool encoded, std::string& reason)
    {
        if (!encoded) {
            NoteLibraryText("libjpeg", m_errors.message);
            reason = Reasons::English(Reason::CannotEncodePicture);
            return false;
        }
        if (m_dest->failed) {
            reason = Reasons::English(Reason::CannotWriteFileBecause,
                                      m_device.errorString().toStdString());
            return false;
        }
        return true;
    }

    QIODevice& m_device;
    jpeg_compress_struct m_cinfo{};
    ErrorManager m_errors{};
    std::unique_ptr<Destination> m_dest = std::make_unique<Destination>();
    ImageToQt::ColourTable m_table{};
    bool m_grey = false;
    std::vector<JSAMPLE> m_scratch;
};

} // namespace

bool WriteJpeg(const Image& image, QIODevice& device, std::string& reason, int quality)
{
    if (image.IsNull()) {
        reason = Reasons::English(Reason::NoPictureToSave);
        return false;
    }
    const std::unique_ptr<RowWriter> rows =
        OpenJpegRowWriter(image, image.GetHeight(), device, quality, reason);
    return rows && rows->write(image, 0, image.GetHeight(), reason) && rows->finish(reason);
}

std::unique_ptr<RowWriter> OpenJpegRowWriter(const Image& like, int height, QIODevice& device,
                                             int quality, std::string& reason)
{
    if (like.GetWidth() > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        reason = Reasons::English(Reason::TooLargeForJpeg);
        return nullptr;
    }
    auto rows = std::make_unique<JpegRowWriter>(device);
    if (!rows->open(like, height, quality, reason))
        return nullptr;
    return rows;
}
