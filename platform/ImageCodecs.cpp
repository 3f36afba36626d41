// Loading and saving of Image: our own decoders and encoders, Qt's readers for the rest.
#include "Image.h"

#include "AtomicFile.h"
#include "BmpDecoder.h"
#include "BmpFiles.h"
#include "FormatGuards.h"
#include "JpegWriter.h"
#include "LargePages.h"
#include "MoreFormats.h"
#include "OwnDecoders.h"
#include "PngWriter.h"
#include "SaveFormats.h"
#include "SvgTracer.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

// Qt's 32-bit pixels are native words; read as bytes they match the bitmap's B, G, R, A only on
// a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

std::uint8_t* RowOf(Image& image, int y)
{
    return image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
}

RgbQuad ToQuad(QRgb c)
{
    RgbQuad q;
    q.rgbRed = std::uint8_t(qRed(c));
    q.rgbGreen = std::uint8_t(qGreen(c));
    q.rgbBlue = std::uint8_t(qBlue(c));
    return q;
}

// ---- QImage -> Image -------------------------------------------------------------------------

bool FromIndexed(const QImage& src, int bpp, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), bpp))
        return false;
    const QList<QRgb> colours = src.colorTable();
    std::array<RgbQuad, 256> table{};
    const int count = std::min<int>(int(colours.size()), out.GetMaxColorTableEntries());
    for (int i = 0; i < count; ++i)
        table[std::size_t(i)] = ToQuad(colours[i]);
    out.SetColorTable(0, out.GetMaxColorTableEntries(), table.data());

    const int width = src.width();
    const std::size_t rowBytes = bpp == 1 ? std::size_t(width + 7) / 8 : std::size_t(width);
    // Bits past the last pixel stay clear, whatever the decoder left there.
    const std::uint8_t lastMask =
        bpp == 1 && width % 8 != 0 ? std::uint8_t(0xFF << (8 - width % 8)) : std::uint8_t(0xFF);
    for (int y = 0; y < src.height(); ++y) {
        std::uint8_t* dst = RowOf(out, y);
        std::memcpy(dst, src.constScanLine(y), rowBytes);
        dst[rowBytes - 1] &= lastMask;
    }
    return true;
}

bool FromGrayscale(const QImage& src, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), 8))
        return false;
    std::array<RgbQuad, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] = RgbQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    out.SetColorTable(0, 256, table.data());
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(RowOf(out, y), src.constScanLine(y), std::size_t(src.width()));
    return true;
}

bool FromArgb32(const QImage& src, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), 32, Image::createAlphaChannel))
        return false;
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(RowOf(out, y), src.constScanLine(y), std::size_t(src.width()) * 4);
    return true;
}

bool FromRgb32(const QImage& src, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), 24))
        return false;
    const int width = src.width();
    for (int y = 0; y < src.height(); ++y) {
        const std::uint8_t* s = src.constScanLine(y);
        std::uint8_t* d = RowOf(out, y);
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    return true;
}

bool FromBgr888(const QImage& src, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), 24))
        return false;
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(RowOf(out, y), src.constScanLine(y), std::size_t(src.width()) * 3);
    return true;
}

// Depth follows the picture: 1 or 8 bits with its table, 8 bits with a grey table, 32 bits with
// alpha when it has alpha, 24 bits for any other colour picture. False when memory runs out.
bool FromQImage(QImage src, Image& out)
{
    const bool alpha = src.hasAlphaChannel();
    switch (src.format()) {
    case QImage::Format_Mono:
        if (!alpha && src.colorCount() > 0)
            return FromIndexed(src, 1, out);
        break;
    case QImage::Format_MonoLSB:
        if (!alpha && src.colorCount() > 0) {
            src = src.convertToFormat(QImage::Format_Mono);
            return !src.isNull() && FromIndexed(src, 1, out);
        }
        break;
    case QImage::Format_Indexed8:
        if (!alpha && src.colorCount() > 0)
            return FromIndexed(src, 8, out);
        break;
    case QImage::Format_Grayscale8:
        return FromGrayscale(src, out);
    case QImage::Format_Grayscale16:
        src = src.convertToFormat(QImage::Format_Grayscale8);
        return !src.isNull() && FromGrayscale(src, out);
    case QImage::Format_RGB32:
        return FromRgb32(src, out);
    case QImage::Format_BGR888:
        return FromBgr888(src, out);
    default:
        break;
    }
    if (alpha) {
        if (src.format() != QImage::Format_ARGB32)
            src = src.convertToFormat(QImage::Format_ARGB32);
        return !src.isNull() && FromArgb32(src, out);
    }
    src = src.convertToFormat(QImage::Format_BGR888);
    return !src.isNull() && FromBgr888(src, out);
}

