/*
 * Checks whether a picture's colour table has both pure black and pure white, and if not rebuilds
 * the picture at 24 bits by looking each pixel up in that table. The new bitmap is filled
 * completely before it is swapped in, so a failed allocation leaves the caller's picture alone.
 */
#include "LineDepth.h"

#include "Image.h"
#include "PackedPixels.h"

#include <array>

namespace {

// Only the first count entries are real; the zeroed rest would otherwise pass for black.
bool Holds(const std::array<RgbQuad, 256>& table, int count, int value)
{
    for (int i = 0; i < count; ++i) {
        const RgbQuad& q = table[std::size_t(i)];
        if (q.rgbRed == value && q.rgbGreen == value && q.rgbBlue == value)
            return true;
    }
    return false;
}

} // namespace

bool CanHoldPureLines(const Image& image)
{
    const int count = image.GetMaxColorTableEntries();
    if (image.IsNull() || image.GetBPP() > 8 || count == 0)
        return true;
    std::array<RgbQuad, 256> table{};
    image.GetColorTable(0, count, table.data());
    return Holds(table, count, 0) && Holds(table, count, 255);
}

bool PromoteForLines(Image& image)
{
    if (CanHoldPureLines(image))
        return true;

    // Past the check above the picture has at most 8 bits and a table that isn't empty, so each
    // pixel is an index.
    const int count = image.GetMaxColorTableEntries();
    std::array<RgbQuad, 256> table{};
    image.GetColorTable(0, count, table.data());

    Image promoted;
    if (!promoted.CreateEx(image.GetWidth(), image.GetHeight(), 24))
        return false;
    const int bpp = image.GetBPP();
    const int width = image.GetWidth();
    for (int y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* src = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        std::uint8_t* dst = promoted.GetBits() + std::ptrdiff_t(y) * promoted.GetPitch();
        for (int x = 0; x < width; ++x, dst += 3) {
            const RgbQuad& q = table[std::size_t(IndexAt(src, x, bpp))];
            dst[0] = q.rgbBlue;
            dst[1] = q.rgbGreen;
            dst[2] = q.rgbRed;
        }
    }
    // The swap replaces the whole picture, so the profile has to move across first.
    promoted.SetIccProfile(image.IccProfile());
    image.Swap(promoted);
    return true;
}
