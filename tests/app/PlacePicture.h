// A picture whose every pixel tells its own position, so that a screenshot shows where the
// program put it: red and green are the low bits of x and y, blue a marker with their ninth bits.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

namespace PlacePicture {

QRgb colourAt(int x, int y);
QImage make(int width, int height);

struct Finding
{
    QPoint origin; // where the picture's pixel (0, 0) lies on the screen
    int votes = 0; // how many visible pixels say so
};

// The picture's origin as most of its pixels within `area` of the screen tell it.
Finding locate(const QImage& shot, const QRect& area);

} // namespace PlacePicture
