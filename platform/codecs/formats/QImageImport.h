// Pictures decoded by Qt's readers, made into an Image.
#pragma once

#include <QImage>

class Image;

// Depth follows the picture: 1 or 8 bits with its table, 8 bits with a grey table, 32 bits with
// alpha when it has alpha, 24 bits for any other colour picture. False when memory runs out.
bool FromQImage(QImage src, Image& out);
