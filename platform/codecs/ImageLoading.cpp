// Loading of Image: our own decoders first, Qt's readers for the rest, all behind the same guards.
#include "Image.h"

#include "BmpReader.h"
#include "FormatGuards.h"
#include "LargePages.h"
#include "MoreFormats.h"
#include "OwnDecoders.h"
#include "QImageImport.h"
#include "Reasons.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool ReadWholeFile(const std::filesystem::path& path, QByteArray& data, std::string& reason)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        reason = Reasons::English(Reason::FileNotFound);
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        reason = Reasons::English(Reason::NotAFile);
        return false;
    }

    // Opened by the path's own bytes: Qt's file-name decoding cannot spell every name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        reason = Reasons::English(Reason::CannotOpenFile);
        return false;
    }
    const qint64 size = file.size();
    if (auto refusal = FormatGuards::CheckFileSize(std::uint64_t(std::max<qint64>(size, 0)))) {
        reason = *refusal;
        return false;
    }
    if (size <= 0) {
        reason = Reasons::English(Reason::EmptyFile);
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
        reason = Reasons::English(Reason::CannotReadFile);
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
    if (auto refusal = FormatGuards::CheckFileSize(size)) {
        reason = *refusal;
        return false;
    }
    if (size == 0 || !source) {
        reason = Reasons::English(Reason::EmptyFile);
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
        reason = FormatGuards::TooLargeReason(std::abs(header->width), std::abs(header->height));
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
        reason =
            FormatGuards::TooLargeReason(std::abs(declared.width()), std::abs(declared.height()));
        return false;
    }

    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) {
        // No reader knows the bytes, or one knows them and cannot make a picture of them.
        reason = reader.error() == QImageReader::UnsupportedFormatError
                     ? Reasons::English(Reason::UnsupportedFormat)
                     : Reasons::English(Reason::NotAPictureOrDamaged);
        return false;
    }
    buffer.close();
    data = QByteArray(); // the file's bytes are no longer needed

    if (FormatGuards::ExceedsPixelBudget(decoded.width(), decoded.height(), maxPixels)) {
        reason = FormatGuards::TooLargeReason(decoded.width(), decoded.height());
        return false;
    }
    if (!FromQImage(std::move(decoded), image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}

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
        why = Reasons::English(Reason::NotEnoughMemory);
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
