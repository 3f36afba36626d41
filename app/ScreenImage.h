// The current picture in the form Qt draws fastest, made once per change of the picture.
#pragma once

#include <QImage>

class Image;

namespace ScreenImage {

// Top row first. A picture with the alpha flag becomes premultiplied ARGB, so that drawing it
// over a background blends by each pixel's straight alpha; any other becomes opaque RGB32.
// Null for an empty Image, or when the memory for the copy cannot be had. `reuse`, when it
// has the right size and format and is not shared, is written over instead of allocating anew:
// touching fresh memory costs more than the conversion itself.
QImage fromImage(const Image& image, QImage reuse = QImage());

} // namespace ScreenImage
