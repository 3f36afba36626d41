#include "QtReader.h"

#include "Image.h"
#include "PictureBuffer.h"
#include "QImageImport.h"
#include "Reasons.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <mutex>

namespace {

// The bytes as a device, without a copy.
class BytesDevice
{
public:
    BytesDevice(const std::uint8_t* data, std::size_t size)
        : m_bytes(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)))
    {
        m_buffer.setBuffer(&m_bytes);
        m_buffer.open(QIODevice::ReadOnly);
    }
    QBuffer& device() { return m_buffer; }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
};

// Qt's image plugins are found and loaded once, by the first file only they can read, rather
// than raced for by threads decoding at once; a run that meets no such file loads none.
void LoadPluginsOnce()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] { QImageReader::supportedImageFormats(); });
}

} // namespace

std::optional<FormatGuards::DeclaredSize> QtReaderSize(const std::uint8_t* data, std::size_t size)
{
    LoadPluginsOnce();
    BytesDevice bytes(data, size);
    QImageReader reader(&bytes.device());
    if (!reader.canRead())
        return std::nullopt;
    const QSize declared = reader.size();
    if (!declared.isValid())
        return FormatGuards::DeclaredSize{0, 0};
    return FormatGuards::DeclaredSize{declared.width(), declared.height()};
}

bool DecodeWithQt(const std::uint8_t* data, std::size_t size,
                  const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason,
                  const char* format)
{
    LoadPluginsOnce();
    BytesDevice bytes(data, size);
    QImageReader reader(&bytes.device(), format);
    reader.setAutoTransform(true);
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) {
        // No reader knows the bytes, or one knows them and cannot make a picture of them.
        reason = reader.error() == QImageReader::UnsupportedFormatError
                     ? Reasons::English(Reason::UnsupportedFormat)
                     : Reasons::English(Reason::NotAPictureOrDamaged);
        return false;
    }
    if (!WithinAdmitted(decoded.width(), decoded.height(), admitted)) {
        reason = Reasons::English(Reason::NotAPictureOrDamaged);
        return false;
    }
    if (!FromQImage(std::move(decoded), image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}

bool DecodeWithQt(const std::uint8_t* data, std::size_t size,
                  const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    return DecodeWithQt(data, size, admitted, image, reason, nullptr);
}
