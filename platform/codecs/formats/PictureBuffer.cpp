#include "PictureBuffer.h"

#include "FormatGuards.h"
#include "Image.h"

void PictureBuffer::Allocate(int w, int h, bool withAlpha)
{
    width = w;
    height = h;
    alpha = withAlpha;
    pixels.assign(std::size_t(w) * std::size_t(h) * std::size_t(channels()), 0);
}

std::optional<std::string> CheckPixelBudget(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 ||
        FormatGuards::ExceedsPixelBudget(width, height, FormatGuards::LoadLimits().maxPixels))
        return FormatGuards::TooLargeReason(width, height);
    return std::nullopt;
}

bool WithinAdmitted(std::int64_t width, std::int64_t height,
                    const FormatGuards::DeclaredSize& admitted)
{
    const std::int64_t w = admitted.width < 0 ? -admitted.width : admitted.width;
    const std::int64_t h = admitted.height < 0 ? -admitted.height : admitted.height;
    if (w == 0 && h == 0)
        return true;
    return width > 0 && height > 0 && !FormatGuards::ExceedsPixelBudget(width, height, w * h);
}

bool StoreUpright(const PictureBuffer& buffer, int orientation, Image& image)
{
    const int w = buffer.width;
    const int h = buffer.height;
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
