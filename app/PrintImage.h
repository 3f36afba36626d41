// The picture as it goes to a printer or a PDF file.
#pragma once

#include <QImage>

namespace PrintImage {

// True when every pixel of `image` is pure black or pure white, fully opaque.
bool isBlackAndWhite(const QImage& image);

// A black-and-white picture becomes a 1-bit image, which a PDF file holds exactly and a printer
// receives without smoothing; any other is `screen` unchanged.
QImage forPrinter(const QImage& screen);

} // namespace PrintImage
