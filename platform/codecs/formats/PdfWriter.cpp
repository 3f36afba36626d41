/*
 * Builds a PDF from pictures by drawing each one on a cairo PDF surface, whose output goes to a
 * QIODevice through a callback while pages are still being added. A picture is read into a
 * black-and-white mask or BGRA colours, resampled to its size in page dots, packed into a cairo
 * image and painted on its page. The PDF surface starts with the first page that has its pixels
 * ready, and finish must follow the last page to complete the file. Cairo's status is checked
 * after the drawing, and a failed device write is remembered beside it.
 */
#include "PdfWriter.h"

#include "Image.h"
#include "Reasons.h"
#include "Resample.h"

#include <QIODevice>

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// In dots, taken off each side of the drawn picture. It has to stay under half a dot, or the
// centres of the outermost dots would no longer be covered.
constexpr double kInset = 0.125;

// The picture's pixels as the page needs them: a mask when every pixel is pure black or white
// (white may be transparent), else colours with alpha.
struct PagePixels
{
    bool lines = true;
    bool opaque = true;
    // Filled for a line picture, in which case colours ends up empty; otherwise this one stays
    // empty.
    std::vector<std::uint8_t> mask;    // one byte a pixel, 1 black
    std::vector<std::uint8_t> colours; // B, G, R, A
};

void ReadPixel(const Image& image, int x, int y, std::uint8_t* bgra)
{
    // The pitch may be negative, so the offset is computed as a signed, pointer-sized value.
    const std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
    switch (image.GetBPP()) {
    case 24:
        std::memcpy(bgra, row + 3 * x, 3);
        bgra[3] = 255;
        break;
    case 32:
        std::memcpy(bgra, row + 4 * x, 4);
        // Without the alpha flag the fourth byte carries no opacity, so it is overwritten.
        if (!image.HasAlphaChannel())
            bgra[3] = 255;
        break;
    // Other depths go through GetPixel, slower but independent of how the row is packed; a
    // COLORREF has no alpha, hence 255.
    default: {
        const COLORREF c = image.GetPixel(x, y);
        bgra[0] = std::uint8_t(GetBValue(c));
        bgra[1] = std::uint8_t(GetGValue(c));
        bgra[2] = std::uint8_t(GetRValue(c));
        bgra[3] = 255;
        break;
    }
    }
}

PagePixels PixelsOf(const Image& image)
{
    const int width = image.GetWidth(), height = image.GetHeight();
    const std::size_t count = std::size_t(width) * std::size_t(height);
    PagePixels pixels;
    pixels.colours.resize(count * 4);
    std::uint8_t* p = pixels.colours.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4) {
            ReadPixel(image, x, y, p);
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255;
            // Fully transparent white passes because a stencil leaves the paper bare there anyway.
            // Transparent black does not, and makes the picture a colour one.
            const bool white =
                p[0] == 255 && p[1] == 255 && p[2] == 255 && (p[3] == 255 || p[3] == 0);
            pixels.lines = pixels.lines && (black || white);
            pixels.opaque = pixels.opaque && p[3] == 255;
        }
    if (pixels.lines) {
        pixels.mask.resize(count);
        // Blue alone decides here: in a line picture it is 0 for black and 255 for white.
        for (std::size_t i = 0; i < count; ++i)
            pixels.mask[i] = pixels.colours[4 * i] == 0;
        pixels.colours = {};
    }
    return pixels;
}

