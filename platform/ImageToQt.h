// The picture in Qt's pixel forms, a row at a time: what the screen shows, what is printed and
// what the tests compare with all come from here. Colour-table rows go through their table and
// 16-bit pixels widen each 5-bit channel, as single-pixel reads do.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>

class Image;

namespace ImageToQt {

using ColourTable = std::array<QRgb, 256>;

// The picture's colour table as opaque colours; all zero above 8 bits.
ColourTable TableOf(const Image& image);

// What becomes of the alpha of a 32-bit picture with the alpha flag; any other is opaque.
enum class Alpha
{
    Drop,
    Straight,
    Premultiplied
};

// Pixels x0 to x1 - 1 of row y (0 is the top) into dst[x0] to dst[x1 - 1]; `table` is TableOf.
void ToRgb32Row(const Image& image, const ColourTable& table, int y, int x0, int x1, Alpha alpha,
                QRgb* dst);

// The whole of row y as red, green and blue bytes.
void ToRgb888Row(const Image& image, const ColourTable& table, int y, std::uint8_t* dst);

// The whole picture as Format_RGB32 (alpha dropped), Format_ARGB32, Format_ARGB32_Premultiplied
// or Format_RGB888. Null for an empty picture, any other format, or when the memory cannot be had.
QImage ToQImage(const Image& image, QImage::Format format);

} // namespace ImageToQt
