/*
 * Tries BMP, then JPEG, by their first bytes and returns that decoder's result; an empty result
 * means the picture was neither decoded nor refused here.
 */
#include "OwnDecoders.h"

#include "BmpReader.h"
#include "GifReader.h"
#include "Image.h"
#include "JpegReader.h"

std::optional<bool> DecodeOwnFormat(const std::uint8_t* data, std::size_t size,
                                    std::int64_t maxPixels, Image& image, std::string& reason)
{
    if (LooksLikeBmp(data, size))
        return DecodeBmp(data, size, image, reason);
    if (LooksLikeJpeg(data, size))
        return DecodeJpeg(data, size, maxPixels, image, reason);
    // GIF data is only checked, so passing leaves the image unfilled.
    if (auto refusal = CheckGifFirstFrame(data, size)) {
        reason = *refusal;
        return false;
    }
    return std::nullopt;
}
