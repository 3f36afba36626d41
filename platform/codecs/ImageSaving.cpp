// Saving of Image: the writer the table of formats gives for the extension, into a file replaced
// atomically or into memory.
#include "Image.h"

#include "AtomicFile.h"
#include "ImageFormats.h"
#include "ImageStreams.h"
#include "Reasons.h"
#include "SaveFormats.h"
#include "WorkProgress.h"

#include <QBuffer>
#include <QByteArray>

#include <new>
#include <string>

namespace {

// The format that writes this extension (lower case, no dot), or null with the reason.
const ImageFormat* FormatFor(const Image& image, const std::string& ext, std::string& reason)
{
    if (image.IsNull()) {
        reason = Reasons::English(Reason::NoPictureToSave);
        return nullptr;
    }
    if (ext.empty()) {
        reason = Reasons::English(Reason::NoFileType);
        return nullptr;
    }
    const ImageFormat* format = FormatWrittenAs(ext);
    if (!format)
        reason = Reasons::English(Reason::CannotSaveAs, ext);
    return format;
}

bool SaveTo(const Image& image, const std::filesystem::path& path, int jpegQuality,
            WorkProgress* progress, std::string& reason)
{
    const ImageFormat* format = FormatFor(image, SaveFormats::ExtensionOf(path), reason);
    if (!format)
        return false;

    // Every accepted format has our own encoder, working straight from the rows with no
    // full-size copy: Qt's writers drop a bitmap's alpha, change some depths and keep line
    // pictures at full depth.
    // The target is replaced only once the new file is complete; a failure leaves it as it was
    // and removes the temporary file.
    AtomicFile file;
    if (!file.open(path, reason))
        return false;

    bool written = format->write(image, file.device(), jpegQuality, progress, reason);
    // Stopped at the user's word: the target stays as it was, as after any other failure.
    if (progress && progress->Cancelled()) {
        written = false;
        reason = Reasons::English(Reason::Cancelled);
    }
    if (!written) {
        // A write the file system refused (a full disk) is named as such, not as the encoder's
        // failure that followed from it.
        if (file.writeFailed())
            reason = file.writeFailure();
        file.cancel();
        return false;
    }
    return file.commit(reason);
}

bool SaveToBytes(const Image& image, const std::string& extension, QByteArray& bytes,
                 int jpegQuality, std::string& reason)
{
    const ImageFormat* format = FormatFor(image, SaveFormats::NormalExtension(extension), reason);
    if (!format)
        return false;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!format->write(image, buffer, jpegQuality, nullptr, reason))
        return false;
    buffer.close();
    bytes.swap(encoded);
    return true;
}

// Failures as the caller's reason and result code; running out of memory is one of them.
template <typename Saving> long Outcome(std::string* reason, Saving&& saving)
{
    std::string why;
    bool saved = false;
    try {
        saved = saving(why);
    } catch (const std::bad_alloc&) {
        why = Reasons::English(Reason::NotEnoughMemory);
    }
    if (reason)
        *reason = saved ? std::string() : why;
    return saved ? Image::kOk : Image::kFail;
}

} // namespace

long Image::Save(const std::filesystem::path& path, std::string* reason, int jpegQuality,
                 WorkProgress* progress) const
{
    return Outcome(
        reason, [&](std::string& why) { return SaveTo(*this, path, jpegQuality, progress, why); });
}

long Image::SaveToMemory(const std::string& extension, QByteArray& bytes, std::string* reason,
                         int jpegQuality) const
{
    return Outcome(reason, [&](std::string& why) {
        return SaveToBytes(*this, extension, bytes, jpegQuality, why);
    });
}

RowOutput::RowOutput() = default;
RowOutput::~RowOutput() = default;

bool RowOutput::Writes(const std::string& extension)
{
    const ImageFormat* format = FormatWrittenAs(extension);
    return format && format->openRowWriter;
}

RowOutput::Opened RowOutput::open(const std::filesystem::path& path, const Image& like, int height,
                                  int jpegQuality, std::string& reason)
{
    m_writer.reset();
    try {
        const ImageFormat* format = FormatFor(like, SaveFormats::ExtensionOf(path), reason);
        if (!format)
            return Opened::Failed;
        if (!format->openRowWriter)
            return Opened::NeedsWholePicture;
        if (!m_file.open(path, reason))
            return Opened::Failed;
        reason.clear();
        m_writer = format->openRowWriter(like, height, m_file.device(), jpegQuality, reason);
    } catch (const std::bad_alloc&) {
        reason = Reasons::English(Reason::NotEnoughMemory);
    }
    if (m_writer)
        return Opened::Yes;
    m_file.cancel();
    if (reason.empty())
        return Opened::NeedsWholePicture;
    failed(reason);
    return Opened::Failed;
}

bool RowOutput::write(const Image& band, int first, int count, std::string& reason)
{
    try {
        if (m_writer->write(band, first, count, reason))
            return true;
    } catch (const std::bad_alloc&) {
        reason = Reasons::English(Reason::NotEnoughMemory);
    }
    failed(reason);
    return false;
}

bool RowOutput::commit(std::string& reason)
{
    bool finished = false;
    try {
        finished = m_writer->finish(reason);
    } catch (const std::bad_alloc&) {
        reason = Reasons::English(Reason::NotEnoughMemory);
    }
    if (!finished) {
        failed(reason);
        return false;
    }
    return m_file.commit(reason);
}

void RowOutput::failed(std::string& reason)
{
    // As a whole-picture save says it: a full disk by its own name.
    if (m_file.writeFailed())
        reason = m_file.writeFailure();
    m_writer.reset();
    m_file.cancel();
}
