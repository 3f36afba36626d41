#include "TiffReader.h"

#include "FormatGuards.h"
#include "Image.h"
#include "LibraryText.h"
#include "PictureBuffer.h"
#include "Reasons.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// libtiff reads through these from the bytes in memory.
struct Source
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::string firstError;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* source = static_cast<Source*>(handle);
    if (count < 0 || source->pos >= source->size)
        return 0;
    const std::size_t n = std::min(std::size_t(count), source->size - source->pos);
    std::memcpy(buffer, source->data + source->pos, n);
    source->pos += n;
    return tmsize_t(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<Source*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->pos;
    else if (whence == SEEK_END)
        base = source->size;
    const std::uint64_t target = base + offset;
    if (target < base)
        return toff_t(-1);
    // Seeking past the end is allowed; reading there returns nothing.
    source->pos = std::size_t(std::min<std::uint64_t>(target, SIZE_MAX));
    return toff_t(target);
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return toff_t(static_cast<Source*>(handle)->size);
}

// The library's complaints are kept for the reason instead of reaching the standard error.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    auto* source = static_cast<Source*>(user);
    if (source->firstError.empty()) {
        char text[200];
        std::vsnprintf(text, sizeof text, format, args);
        source->firstError = text;
    }
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct ReaderEnd
{
    void operator()(TIFFRGBAImage* reader) const { TIFFRGBAImageEnd(reader); }
};

struct OptionsDeleter
{
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

bool DecodeTiff(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason)
{
    Source source{data, size, 0, {}};
    const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &source);
    // No single allocation beyond the largest picture the budget allows, at 8 bytes a pixel.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                        tmsize_t(FormatGuards::MaxDecodePixels() * 8 + (1 << 20)));

    // "m": no memory mapping, every read goes through ReadProc and its bounds.
    const std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFClientOpenExt("memory", "rm", &source, ReadProc, WriteProc, SeekProc, CloseProc,
                          SizeProc, nullptr, nullptr, options.get()));
    if (!tiff) {
        reason = Reasons::English(Reason::TiffDamaged);
        return false;
    }

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)) {
        reason = Reasons::English(Reason::TiffNoSize);
        return false;
    }
    if (auto tooLarge = CheckPixelBudget(width, height)) {
        reason = *tooLarge;
        return false;
    }

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message)) {
        NoteLibraryText("libtiff", message);
        reason = Reasons::English(Reason::TiffUnsupported);
        return false;
    }
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageBegin(&reader, tiff.get(), 1, message)) {
        NoteLibraryText("libtiff", message);
        reason = Reasons::English(Reason::TiffDamaged);
        return false;
    }
    const std::unique_ptr<TIFFRGBAImage, ReaderEnd> readerEnd(&reader);
    // Rows as stored, without the reader's own flips: the orientation is applied below, with
    // the turns the reader does not do.
    const int orientation = reader.orientation;
    reader.req_orientation = reader.orientation;
    const bool alpha = reader.alpha != 0;

    std::vector<std::uint32_t> raster(std::size_t(width) * height, 0);
    if (!TIFFRGBAImageGet(&reader, raster.data(), width, height) || !source.firstError.empty()) {
        NoteLibraryText("libtiff", source.firstError);
        reason = Reasons::English(Reason::TiffDamaged);
        return false;
    }

    PictureBuffer buffer;
    buffer.Allocate(int(width), int(height), alpha);
    std::uint8_t* out = buffer.pixels.data();
    for (const std::uint32_t p : raster) {
        const std::uint32_t a = TIFFGetA(p);
        std::uint32_t rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
        for (std::uint32_t c : rgb) {
            // The reader hands out alpha premultiplied; ours is not.
            if (alpha && a < 255)
                c = a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
            *out++ = std::uint8_t(c);
        }
        if (alpha)
            *out++ = std::uint8_t(a);
    }
    raster = {};
    if (!StoreUpright(buffer, orientation, image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}