// ---- Loading ---------------------------------------------------------------------------------

bool ReadWholeFile(const std::filesystem::path& path, QByteArray& data, std::string& reason)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        reason = "file not found";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        reason = "not a file";
        return false;
    }

    // Opened by the path's own bytes: Qt's file-name decoding cannot spell every name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        reason = "cannot open file";
        return false;
    }
    const qint64 size = file.size();
    if (size > FormatGuards::kMaxFileBytes) {
        reason = "file too large";
        return false;
    }
    if (size <= 0) {
        reason = "empty file";
        return false;
    }
    data.resize(size);
    PreferLargePages(data.data(), std::uint64_t(size));
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(data.data() + done, size - done);
        if (got <= 0)
            break;
        done += got;
    }
    if (done != size) {
        reason = "cannot read file";
        return false;
    }
    return true;
}

// Plain bitmaps go from the file straight into the picture's rows; nothing for other files, which
// are read whole (also for every refusal's reason).
std::optional<bool> ReadPlainBmpFile(const std::filesystem::path& path, Image& image,
                                     std::string& reason)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    // Opened by the path's own bytes, as every read is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    QFile file;
    if (fd < 0 ||
        !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    const qint64 size = file.size();
    if (size <= 0 || size > FormatGuards::kMaxFileBytes)
        return std::nullopt;
    return ReadPlainBmp(file, std::uint64_t(size), FormatGuards::MaxDecodePixels(), image, reason);
}

// Bytes held in memory face the same limits as a file's.
bool CopyBytes(const std::uint8_t* source, std::size_t size, QByteArray& data, std::string& reason)
{
    if (std::uint64_t(size) > std::uint64_t(FormatGuards::kMaxFileBytes)) {
        reason = "file too large";
        return false;
    }
    if (size == 0 || !source) {
        reason = "empty file";
        return false;
    }
    // A copy: the guards below strip chunks in place.
    data = QByteArray(reinterpret_cast<const char*>(source), qsizetype(size));
    return true;
}

// Everything after the bytes are in memory; `data` is consumed.
bool DecodeInto(Image& image, QByteArray& data, std::string& reason)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
    if (auto refusal = FormatGuards::CheckKnownTraps(bytes, std::size_t(data.size()))) {
        reason = *refusal;
        return false;
    }
    data.truncate(qsizetype(FormatGuards::StripPngText(bytes, std::size_t(data.size()))));

    // WebP, TIFF, HEIF and AVIF go to their own libraries, which check their own headers.
    if (const auto kind = MoreFormats::Recognise(bytes, std::size_t(data.size()));
        kind != MoreFormats::Kind::None) {
        const bool decoded =
            MoreFormats::Decode(kind, reinterpret_cast<const std::uint8_t*>(data.constData()),
                                std::size_t(data.size()), image, reason);
        data = QByteArray();
        return decoded;
    }

    const std::int64_t maxPixels = FormatGuards::MaxDecodePixels();
    if (const auto header = FormatGuards::ReadDeclaredSize(
            reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
        header && FormatGuards::ExceedsPixelBudget(header->width, header->height, maxPixels)) {
        reason = "picture too large (" + std::to_string(std::abs(header->width)) + " x " +
                 std::to_string(std::abs(header->height)) + ")";
        return false;
    }
    if (const auto own = DecodeOwnFormat(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                         std::size_t(data.size()), maxPixels, image, reason))
        return *own;

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer); // no format given: the content decides, not the name
    reader.setAutoTransform(true);

    const QSize declared = reader.size();
    if (FormatGuards::ExceedsPixelBudget(declared.width(), declared.height(), maxPixels)) {
        reason = "picture too large (" + std::to_string(std::abs(declared.width())) + " x " +
                 std::to_string(std::abs(declared.height())) + ")";
        return false;
    }

    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) {
        // No reader knows the bytes, or one knows them and cannot make a picture of them.
        reason = reader.error() == QImageReader::UnsupportedFormatError
                     ? "unsupported format"
                     : "not a picture or damaged";
        return false;
    }
    buffer.close();
    data = QByteArray(); // the file's bytes are no longer needed

    if (FormatGuards::ExceedsPixelBudget(decoded.width(), decoded.height(), maxPixels)) {
        reason = "picture too large (" + std::to_string(decoded.width()) + " x " +
                 std::to_string(decoded.height()) + ")";
        return false;
    }
    if (!FromQImage(std::move(decoded), image)) {
        reason = "not enough memory";
        return false;
    }
    return true;
}

