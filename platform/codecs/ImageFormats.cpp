#include "ImageFormats.h"

#include "BmpWriter.h"
#include "JpegWriter.h"
#include "PdfWriter.h"
#include "PngWriter.h"
#include "SvgWriter.h"

#include <algorithm>
#include <array>

namespace {

// The extensions each encoder of the platform lists for its format. Only formats that give the
// picture back are written, and JPEG with its known loss; SVG is no copy of the pixels but their
// trace, asked for by name.
constexpr std::array<std::string_view, 1> kPngExtensions{"png"};
constexpr std::array<std::string_view, 2> kBmpExtensions{"bmp", "dib"};
constexpr std::array<std::string_view, 4> kJpegExtensions{"jpg", "jpeg", "jpe", "jfif"};
constexpr std::array<std::string_view, 1> kSvgExtensions{"svg"};
constexpr std::array<std::string_view, 1> kPdfExtensions{"pdf"};

const ImageFormat kFormats[] = {
    {"PNG", kPngExtensions,
     [](const Image& image, QIODevice& device, int, WorkProgress*, std::string& reason) {
         return WritePng(image, device, reason);
     },
     true},
    {"BMP", kBmpExtensions,
     [](const Image& image, QIODevice& device, int, WorkProgress*, std::string& reason) {
         return WriteBmp(image, device, reason);
     },
     true},
    {"JPEG", kJpegExtensions,
     [](const Image& image, QIODevice& device, int quality, WorkProgress*, std::string& reason) {
         return WriteJpeg(image, device, reason, quality);
     }},
    {"SVG", kSvgExtensions,
     [](const Image& image, QIODevice& device, int, WorkProgress* progress, std::string& reason) {
         return SvgTracer::WriteSvg(image, device, reason, progress);
     },
     true},
    // One A4 page at 300 dpi; the batch command and the Python module set the page themselves.
    {"PDF", kPdfExtensions,
     [](const Image& image, QIODevice& device, int, WorkProgress*, std::string& reason) {
         return WritePdf(image, device, reason);
     },
     true},
};

} // namespace

std::span<const ImageFormat> ImageFormats()
{
    return kFormats;
}

const ImageFormat* FormatWrittenAs(std::string_view extension)
{
    for (const ImageFormat& format : kFormats)
        if (format.write && std::find(format.extensions.begin(), format.extensions.end(),
                                      extension) != format.extensions.end())
            return &format;
    return nullptr;
}
