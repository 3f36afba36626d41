/*
 * Holds decoded pixels either in a vector of its own or directly in the Image's rows, then
 * delivers them as an upright Image. AllocateFor makes that choice from the orientation, readers
 * fill the rows, and StoreUpright completes the job, so both must be given the same orientation.
 * The inImage flag records the choice and decides the byte order as well as whether a copy is
 * still needed.
 */
#include "PictureBuffer.h"

#include "FormatGuards.h"
#include "Image.h"

#include <cstdlib>
#include <cstring>
#include <new>

void PictureBuffer::Allocate(int w, int h, bool withAlpha)
{
    width = w;
    height = h;
    // Set before channels() is used below, which depends on it.
    alpha = withAlpha;
    pixels.assign(std::size_t(w) * std::size_t(h) * std::size_t(channels()), 0);
    // Points into pixels, so resizing that vector or copying the buffer leaves top on the wrong
    // memory.
    top = pixels.data();
    pitch = std::ptrdiff_t(w) * channels();
    inImage = false;
}

void PictureBuffer::AllocateFor(int w, int h, bool withAlpha, int orientation, Image& image)
{
    if (orientation >= 2 && orientation <= 8) {
        Allocate(w, h, withAlpha);
        return;
    }
    if (!image.CreateEx(w, h, withAlpha ? 32 : 24, withAlpha ? Image::createAlphaChannel : 0u))
        throw std::bad_alloc();
    width = w;
    height = h;
    alpha = withAlpha;
    pixels.clear();
    // Borrowed: the Image must stay alive and not be created anew while rows are written.
    top = image.GetBits();
    pitch = image.GetPitch();
    inImage = true;
}

void PictureBuffer::PutRow(int y, const std::uint8_t* rgb) const
{
    std::uint8_t* out = Row(y);
    const int n = channels();
    if (!inImage) {
        std::memcpy(out, rgb, std::size_t(width) * std::size_t(n));
        return;
    }
    for (int x = 0; x < width; ++x, rgb += n, out += n) {
        out[0] = rgb[2];
        out[1] = rgb[1];
        out[2] = rgb[0];
        if (n == 4)
            out[3] = rgb[3];
    }
}

bool WithinAdmitted(std::int64_t width, std::int64_t height,
                    const FormatGuards::DeclaredSize& admitted)
{
    const std::int64_t w = admitted.width < 0 ? -admitted.width : admitted.width;
    const std::int64_t h = admitted.height < 0 ? -admitted.height : admitted.height;
    // With just one side zero the budget below is zero instead.
    if (w == 0 && h == 0)
        return true;
    // Areas are compared, not sides, so a turned picture fits.
    return width > 0 && height > 0 && !FormatGuards::ExceedsPixelBudget(width, height, w * h);
}

void FlipRows(Image& image)
{
    const std::size_t rowBytes = std::size_t(std::abs(image.GetPitch()));
    std::vector<std::uint8_t> spare(rowBytes);
    // The middle row of an odd height stays put: of 5 rows, 0 swaps with 4 and 1 with 3.
    for (int y = 0, z = image.GetHeight() - 1; y < z; ++y, --z) {
        std::uint8_t* a = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        std::uint8_t* b = image.GetBits() + std::ptrdiff_t(z) * image.GetPitch();
        std::memcpy(spare.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, spare.data(), rowBytes);
    }
}

bool StoreUpright(const PictureBuffer& buffer, int orientation, Image& image)
{
    if (buffer.inImage) {
        image.SetIccProfile(buffer.iccProfile);
        return true;
    }
    const int w = buffer.width;
    const int h = buffer.height;
    // A 4000 x 3000 picture with orientation 6 becomes 3000 x 4000.
    const bool swapped = OrientationSwapsSides(orientation);
    if (!image.CreateEx(swapped ? h : w, swapped ? w : h, buffer.alpha ? 32 : 24,
                        buffer.alpha ? Image::createAlphaChannel : 0u))
        return false;
    const int channels = buffer.channels();
    WriteUpright(buffer.pixels.data(), std::ptrdiff_t(w) * channels, w, h, channels, true,
                 orientation, image);
    image.SetIccProfile(buffer.iccProfile);
    return true;
}
