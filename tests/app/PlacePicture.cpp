/*
 * Hides coordinates in colours and reads them back from a screenshot, where each marked pixel
 * votes for the origin it implies, so a partly covered picture is still found.
 */
#include "PlacePicture.h"

#include <QHash>

namespace PlacePicture {

namespace {

constexpr int kMarker = 0x40; // the high bits of blue in every pixel

} // namespace

QRgb colourAt(int x, int y)
{
    // Unique only for x and y from 0 to 511: (300, 5) gives red 44, green 5, blue 0x42.
    return qRgb(x & 0xFF, y & 0xFF, kMarker | ((x >> 8) << 1) | (y >> 8));
}

QImage make(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, colourAt(x, y));
    return image;
}

Finding locate(const QImage& shot, const QRect& area)
{
    QHash<quint64, int> votes;
    const QRect r = area.intersected(shot.rect());
    for (int sy = r.top(); sy <= r.bottom(); ++sy) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(sy));
        for (int sx = r.left(); sx <= r.right(); ++sx) {
            const QRgb c = line[sx];
            if ((qBlue(c) & ~0x03) != kMarker)
                continue;
            const int x = ((qBlue(c) >> 1) & 1) << 8 | qRed(c);
            const int y = (qBlue(c) & 1) << 8 | qGreen(c);
            // The inner quint32 casts keep a negative y offset from spilling into the x half of
            // the key.
            ++votes[(quint64(quint32(sx - x)) << 32) | quint32(sy - y)];
        }
    }
    // Stays at zero votes when no pixel carries the marker.
    Finding best;
    for (auto it = votes.cbegin(); it != votes.cend(); ++it) {
        if (it.value() > best.votes)
            best = {QPoint(int(qint32(it.key() >> 32)), int(qint32(it.key()))), it.value()};
    }
    return best;
}

} // namespace PlacePicture
