/*
 * Gives white pixels alpha 0, in place when the picture already has an alpha channel, otherwise in
 * a new 32-bit copy that is swapped in once complete. White means exactly 255 in all three
 * channels, so (255,255,254) stays visible.
 */
#include "Transparency.h"

#include "Image.h"

#include <cstdint>

namespace {

bool IsWhite(const std::uint8_t* bgr)
{
    return bgr[0] == 255 && bgr[1] == 255 && bgr[2] == 255;
}

} // namespace

bool MakeWhiteTransparent(Image& image)
{
    if (image.IsNull())
        return true;
    const int width = image.GetWidth(), height = image.GetHeight();
    if (image.GetBPP() == 32 && image.HasAlphaChannel()) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
            // Only the alpha byte changes; the colour under it stays white.
            for (int x = 0; x < width; ++x, p += 4)
                if (IsWhite(p))
                    p[3] = 0;
        }
        return true;
    }

    Image clear;
    if (!clear.CreateEx(width, height, 32, Image::createAlphaChannel))
        return false;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = clear.GetBits() + std::ptrdiff_t(y) * clear.GetPitch();
        const std::uint8_t* in = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        for (int x = 0; x < width; ++x, out += 4) {
            if (image.GetBPP() == 24) {
                out[0] = in[3 * x];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x + 2];
            } else if (image.GetBPP() == 32) {
                // Without the alpha flag the fourth source byte means nothing, so it is not
                // copied.
                out[0] = in[4 * x];
                out[1] = in[4 * x + 1];
                out[2] = in[4 * x + 2];
            } else {
                // The remaining depths need their table or channel widening, which GetPixel takes
                // care of.
                const COLORREF c = image.GetPixel(x, y);
                out[0] = std::uint8_t(GetBValue(c));
                out[1] = std::uint8_t(GetGValue(c));
                out[2] = std::uint8_t(GetRValue(c));
            }
            // Tested on the finished output bytes, so one check serves every source depth.
            out[3] = IsWhite(out) ? 0 : 255;
        }
    }
    image.Swap(clear);
    return true;
}