// ---- Saving ----------------------------------------------------------------------------------

bool SaveTo(const Image& image, const std::filesystem::path& path, int jpegQuality,
            std::string& reason)
{
    if (image.IsNull()) {
        reason = "no picture to save";
        return false;
    }
    const std::string ext = SaveFormats::ExtensionOf(path);
    if (ext.empty()) {
        reason = "no file type in the name";
        return false;
    }
    if (!SaveFormats::IsSaveExtension(ext)) {
        reason = "cannot save as ." + ext;
        return false;
    }

    // Every accepted format has our own encoder, working straight from the rows with no
    // full-size copy: Qt's writers drop a bitmap's alpha, change some depths and keep line
    // pictures at full depth.
    // The target is replaced only once the new file is complete; a failure leaves it as it was
    // and removes the temporary file.
    AtomicFile file;
    if (!file.open(path, reason))
        return false;

    bool written = false;
    if (ext == "bmp")
        written = WriteBmp(image, file.device(), reason);
    else if (ext == "png")
        written = WritePng(image, file.device(), reason);
    else if (ext == "jpg" || ext == "jpeg")
        written = WriteJpeg(image, file.device(), reason, jpegQuality);
    else if (ext == "svg")
        written = SvgTracer::WriteSvg(image, file.device(), reason);
    else
        reason = "cannot save as ." + ext;
    if (!written) {
        // A write the file system refused (a full disk) is named as such, not as the encoder's
        // failure that followed from it.
        if (file.writeFailed())
            reason = file.writeFailure();
        file.cancel();
        return false;
    }

    if (!file.commit(reason))
        return false;
    return true;
}

} // namespace

namespace {

// Runs one of the loaders: on failure the Image is empty and `reason` says why.
// `direct` may decode the picture without the loader (nothing when it does not).
template <typename Loader, typename Direct>
long LoadWith(Image& image, std::string* reason, Loader&& loader, Direct&& direct)
{
    image.Destroy();
    std::string why;
    bool loaded = false;
    try {
        QByteArray data;
        if (const std::optional<bool> done = direct(why))
            loaded = *done;
        else
            loaded = loader(data, why) && DecodeInto(image, data, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
    }
    if (!loaded) {
        image.Destroy();
        if (reason)
            *reason = why;
        return Image::kFail;
    }
    if (reason)
        reason->clear();
    return Image::kOk;
}

} // namespace

long Image::Load(const std::filesystem::path& path, std::string* reason)
{
    return LoadWith(
        *this, reason,
        [&](QByteArray& data, std::string& why) { return ReadWholeFile(path, data, why); },
        [&](std::string& why) { return ReadPlainBmpFile(path, *this, why); });
}

long Image::LoadFromMemory(const std::uint8_t* data, std::size_t size, std::string* reason)
{
    return LoadWith(
        *this, reason,
        [&](QByteArray& copy, std::string& why) { return CopyBytes(data, size, copy, why); },
        [](std::string&) { return std::optional<bool>(); });
}

long Image::Save(const std::filesystem::path& path, std::string* reason, int jpegQuality) const
{
    std::string why;
    bool saved = false;
    try {
        saved = SaveTo(*this, path, jpegQuality, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
    }
    if (reason)
        *reason = saved ? std::string() : why;
    return saved ? kOk : kFail;
}
