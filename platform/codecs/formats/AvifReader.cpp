#include "AvifReader.h"

#include "FormatGuards.h"
#include "FormatHeads.h"
#include "IccProfile.h"
#include "Image.h"
#include "LibraryText.h"
#include "PictureBuffer.h"
#include "Reasons.h"

#include <avif/avif.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct DecoderDeleter
{
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

std::string ReasonFor(avifResult result)
{
    NoteLibraryText("libavif", avifResultToString(result));
    switch (result) {
    case AVIF_RESULT_OUT_OF_MEMORY:
        return Reasons::English(Reason::NotEnoughMemory);
    case AVIF_RESULT_TRUNCATED_DATA:
        return Reasons::English(Reason::AvifEndsEarly);
    case AVIF_RESULT_NOT_IMPLEMENTED:
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
        return Reasons::English(Reason::AvifUnsupported);
    default:
        return Reasons::English(Reason::AvifDamaged);
    }
}

} // namespace

// A decoder over the bytes with the container parsed; `sizeLimit` in pixels also bounds what the
// AV1 decoder will make.
std::unique_ptr<avifDecoder, DecoderDeleter> Parse(const std::uint8_t* data, std::size_t size,
                                                   std::uint32_t sizeLimit, avifResult& result)
{
    std::unique_ptr<avifDecoder, DecoderDeleter> decoder(avifDecoderCreate());
    if (!decoder) {
        result = AVIF_RESULT_OUT_OF_MEMORY;
        return decoder;
    }
    decoder->ignoreXMP = AVIF_TRUE;
    decoder->ignoreExif = AVIF_TRUE; // the container's boxes carry the orientation
    decoder->imageSizeLimit = sizeLimit;
    decoder->imageDimensionLimit = 0;
    result = avifDecoderSetIOMemory(decoder.get(), data, size);
    if (result == AVIF_RESULT_OK)
        result = avifDecoderParse(decoder.get());
    return decoder;
}

bool DecodeAvif(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    // The admitted size is the picture shown; the coded one may be larger by the clean aperture's
    // margins, which encoders keep within a block or two.
    const FormatGuards::DeclaredSize coded{admitted.width + 128, admitted.height + 128};
    // No more than that, nor than libavif takes at all.
    const auto limit = std::uint32_t(
        std::clamp<std::int64_t>(coded.width * coded.height, 1, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
    avifResult result = AVIF_RESULT_OK;
    const auto decoder = Parse(data, size, limit, result);
    if (result != AVIF_RESULT_OK) {
        reason = ReasonFor(result);
        return false;
    }
    if (!WithinAdmitted(decoder->image->width, decoder->image->height, coded)) {
        reason = Reasons::English(Reason::AvifDamaged);
        return false;
    }
    // libavif scales a coded frame smaller than the container's size up to that size: a header
    // claiming more than its data holds is refused before anything is decoded.
    const std::int64_t claimed = std::int64_t(decoder->image->width) * decoder->image->height;
    if (const auto frame = FormatHeads::Av1FrameSize(data, size);
        frame && frame->width * frame->height < claimed) {
        reason = Reasons::English(Reason::AvifDamaged);
        return false;
    }
    result = avifDecoderNextImage(decoder.get());
    if (result != AVIF_RESULT_OK) {
        reason = ReasonFor(result);
        return false;
    }
    const avifImage* picture = decoder->image;
    if (!WithinAdmitted(picture->width, picture->height, coded)) {
        reason = Reasons::English(Reason::AvifDamaged);
        return false;
    }

    const int turns = (picture->transformFlags & AVIF_TRANSFORM_IROT) ? picture->irot.angle : 0;
    const bool mirrored = (picture->transformFlags & AVIF_TRANSFORM_IMIR) != 0;
    const int orientation = OrientationFromTurns(turns, mirrored && picture->imir.mode == 1,
                                                 mirrored && picture->imir.mode == 0);
    const bool cropped = (picture->transformFlags & AVIF_TRANSFORM_CLAP) != 0;

    // A picture neither cropped nor turned is converted straight into the Image's rows.
    PictureBuffer buffer;
    const bool alpha = picture->alphaPlane != nullptr;
    if (cropped)
        buffer.Allocate(int(picture->width), int(picture->height), alpha);
    else
        buffer.AllocateFor(int(picture->width), int(picture->height), alpha, orientation, image);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, picture);
    rgb.depth = 8;
    rgb.alphaPremultiplied = AVIF_FALSE;
    if (buffer.inImage) {
        // libavif takes rows only top-down in memory: the Image's bottom-up rows are filled
        // upside down, then put the right way up.
        rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
        rgb.pixels = buffer.Row(buffer.height - 1);
        rgb.rowBytes = std::uint32_t(-buffer.pitch);
    } else {
        rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
        rgb.pixels = buffer.pixels.data();
        rgb.rowBytes = std::uint32_t(picture->width) * std::uint32_t(buffer.channels());
    }
    result = avifImageYUVToRGB(picture, &rgb);
    if (result != AVIF_RESULT_OK) {
        reason = ReasonFor(result);
        return false;
    }
    if (buffer.inImage)
        FlipRows(image);

    // The clean aperture crops first, then the turn and the mirror apply, as HEIF orders them.
    if (cropped) {
        avifCropRect crop;
        avifDiagnostics diagnostics;
        if (!avifCropRectConvertCleanApertureBox(&crop, &picture->clap, picture->width,
                                                 picture->height, picture->yuvFormat,
                                                 &diagnostics)) {
            reason = Reasons::English(Reason::AvifApertureOutside);
            return false;
        }
        PictureBuffer cropped;
        cropped.Allocate(int(crop.width), int(crop.height), alpha);
        const std::size_t rowBytes = std::size_t(crop.width) * std::size_t(buffer.channels());
        for (std::uint32_t y = 0; y < crop.height; ++y)
            std::memcpy(cropped.pixels.data() + y * rowBytes,
                        buffer.pixels.data() + (std::size_t(crop.y + y) * picture->width + crop.x) *
                                                   std::size_t(buffer.channels()),
                        rowBytes);
        buffer = std::move(cropped);
    }

    if (!WithinAdmitted(buffer.width, buffer.height, admitted)) {
        reason = Reasons::English(Reason::AvifDamaged);
        return false;
    }

    buffer.iccProfile = KeptIccProfile(picture->icc.data, picture->icc.size);
    if (!StoreUpright(buffer, orientation, image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}
