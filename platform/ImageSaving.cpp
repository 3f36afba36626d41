// Saving of Image: our own encoder for each accepted extension, into a file replaced atomically
// or into memory.
#include "Image.h"

#include "AtomicFile.h"
#include "BmpFiles.h"
#include "JpegWriter.h"
#include "PngWriter.h"
#include "SaveFormats.h"
#include "SvgTracer.h"

#include <QBuffer>
#include <QByteArray>

#include <new>
#include <string>

namespace {

// The extension as the encoders know it, or false with the reason.
bool CheckSave(const Image& image, const std::string& ext, std::string& reason)
{
    if (image.IsNull()) {
        reason = "no picture to save";
        return false;
    }
    if (ext.empty()) {
        reason = "no file type in the name";
        return false;
    }
    if (!SaveFormats::IsSaveExtension(ext)) {
        reason = "cannot save as ." + ext;
        return false;
    }
    return true;
}

// Every accepted format has our own encoder, working straight from the rows with no full-size
// copy: Qt's writers drop a bitmap's alpha, change some depths and keep line pictures at full
// depth.
bool Encode(const Image& image, const std::string& ext, QIODevice& device, int jpegQuality,
            std::string& reason)
{
    if (ext == "bmp")
        return WriteBmp(image, device, reason);
    if (ext == "png")
        return WritePng(image, device, reason);
    if (ext == "jpg" || ext == "jpeg")
        return WriteJpeg(image, device, reason, jpegQuality);
    if (ext == "svg")
        return SvgTracer::WriteSvg(image, device, reason);
    reason = "cannot save as ." + ext;
    return false;
}

bool SaveTo(const Image& image, const std::filesystem::path& path, int jpegQuality,
            std::string& reason)
{
    const std::string ext = SaveFormats::ExtensionOf(path);
    if (!CheckSave(image, ext, reason))
        return false;

    // The target is replaced only once the new file is complete; a failure leaves it as it was
    // and removes the temporary file.
    AtomicFile file;
    if (!file.open(path, reason))
        return false;
    if (!Encode(image, ext, file.device(), jpegQuality, reason)) {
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
    const std::string ext = SaveFormats::NormalExtension(extension);
    if (!CheckSave(image, ext, reason))
        return false;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!Encode(image, ext, buffer, jpegQuality, reason))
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
        why = "not enough memory";
    }
    if (reason)
        *reason = saved ? std::string() : why;
    return saved ? Image::kOk : Image::kFail;
}

} // namespace

long Image::Save(const std::filesystem::path& path, std::string* reason, int jpegQuality) const
{
    return Outcome(reason, [&](std::string& why) { return SaveTo(*this, path, jpegQuality, why); });
}

long Image::SaveToMemory(const std::string& extension, QByteArray& bytes, std::string* reason,
                         int jpegQuality) const
{
    return Outcome(reason, [&](std::string& why) {
        return SaveToBytes(*this, extension, bytes, jpegQuality, why);
    });
}
