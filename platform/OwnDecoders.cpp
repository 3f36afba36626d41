/*
 * Decodes bytes recognised as BMP; an empty optional means they were not recognised, false that
 * decoding them failed.
 */
#include "OwnDecoders.h"

#include "BmpDecoder.h"
#include "Image.h"

std::optional<bool> DecodeOwnFormat(const std::uint8_t* data, std::size_t size,
                                    std::int64_t maxPixels, Image& image, std::string& reason)
{
    (void)maxPixels;
    if (LooksLikeBmp(data, size))
        return DecodeBmp(data, size, image, reason);
    return std::nullopt;
}
