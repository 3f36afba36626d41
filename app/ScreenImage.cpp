#include "ScreenImage.h"

#include "Image.h"

#include <array>
#include <cstdint>

namespace ScreenImage {

QImage fromImage(const Image& image, QImage reuse)
{
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int bpp = image.GetBPP();
    if (image.IsNull() || width <= 0 || height <= 0)
        return {};
    const bool alpha = bpp == 32 && image.HasAlphaChannel();
    const QImage::Format format =
        alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage out;
    if (reuse.size() == QSize(width, height) && reuse.format() == format && reuse.isDetached())
        out = std::move(reuse);
    else
        out = QImage(width, height, format);
    if (out.isNull())
        return {};
    out.setDevicePixelRatio(1.0);

    std::array<QRgb, 256> table{};
    if (bpp <= 8) {
        std::array<RgbQuad, 256> quads{};
        const int count = image.GetMaxColorTableEntries();
        image.GetColorTable(0, count, quads.data());
        for (int i = 0; i < count; ++i)
            table[i] = qRgb(quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue);
    }

    const std::uint8_t* top = image.GetBits();
    const std::ptrdiff_t pitch = image.GetPitch();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = top + y * pitch;
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        switch (bpp) {
        case 32:
            if (alpha) {
                for (int x = 0; x < width; ++x, src += 4)
                    dst[x] = qPremultiply(qRgba(src[2], src[1], src[0], src[3]));
            } else {
                for (int x = 0; x < width; ++x, src += 4)
                    dst[x] = qRgb(src[2], src[1], src[0]);
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x, src += 3)
                dst[x] = qRgb(src[2], src[1], src[0]);
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                dst[x] = table[src[x]];
            break;
        case 4:
            for (int x = 0; x < width; ++x)
                dst[x] = table[(src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F];
            break;
        case 1:
            for (int x = 0; x < width; ++x)
                dst[x] = table[(src[x / 8] >> (7 - x % 8)) & 0x01];
            break;
        default:
            // 16 bits: rare enough that the image's own pixel reading is quick enough.
            for (int x = 0; x < width; ++x) {
                const COLORREF c = image.GetPixel(x, y);
                dst[x] = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
            }
            break;
        }
    }
    return out;
}

} // namespace ScreenImage
