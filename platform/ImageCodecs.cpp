// Loading and saving of Image through Qt's image readers and writers.
#include "Image.h"

#include "BmpFiles.h"
#include "FormatGuards.h"
#include "MoreFormats.h"
#include "SvgTracer.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

// Qt's 32-bit pixels are native words; read as bytes they match the bitmap's B, G, R, A only on
// a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr int kJpegQuality = 90;
// zlib level 4: line pictures come out a little larger than at the default level 6, sooner.
constexpr int kPngCompression = 50;

QString ToQString(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::uint8_t* RowOf(Image& image, int y)
{
    return image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
}

const std::uint8_t* RowOf(const Image& image, int y)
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

// ---- Image -> QImage -------------------------------------------------------------------------

QList<QRgb> ColourTableOf(const Image& image)
{
    const int count = image.GetMaxColorTableEntries();
    std::array<RgbQuad, 256> table{};
    image.GetColorTable(0, count, table.data());
    QList<QRgb> colours;
    colours.reserve(count);
    for (int i = 0; i < count; ++i) {
        const RgbQuad& q = table[std::size_t(i)];
        colours.append(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
    }
    return colours;
}

// A null QImage when memory runs out.
QImage ToQImage(const Image& image)
{
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const auto width3 = std::size_t(width) * 3;
    QImage out;
    switch (image.GetBPP()) {
    case 32:
        out = QImage(width, height,
                     image.HasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (out.isNull())
            return out;
        for (int y = 0; y < height; ++y) {
            std::memcpy(out.scanLine(y), RowOf(image, y), std::size_t(width) * 4);
            if (!image.HasAlphaChannel()) {
                // Qt takes the fourth byte of an opaque pixel to be 255.
                std::uint8_t* p = out.scanLine(y);
                for (int x = 0; x < width; ++x)
                    p[4 * x + 3] = 0xFF;
            }
        }
        return out;
    case 24:
        out = QImage(width, height, QImage::Format_RGB888);
        if (out.isNull())
            return out;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = RowOf(image, y);
            std::uint8_t* d = out.scanLine(y);
            for (std::size_t i = 0; i < width3; i += 3) {
                d[i] = s[i + 2];
                d[i + 1] = s[i + 1];
                d[i + 2] = s[i];
            }
        }
        return out;
    case 16:
        // Qt's 5-5-5 layout is the bitmap's, word for word.
        out = QImage(width, height, QImage::Format_RGB555);
        if (out.isNull())
            return out;
        for (int y = 0; y < height; ++y)
            std::memcpy(out.scanLine(y), RowOf(image, y), std::size_t(width) * 2);
        return out;
    case 8:
    case 4:
        out = QImage(width, height, QImage::Format_Indexed8);
        if (out.isNull())
            return out;
        out.setColorTable(ColourTableOf(image));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = RowOf(image, y);
            std::uint8_t* d = out.scanLine(y);
            if (image.GetBPP() == 8) {
                std::memcpy(d, s, std::size_t(width));
            } else {
                for (int x = 0; x < width; ++x)
                    d[x] = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
            }
        }
        return out;
    case 1:
        out = QImage(width, height, QImage::Format_Mono);
        if (out.isNull())
            return out;
        out.setColorTable(ColourTableOf(image));
        for (int y = 0; y < height; ++y)
            std::memcpy(out.scanLine(y), RowOf(image, y), std::size_t(width + 7) / 8);
        return out;
    default:
        return out;
    }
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

    QFile file(ToQString(path));
    if (!file.open(QIODevice::ReadOnly)) {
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

    if (const auto kind = MoreFormats::Recognise(bytes, std::size_t(data.size()));
        kind != MoreFormats::Kind::None) {
        const bool decoded =
            MoreFormats::Decode(kind, reinterpret_cast<const std::uint8_t*>(data.constData()),
                                std::size_t(data.size()), image, reason);
        data = QByteArray();
        return decoded;
    }

    const BmpFacts bmp = ReadBmpFacts(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                      std::size_t(data.size()));
    const std::int64_t maxPixels = FormatGuards::MaxDecodePixels();
    if (const auto header = FormatGuards::ReadDeclaredSize(
            reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
        header && FormatGuards::ExceedsPixelBudget(header->width, header->height, maxPixels)) {
        reason = "picture too large (" + std::to_string(std::abs(header->width)) + " x " +
                 std::to_string(std::abs(header->height)) + ")";
        return false;
    }
    // Our own budget decides; Qt's limit stays as a backstop for readers that report no size,
    // at 8 bytes a pixel for the widest format a reader produces.
    QImageReader::setAllocationLimit(int(maxPixels * 8 / (1024 * 1024) + 1));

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
    RestoreBmpDetails(bmp, image);
    return true;
}

// ---- Saving ----------------------------------------------------------------------------------

std::string LowerExtension(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return ext;
}

bool SaveTo(const Image& image, const std::filesystem::path& path, int jpegQuality,
            std::string& reason)
{
    if (image.IsNull()) {
        reason = "no picture to save";
        return false;
    }
    const std::string ext = LowerExtension(path);
    if (ext.empty()) {
        reason = "no file type in the name";
        return false;
    }
    const QByteArray format = QByteArray::fromStdString(ext);
    const bool svg = ext == "svg";
    if (!svg && !QImageWriter::supportedImageFormats().contains(format)) {
        reason = "cannot save as ." + ext;
        return false;
    }

    // Bitmaps are written by our own encoder: Qt's drops alpha and changes some depths.
    const bool bmp = ext == "bmp";
    QImage picture;
    if (!bmp && !svg) {
        picture = ToQImage(image);
        if (picture.isNull()) {
            reason = "not enough memory";
            return false;
        }
    }

    // The target is replaced only once the new file is complete; a failure leaves it as it was
    // and removes the temporary file.
    QSaveFile file(ToQString(path));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = "cannot write file (" + file.errorString().toStdString() + ")";
        return false;
    }

    if (bmp || svg) {
        if (!(bmp ? WriteBmp(image, file, reason) : SvgTracer::WriteSvg(image, file, reason))) {
            file.cancelWriting();
            return false;
        }
    } else {
        QImageWriter writer(&file, format);
        if (format == "jpg" || format == "jpeg")
            writer.setQuality(jpegQuality > 0 ? jpegQuality : kJpegQuality);
        else if (format == "png")
            writer.setCompression(kPngCompression);
        if (!writer.write(picture)) {
            reason = "cannot encode picture (" + writer.errorString().toStdString() + ")";
            file.cancelWriting();
            return false;
        }
    }

    if (!file.commit()) {
        reason = "cannot write file (" + file.errorString().toStdString() + ")";
        return false;
    }
    return true;
}

} // namespace

namespace {

// Runs one of the loaders: on failure the Image is empty and `reason` says why.
template <typename Loader> long LoadWith(Image& image, std::string* reason, Loader&& loader)
{
    image.Destroy();
    std::string why;
    bool loaded = false;
    try {
        QByteArray data;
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
    return LoadWith(*this, reason, [&](QByteArray& data, std::string& why) {
        return ReadWholeFile(path, data, why);
    });
}

long Image::LoadFromMemory(const std::uint8_t* data, std::size_t size, std::string* reason)
{
    return LoadWith(*this, reason, [&](QByteArray& copy, std::string& why) {
        return CopyBytes(data, size, copy, why);
    });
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
