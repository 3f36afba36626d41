/*
 * Copies 8-bit pixels between a strided array and an Image, in either direction. A channel order,
 * parsed from its name, says where each colour sits in an array pixel; both copies scale those
 * positions by the channel stride once, giving byte offsets that serve every pixel.
 */
#include "ArrayImage.h"

bool ParseChannelOrder(std::string_view name, ChannelOrder& order)
{
    // The indices are the places of red, green, blue and alpha, in that order: BGR has red at 2
    // and blue at 0. Names match by exact case; an unknown one leaves order unchanged.
    if (name == "RGB")
        order = {3, {0, 1, 2, 3}};
    else if (name == "BGR")
        order = {3, {2, 1, 0, 3}};
    else if (name == "RGBA")
        order = {4, {0, 1, 2, 3}};
    else if (name == "BGRA")
        order = {4, {2, 1, 0, 3}};
    else
        return false;
    return true;
}

bool ImageFromArray(const ArrayView& array, const ChannelOrder& order, Image& image)
{
    const bool alpha = order.channels == 4;
    if (!image.CreateEx(int(array.width), int(array.height), alpha ? 32 : 24,
                        alpha ? Image::createAlphaChannel : 0u))
        return false;
    // With three bytes a pixel the fourth offset is never read. For BGR and a channel stride of 1,
    // from begins 0, 1, 2, a straight copy.
    const int bytes = alpha ? 4 : 3;
    // The bitmap stores blue, green, red, alpha.
    const std::ptrdiff_t from[4] = {
        order.index[2] * array.channelStride, order.index[1] * array.channelStride,
        order.index[0] * array.channelStride, order.index[3] * array.channelStride};
    for (std::ptrdiff_t y = 0; y < array.height; ++y) {
        const std::uint8_t* s = array.data + y * array.rowStride;
        std::uint8_t* d = image.GetBits() + y * image.GetPitch();
        for (std::ptrdiff_t x = 0; x < array.width; ++x, s += array.pixelStride, d += bytes) {
            for (int c = 0; c < bytes; ++c)
                d[c] = s[from[c]];
        }
    }
    return true;
}

void ArrayFromImage(const Image& image, const ChannelOrder& order, const ArrayView& array)
{
    const std::ptrdiff_t to[4] = {
        order.index[0] * array.channelStride, order.index[1] * array.channelStride,
        order.index[2] * array.channelStride, order.index[3] * array.channelStride};
    const bool withAlpha = order.channels == 4;
    const int bpp = image.GetBPP();
    // A 32-bit image without an alpha channel comes out opaque: its fourth byte is ignored and
    // alpha stays 255.
    const bool sourceAlpha = bpp == 32 && image.HasAlphaChannel();
    for (std::ptrdiff_t y = 0; y < array.height; ++y) {
        const std::uint8_t* s = image.GetBits() + y * image.GetPitch();
        std::uint8_t* d = array.data + y * array.rowStride;
        for (std::ptrdiff_t x = 0; x < array.width; ++x, d += array.pixelStride) {
            std::uint8_t red, green, blue, alpha = 255;
            if (bpp == 24 || bpp == 32) {
                const std::uint8_t* p = s + x * (bpp / 8);
                blue = p[0];
                green = p[1];
                red = p[2];
                if (sourceAlpha)
                    alpha = p[3];
            } else {
                // Other depths don't store a pixel as separate colour bytes, so GetPixel works out
                // the colour.
                const COLORREF colour = image.GetPixel(int(x), int(y));
                red = std::uint8_t(GetRValue(colour));
                green = std::uint8_t(GetGValue(colour));
                blue = std::uint8_t(GetBValue(colour));
            }
            d[to[0]] = red;
            d[to[1]] = green;
            d[to[2]] = blue;
            if (withAlpha)
                d[to[3]] = alpha;
        }
    }
}
