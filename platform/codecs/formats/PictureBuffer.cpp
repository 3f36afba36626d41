#include "PictureBuffer.h"

#include "FormatGuards.h"
#include "Image.h"

#include <cstring>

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

int OrientationFromTurns(int anticlockwiseTurns, bool mirrorLeftRight, bool mirrorTopBottom)
{
    static constexpr int kPlain[4] = {1, 8, 3, 6};
    static constexpr int kThenLeftRight[4] = {2, 7, 4, 5};
    static constexpr int kThenTopBottom[4] = {4, 5, 2, 7};
    const int turns = ((anticlockwiseTurns % 4) + 4) % 4;
    if (mirrorLeftRight && mirrorTopBottom)
        return kPlain[(turns + 2) % 4]; // both mirrors make a half turn
    if (mirrorLeftRight)
        return kThenLeftRight[turns];
    if (mirrorTopBottom)
        return kThenTopBottom[turns];
    return kPlain[turns];
}

int ExifOrientation(const std::uint8_t* data, std::size_t size)
{
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8)
        return 1;
    bool little;
    if (data[0] == 'I' && data[1] == 'I')
        little = true;
    else if (data[0] == 'M' && data[1] == 'M')
        little = false;
    else
        return 1;
    auto read16 = [&](std::size_t at) -> std::uint32_t {
        return little ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1];
    };
    auto read32 = [&](std::size_t at) -> std::uint32_t {
        return little ? read16(at) | (read16(at + 2) << 16) : (read16(at) << 16) | read16(at + 2);
    };
    if (read16(2) != 42)
        return 1;
    const std::size_t ifd = read32(4);
    if (ifd > size || size - ifd < 2)
        return 1;
    const std::size_t count = read16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + i * 12;
        if (entry > size || size - entry < 12)
            break;
        if (read16(entry) == 0x0112) {
            const std::uint32_t value = read16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

bool StoreUpright(const PictureBuffer& buffer, int orientation, Image& image)
{
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    const int w = buffer.width;
    const int h = buffer.height;
    const bool swapped = orientation >= 5;
    const int outWidth = swapped ? h : w;
    const int outHeight = swapped ? w : h;
    if (!image.CreateEx(outWidth, outHeight, buffer.alpha ? 32 : 24,
                        buffer.alpha ? Image::createAlphaChannel : 0u))
        return false;

    const int channels = buffer.channels();
    const std::uint8_t* source = buffer.pixels.data();
    // Where the output's pixel (x, y) comes from: start and step in the source, in pixels.
    for (int y = 0; y < outHeight; ++y) {
        std::ptrdiff_t start = 0;
        std::ptrdiff_t step = 0;
        switch (orientation) {
        case 1:
            start = std::ptrdiff_t(y) * w;
            step = 1;
            break;
        case 2:
            start = std::ptrdiff_t(y) * w + (w - 1);
            step = -1;
            break;
        case 3:
            start = std::ptrdiff_t(h - 1 - y) * w + (w - 1);
            step = -1;
            break;
        case 4:
            start = std::ptrdiff_t(h - 1 - y) * w;
            step = 1;
            break;
        case 5:
            start = y;
            step = w;
            break; // (y, x)
        case 6:
            start = std::ptrdiff_t(h - 1) * w + y;
            step = -w;
            break; // (y, h-1-x)
        case 7:
            start = std::ptrdiff_t(h - 1) * w + (w - 1 - y);
            step = -w;
            break; // (w-1-y, h-1-x)
        case 8:
            start = w - 1 - y;
            step = w;
            break; // (w-1-y, x)
        }
        std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        std::ptrdiff_t at = start;
        if (channels == 4) {
            for (int x = 0; x < outWidth; ++x, at += step, row += 4) {
                const std::uint8_t* p = source + at * 4;
                row[0] = p[2];
                row[1] = p[1];
                row[2] = p[0];
                row[3] = p[3];
            }
        } else {
            for (int x = 0; x < outWidth; ++x, at += step, row += 3) {
                const std::uint8_t* p = source + at * 3;
                row[0] = p[2];
                row[1] = p[1];
                row[2] = p[0];
            }
        }
    }
    return true;
}
