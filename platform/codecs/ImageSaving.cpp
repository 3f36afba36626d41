// Saving of Image: the writer the table of formats gives for the extension, into a file replaced
// atomically.
#include "Image.h"

#include "AtomicFile.h"
#include "ImageFormats.h"
#include "Reasons.h"
#include "SaveFormats.h"
#include "WorkProgress.h"

#include <new>
#include <string>

namespace {

bool SaveTo(const Image& image, const std::filesystem::path& path, int jpegQuality,
            WorkProgress* progress, std::string& reason)
{
    if (image.IsNull()) {
        reason = Reasons::English(Reason::NoPictureToSave);
        return false;
    }
    const std::string ext = SaveFormats::ExtensionOf(path);
    if (ext.empty()) {
        reason = Reasons::English(Reason::NoFileType);
        return false;
    }
    const ImageFormat* format = FormatWrittenAs(ext);
    if (!format) {
        reason = Reasons::English(Reason::CannotSaveAs, ext);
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

    if (!file.commit(reason))
        return false;
    return true;
}

} // namespace

long Image::Save(const std::filesystem::path& path, std::string* reason, int jpegQuality,
                 WorkProgress* progress) const
{
    std::string why;
    bool saved = false;
    try {
        saved = SaveTo(*this, path, jpegQuality, progress, why);
    } catch (const std::bad_alloc&) {
        why = Reasons::English(Reason::NotEnoughMemory);
    }
    if (reason)
        *reason = saved ? std::string() : why;
    return saved ? kOk : kFail;
}
