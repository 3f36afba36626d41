/*
 * Finds out whether a picture holds nothing but opaque black and white and, if so, packs it into
 * one bit per pixel with a fixed palette. A single grey or translucent pixel is enough to send the
 * picture through unchanged.
 */
#include "PrintImage.h"

namespace PrintImage {

bool isBlackAndWhite(const QImage& image)
{
    if (image.isNull())
        return false;
    // The scan below reads lines as QRgb, which needs 32-bit pixels; other formats are converted
    // first.
    const QImage rgb = image.format() == QImage::Format_RGB32 ||
                               image.format() == QImage::Format_ARGB32 ||
                               image.format() == QImage::Format_ARGB32_Premultiplied
                           ? image
                           : image.convertToFormat(QImage::Format_ARGB32);
    const bool opaqueFormat = rgb.format() == QImage::Format_RGB32;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // The top byte of an RGB32 pixel is no alpha, so it is forced to 255: 0x00FFFFFF
            // counts as white.
            const QRgb c = opaqueFormat ? (line[x] | 0xFF000000u) : line[x];
            if (c != 0xFF000000u && c != 0xFFFFFFFFu)
                return false;
        }
    }
    return true;
}

QImage forPrinter(const QImage& screen)
{
    if (!isBlackAndWhite(screen))
        return screen;
    QImage mono = screen.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // Index 0 black, 1 white, whatever order the conversion chose.
    if (mono.colorCount() == 2 && mono.color(0) != qRgb(0, 0, 0)) {
        // Bits and palette are switched together, so the picture looks the same: a black pixel
        // stored as 1 becomes 0, and 0 now means black.
        mono.invertPixels();
        mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    }
    return mono;
}

} // namespace PrintImage