struct SurfaceDeleter
{
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
struct ContextDeleter
{
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct PatternDeleter
{
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};

// An image surface ready for its pixels to be written; std::bad_alloc when cairo cannot make it.
SurfacePtr NewImageSurface(cairo_format_t format, int width, int height)
{
    // Cairo returns an error surface rather than null, so the status is what tells failure, and
    // the surface is still released.
    SurfacePtr surface(cairo_image_surface_create(format, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::bad_alloc();
    // Cairo wants a flush before its pixels are touched directly, and a mark_dirty after they were
    // changed.
    cairo_surface_flush(surface.get());
    return surface;
}

std::uint8_t* SurfaceRow(cairo_surface_t* surface, int y)
{
    // The stride is cairo's own and may be longer than the pixels of a row.
    return cairo_image_surface_get_data(surface) +
           std::ptrdiff_t(y) * cairo_image_surface_get_stride(surface);
}

// The picture at its size on the page, as a cairo image: A1 for lines (set bits are black),
// RGB24 or premultiplied ARGB32 for colours.
SurfacePtr PageImage(const PagePixels& pixels, int width, int height, const PdfPlacement& place)
{
    const int w = place.width, h = place.height;
    if (pixels.lines) {
        std::vector<std::uint8_t> dots(std::size_t(w) * std::size_t(h));
        ResampleLines(pixels.mask.data(), width, height, dots.data(), w, h);
        SurfacePtr surface = NewImageSurface(CAIRO_FORMAT_A1, w, h);
        for (int y = 0; y < h; ++y) {
            // Cairo aligns rows to four bytes, so a row can be filled as 32-bit words: pixel 37 is
            // bit 5 of word 1, and a width of 33 takes two words.
            auto* words = reinterpret_cast<std::uint32_t*>(SurfaceRow(surface.get(), y));
            std::fill(words, words + (w + 31) / 32, 0u);
            const std::uint8_t* row = dots.data() + std::size_t(y) * std::size_t(w);
            // The first pixel in the low bit on this (little-endian) processor, as cairo wants.
            for (int x = 0; x < w; ++x)
                if (row[x])
                    words[x >> 5] |= 1u << (x & 31);
        }
        cairo_surface_mark_dirty(surface.get());
        return surface;
    }

    std::vector<std::uint8_t> dots(std::size_t(w) * std::size_t(h) * 4);
    ResampleColours(pixels.colours.data(), width, height, dots.data(), w, h);
    SurfacePtr surface =
        NewImageSurface(pixels.opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(SurfaceRow(surface.get(), y));
        const std::uint8_t* in = dots.data() + std::size_t(y) * std::size_t(w) * 4;
        for (int x = 0; x < w; ++x, in += 4) {
            const std::uint32_t a = pixels.opaque ? 255 : in[3];
            // Rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100, and alpha 255
            // leaves the colour as it was. ARGB32 needs colours no larger than their alpha, which
            // this keeps.
            const auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            out[x] = a << 24 | premultiplied(in[2]) << 16 | premultiplied(in[1]) << 8 |
                     premultiplied(in[0]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

} // namespace

class PdfBook::Surface
{
public:
    Surface(QIODevice& device, const PdfPage& page) : m_device(device), m_page(page) {}

    // Cairo calls this with the Surface's address as closure, so the object must not move while
    // m_pdf lives. Destroying an unfinished surface also finishes it, so the device must outlive
    // the book even when finish was never called.
    static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length)
    {
        auto* self = static_cast<Surface*>(closure);
        // A short write counts as a failure too, since the PDF's offsets would no longer match the
        // bytes.
        if (self->m_device.write(reinterpret_cast<const char*>(data), qint64(length)) !=
            qint64(length)) {
            self->m_writeFailed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }

    // The reason for cairo's status, once something went wrong.
    std::string Failure(cairo_status_t status) const
    {
        // The flag comes first so that the device's own message is given even if cairo reports
        // another status.
        if (m_writeFailed || status == CAIRO_STATUS_WRITE_ERROR)
            return Reasons::English(Reason::CannotWriteFileBecause,
                                    m_device.errorString().toStdString());
        if (status == CAIRO_STATUS_NO_MEMORY)
            return Reasons::English(Reason::NotEnoughMemory);
        return Reasons::English(Reason::CannotEncodePicture);
    }

    bool add(const Image& image, std::string& reason)
    {
        if (image.IsNull()) {
            reason = Reasons::English(Reason::NoPictureToSave);
            return false;
        }
        const PdfPlacement place = PlaceOnPage(m_page, image.GetWidth(), image.GetHeight());
        // Made before the PDF is touched: running out of memory here leaves the pages already
        // added as they were.
        SurfacePtr picture;
        try {
            picture = PageImage(PixelsOf(image), image.GetWidth(), image.GetHeight(), place);
        } catch (const std::bad_alloc&) {
            reason = Reasons::English(Reason::NotEnoughMemory);
            return false;
        }

        if (!m_pdf) {
            // The surface needs a page size from the start, so it waits for the first placement.
            m_pdf.reset(cairo_pdf_surface_create_for_stream(&Write, this, place.pageWidthPt,
                                                            place.pageHeightPt));
            cairo_pdf_surface_set_metadata(m_pdf.get(), CAIRO_PDF_METADATA_CREATOR, "Quillet");
            // No date: the same pictures make the same file.
            cairo_pdf_surface_set_metadata(m_pdf.get(), CAIRO_PDF_METADATA_CREATE_DATE, "");
        } else {
            // Cairo takes a new size only before anything is drawn on the current page, which
            // holds here because each page ends with cairo_show_page.
            cairo_pdf_surface_set_size(m_pdf.get(), place.pageWidthPt, place.pageHeightPt);
        }
        if (const cairo_status_t status = cairo_surface_status(m_pdf.get()); status) {
            reason = Failure(status);
            return false;
        }

        const std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(m_pdf.get()));
        // One unit a dot, from the page's top left. The picture covers its dots short of an
        // eighth of a dot on every side: each of its pixels then falls on one whole dot both for
        // renderers that take the dots whose centres it covers and for those (poppler) that
        // take every dot its corners touch.
        cairo_scale(cr.get(), kPointsPerInch / m_page.dpi, kPointsPerInch / m_page.dpi);
        // The pattern keeps its own reference to the picture's surface.
        const std::unique_ptr<cairo_pattern_t, PatternDeleter> pattern(
            cairo_pattern_create_for_surface(picture.get()));
        // Nearest keeps pixels from being blended with their neighbours.
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
        cairo_matrix_t matrix;
        // A pattern matrix leads from the page to the picture, so it is the inverse of the
        // placement. With left 100 and width 800, x = 100.125 gives 0 and x = 899.875 gives 799.75
        // * 800 / 799.75 = 800.
        cairo_matrix_init_scale(&matrix, place.width / (place.width - 2 * kInset),
                                place.height / (place.height - 2 * kInset));
        // Cairo applies this shift before the scale above, so it is in page dots.
        cairo_matrix_translate(&matrix, -(place.left + kInset), -(place.top + kInset));
        cairo_pattern_set_matrix(pattern.get(), &matrix);
        // An A1 image holds coverage and no colour: black is painted through its set bits and the
        // rest of the page stays untouched.
        if (cairo_image_surface_get_format(picture.get()) == CAIRO_FORMAT_A1) {
            cairo_set_source_rgb(cr.get(), 0, 0, 0);
            cairo_mask(cr.get(), pattern.get());
        } else {
            cairo_set_source(cr.get(), pattern.get());
            cairo_paint(cr.get());
        }
        cairo_show_page(cr.get());
        // A cairo context keeps its first error, so one check after the page is shown covers the
        // drawing calls above.
        if (const cairo_status_t status = cairo_status(cr.get()); status) {
            reason = Failure(status);
            return false;
        }
        ++m_pages;
        return true;
    }

    bool finish(std::string& reason)
    {
        if (!m_pdf) {
            reason = Reasons::English(Reason::NoPictureToSave);
            return false;
        }
        // Writes out what cairo still holds, including the end of the file, so a device error may
        // first show here.
        cairo_surface_finish(m_pdf.get());
        if (const cairo_status_t status = cairo_surface_status(m_pdf.get()); status) {
            reason = Failure(status);
            return false;
        }
        return true;
    }

    int pages() const { return m_pages; }

private:
    QIODevice& m_device;
    PdfPage m_page;
    // Null until the first page; finish takes that as a book without pictures.
    SurfacePtr m_pdf;
    int m_pages = 0;
    bool m_writeFailed = false;
};

PdfBook::PdfBook(QIODevice& device, const PdfPage& page)
    : m_surface(std::make_unique<Surface>(device, page))
{
}

// Defined here because the unique_ptr needs the complete Surface to delete it.
PdfBook::~PdfBook() = default;

bool PdfBook::addPage(const Image& image, std::string& reason)
{
    return m_surface->add(image, reason);
}

int PdfBook::pages() const
{
    return m_surface->pages();
}

bool PdfBook::finish(std::string& reason)
{
    return m_surface->finish(reason);
}

bool WritePdf(const Image& image, QIODevice& device, std::string& reason)
{
    PdfBook book(device, PdfPage{});
    // A failed addPage skips finish, so its reason is not overwritten.
    return book.addPage(image, reason) && book.finish(reason);
}
