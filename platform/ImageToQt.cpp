/*
 * Turns rows of an Image into Qt's QRgb values or into packed red, green, blue bytes, whatever the
 * source depth. The table from TableOf is passed in, so it can be built once for a whole picture
 * rather than read again for each row. Both row functions find their source through RowOf and
 * share From555 for 16-bit pixels, which keeps the two outputs in the same colours.
 */
#include "ImageToQt.h"

#include "Image.h"
#include "PackedPixels.h"

namespace ImageToQt {

namespace {

const std::uint8_t* RowOf(const Image& image, int y)
{
    // Widened before the multiplication, so that the offset of a late row in a large picture does
    // not overflow int.
    return image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
}

// The low byte comes first; red is bits 10 to 14, green 5 to 9, blue 0 to 4, and the top bit is
// ignored. Bytes 0x00 0x7C give v = 0x7C00: red 31, green and blue 0.
QRgb From555(const std::uint8_t* p)
{
    const int v = p[0] | (p[1] << 8);
    return qRgb(Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
}

} // namespace

ColourTable TableOf(const Image& image)
{
    // Entries past the count stay 0, alpha included, unlike the opaque colours qRgb makes.
    ColourTable table{};
    std::array<RgbQuad, 256> quads{};
    const int count = image.GetMaxColorTableEntries();
    image.GetColorTable(0, count, quads.data());
    for (int i = 0; i < count; ++i) {
        const RgbQuad& q = quads[std::size_t(i)];
        table[std::size_t(i)] = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    return table;
}

void ToRgb32Row(const Image& image, const ColourTable& table, int y, int x0, int x1, Alpha alpha,
                QRgb* dst)
{
    const std::uint8_t* row = RowOf(image, y);
    const int bpp = image.GetBPP();
    switch (bpp) {
    case 32:
        if (alpha == Alpha::Drop || !image.HasAlphaChannel()) {
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = row + 4 * x;
                dst[x] = qRgb(p[2], p[1], p[0]);
            }
        } else if (alpha == Alpha::Premultiplied) {
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = row + 4 * x;
                // White at alpha 128 becomes 128 in all four channels.
                dst[x] = qPremultiply(qRgba(p[2], p[1], p[0], p[3]));
            }
        } else {
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = row + 4 * x;
                dst[x] = qRgba(p[2], p[1], p[0], p[3]);
            }
        }
        break;
    case 24:
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = row + 3 * x;
            dst[x] = qRgb(p[2], p[1], p[0]);
        }
        break;
    case 16:
        for (int x = x0; x < x1; ++x)
            dst[x] = From555(row + 2 * x);
        break;
    case 8:
        for (int x = x0; x < x1; ++x)
            dst[x] = table[row[x]];
        break;
    default: // 4 and 1
        for (int x = x0; x < x1; ++x)
            dst[x] = table[std::size_t(IndexAt(row, x, bpp))];
        break;
    }
}

void ToRgb888Row(const Image& image, const ColourTable& table, int y, std::uint8_t* dst)
{
    const std::uint8_t* row = RowOf(image, y);
    const int bpp = image.GetBPP();
    const int width = image.GetWidth();
    if (bpp == 24 || bpp == 32) {
        const int step = bpp / 8;
        for (int x = 0; x < width; ++x, dst += 3) {
            const std::uint8_t* p = row + step * x;
            dst[0] = p[2];
            dst[1] = p[1];
            dst[2] = p[0];
        }
        return;
    }
    for (int x = 0; x < width; ++x, dst += 3) {
        const QRgb c = bpp == 16 ? From555(row + 2 * x) : table[std::size_t(IndexAt(row, x, bpp))];
        dst[0] = std::uint8_t(qRed(c));
        dst[1] = std::uint8_t(qGreen(c));
        dst[2] = std::uint8_t(qBlue(c));
    }
}

} // namespace ImageToQt
