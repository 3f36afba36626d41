#include "ImageFormats.h"

#include "AvifReader.h"
#include "BmpReader.h"
#include "BmpWriter.h"
#include "FormatHeads.h"
#include "GifReader.h"
#include "HeifReader.h"
#include "Image.h"
#include "JpegReader.h"
#include "JpegWriter.h"
#include "LoadSource.h"
#include "PdfWriter.h"
#include "PngReader.h"
#include "PngWriter.h"
#include "QtReader.h"
#include "RowStreams.h"
#include "SvgWriter.h"
#include "TiffReader.h"
#include "WebpReader.h"

#include <algorithm>
#include <array>

namespace {

using FormatGuards::DeclaredSize;

// The extensions each encoder of the platform lists for its format. Only formats that give the
// picture back are written, and JPEG with its known loss; SVG is no copy of the pixels but their
// trace, asked for by name.
constexpr std::array<std::string_view, 1> kPngExtensions{"png"};
constexpr std::array<std::string_view, 2> kBmpExtensions{"bmp", "dib"};
constexpr std::array<std::string_view, 4> kJpegExtensions{"jpg", "jpeg", "jpe", "jfif"};
constexpr std::array<std::string_view, 1> kSvgExtensions{"svg"};
constexpr std::array<std::string_view, 1> kPdfExtensions{"pdf"};

// The readers that want every byte in memory, called on the whole file.
template <bool (*Decode)(const std::uint8_t*, std::size_t, const DeclaredSize&, Image&,
                         std::string&)>
bool ReadWhole(LoadSource& source, const DeclaredSize& admitted, Image& image, std::string& reason)
{
    const std::uint8_t* data = source.Whole(reason);
    return data && Decode(data, std::size_t(source.Size()), admitted, image, reason);
}

bool DecodeBmpAdmitted(const std::uint8_t* data, std::size_t size, const DeclaredSize&,
                       Image& image, std::string& reason)
{
    return DecodeBmp(data, size, image, reason);
}

bool ReadBmp(LoadSource& source, const DeclaredSize& admitted, Image& image, std::string& reason)
{
    // Uncompressed bitmaps go from the file straight into the picture's rows.
    image.Destroy();
    if (const auto rows = OpenBmpRows(source, reason))
        return ReadAllRows(*rows, image, reason);
    if (!reason.empty())
        return false;
    return ReadWhole<DecodeBmpAdmitted>(source, admitted, image, reason);
}

std::unique_ptr<RowReader> BmpRowsAdmitted(LoadSource& source, const DeclaredSize&,
                                           std::string& reason)
{
    return OpenBmpRows(source, reason);
}

bool WriteAsPng(const Image& image, QIODevice& device, int, WorkProgress*, std::string& reason)
{
    return WritePng(image, device, reason);
}

std::unique_ptr<RowWriter> PngRowsAs(const Image& like, int height, QIODevice& device, int,
                                     std::string& reason)
{
    return OpenPngRows(like, height, device, reason);
}

bool WriteAsBmp(const Image& image, QIODevice& device, int, WorkProgress*, std::string& reason)
{
    return WriteBmp(image, device, reason);
}

std::unique_ptr<RowWriter> BmpRowsAs(const Image& like, int height, QIODevice& device, int,
                                     std::string& reason)
{
    return OpenBmpRowWriter(like, height, device, reason);
}

bool WriteAsJpeg(const Image& image, QIODevice& device, int quality, WorkProgress*,
                 std::string& reason)
{
    return WriteJpeg(image, device, reason, quality);
}

bool WriteAsSvg(const Image& image, QIODevice& device, int, WorkProgress* progress,
                std::string& reason)
{
    return SvgTracer::WriteSvg(image, device, reason, progress);
}

bool WriteAsPdf(const Image& image, QIODevice& device, int, WorkProgress*, std::string& reason)
{
    return WritePdf(image, device, reason);
}

bool Anything(const std::uint8_t*, std::size_t)
{
    return true;
}

// How far each format can compress, at most: AV1 and HEVC code a flat picture in less than a bit
// a block of 64 x 64, VP8L a run of 4096 pixels in a few bits. A flat 12000 x 12000 picture is
// 1821 bytes from avifenc (79000 pixels a byte), 32877 from heif-enc, 5560 from cwebp
// -lossless (26000 pixels a byte): the bounds leave a margin of ten or more over those.
constexpr std::uint64_t kIsoPixelsPerByte = 1u << 20;
constexpr std::uint64_t kWebpPixelsPerByte = 1u << 18;

const ImageFormat kFormats[] = {
    {"PNG", FormatHeads::IsPng, FormatHeads::PngSize, nullptr, Reason::PngNoHeaderChunk, 0, ReadPng,
     kPngExtensions, WriteAsPng, true, OpenPngRowReader, PngRowsAs},
    {"BMP", LooksLikeBmp, FormatHeads::BmpSize, nullptr, Reason::BmpHeaderCutShort, 0, ReadBmp,
     kBmpExtensions, WriteAsBmp, true, BmpRowsAdmitted, BmpRowsAs},
    {"JPEG", LooksLikeJpeg, FormatHeads::JpegSize, nullptr, Reason::JpegNoPicture, 0, ReadJpeg,
     kJpegExtensions, WriteAsJpeg, false, OpenJpegRows, OpenJpegRowWriter},
    {"SVG", nullptr, nullptr, nullptr, Reason::UnsupportedFormat, 0, nullptr, kSvgExtensions,
     WriteAsSvg, true},
    // One A4 page at 300 dpi; the batch command and the Python module set the page themselves.
    {"PDF", nullptr, nullptr, nullptr, Reason::UnsupportedFormat, 0, nullptr, kPdfExtensions,
     WriteAsPdf, true},
    {"GIF",
     FormatHeads::IsGif,
     FormatHeads::GifSize,
     nullptr,
     Reason::GifEndsEarly,
     0,
     ReadGif,
     {},
     nullptr},
    {"WebP",
     FormatHeads::IsWebp,
     FormatHeads::WebpSize,
     nullptr,
     Reason::WebpDamaged,
     kWebpPixelsPerByte,
     ReadWhole<DecodeWebp>,
     {},
     nullptr},
    {"TIFF",
     FormatHeads::IsTiff,
     FormatHeads::TiffSize,
     FormatHeads::TiffSizeAt,
     Reason::TiffNoSize,
     0,
     ReadTiff,
     {},
     nullptr,
     false,
     OpenTiffRows},
    {"AVIF",
     FormatHeads::IsAvif,
     FormatHeads::IsoItemSize,
     nullptr,
     Reason::AvifDamaged,
     kIsoPixelsPerByte,
     ReadWhole<DecodeAvif>,
     {},
     nullptr},
    {"HEIF",
     FormatHeads::IsHeif,
     FormatHeads::IsoItemSize,
     nullptr,
     Reason::HeifDamaged,
     kIsoPixelsPerByte,
     ReadWhole<DecodeHeif>,
     {},
     nullptr},
    // Whatever else Qt's image readers know (ICO, PPM, XPM, ...), decided by the content.
    {"other",
     Anything,
     QtReaderSize,
     nullptr,
     Reason::UnsupportedFormat,
     0,
     ReadWhole<DecodeWithQt>,
     {},
     nullptr},
};

} // namespace

std::span<const ImageFormat> ImageFormats()
{
    return kFormats;
}

const ImageFormat& FormatOfHead(const std::uint8_t* head, std::size_t size)
{
    for (const ImageFormat& format : kFormats)
        if (format.recognise && format.recognise(head, size))
            return format;
    return kFormats[std::size(kFormats) - 1];
}

const ImageFormat* FormatWrittenAs(std::string_view extension)
{
    for (const ImageFormat& format : kFormats)
        if (format.write && std::find(format.extensions.begin(), format.extensions.end(),
                                      extension) != format.extensions.end())
            return &format;
    return nullptr;
}
