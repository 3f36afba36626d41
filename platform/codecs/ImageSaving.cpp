// Saving of Image: the writer the table of formats gives for the extension, into a file replaced
// atomically or into memory.
#include "Image.h"

#include "AtomicFile.h"
#include "ImageFormats.h"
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
