/*
 * Copies a decoded QImage into an Image bitmap, keeping indexed, grey and 24-bit colour layouts
 * where the two sides agree and going through 32-bit ARGB or 24-bit BGR otherwise. FromQImage
 * picks the route from the pixel format and the presence of alpha; the chosen helper then
 * allocates `out`, sets its colour table if it has one, and fills the rows. Rows are copied one by
 * one because the two images may pad them differently. False means that the allocation or a
 * conversion failed.
 */
#include "QImageImport.h"

#include "Image.h"

#include <QList>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// Qt's 32-bit pixels are native words; read as bytes they match the bitmap's B, G, R, A only on
// a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// The offset is worked out in ptrdiff_t, so that row times pitch does not overflow int on a large
// picture.
std::uint8_t* RowOf(Image& image, int y)
{
    return image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
}

RgbQuad ToQuad(QRgb c)
{
    RgbQuad q;
    q.rgbRed = std::uint8_t(qRed(c));
    q.rgbGreen = std::uint8_t(qGreen(c));
    q.rgbBlue = std::uint8_t(qBlue(c));
    return q;
}

// `bpp` must be 1 or 8, matching the source's own depth, since the indices are copied unchanged.
// At 1 bit and width 10, a row takes (10 + 7) / 8 = 2 bytes and the last mask is 0xC0, keeping two
// pixels.
bool FromIndexed(const QImage& src, int bpp, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), bpp))
        return false;
    const QList<QRgb> colours = src.colorTable();
    std::array<RgbQuad, 256> table{};
    // Surplus source colours are dropped; entries the source lacks keep the table's initial value.
    const int count = std::min<int>(int(colours.size()), out.GetMaxColorTableEntries());
    for (int i = 0; i < count; ++i)
        table[std::size_t(i)] = ToQuad(colours[i]);
    out.SetColorTable(0, out.GetMaxColorTableEntries(), table.data());

    const int width = src.width();
    const std::size_t rowBytes = bpp == 1 ? std::size_t(width + 7) / 8 : std::size_t(width);
    // Bits past the last pixel stay clear, whatever the decoder left there.
    const std::uint8_t lastMask =
        bpp == 1 && width % 8 != 0 ? std::uint8_t(0xFF << (8 - width % 8)) : std::uint8_t(0xFF);
    for (int y = 0; y < src.height(); ++y) {
        std::uint8_t* dst = RowOf(out, y);
        std::memcpy(dst, src.constScanLine(y), rowBytes);
        dst[rowBytes - 1] &= lastMask;
    }
    return true;
}

bool FromGrayscale(const QImage& src, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), 8))
        return false;
    // With entry i set to grey i, the source's grey bytes serve directly as indices.
    std::array<RgbQuad, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] = RgbQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    out.SetColorTable(0, 256, table.data());
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(RowOf(out, y), src.constScanLine(y), std::size_t(src.width()));
    return true;
}

// Expects Format_ARGB32, whose colours are not premultiplied by alpha.
bool FromArgb32(const QImage& src, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), 32, Image::createAlphaChannel))
        return false;
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(RowOf(out, y), src.constScanLine(y), std::size_t(src.width()) * 4);
    return true;
}

bool FromRgb32(const QImage& src, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), 24))
        return false;
    const int width = src.width();
    for (int y = 0; y < src.height(); ++y) {
        const std::uint8_t* s = src.constScanLine(y);
        std::uint8_t* d = RowOf(out, y);
        // The fourth source byte carries no alpha and is dropped: pixel 2 moves from bytes 8-10 to
        // bytes 6-8.
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    return true;
}

bool FromBgr888(const QImage& src, Image& out)
{
    if (!out.CreateEx(src.width(), src.height(), 24))
        return false;
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(RowOf(out, y), src.constScanLine(y), std::size_t(src.width()) * 3);
    return true;
}

} // namespace

bool FromQImage(QImage src, Image& out)
{
    // For indexed formats this is true when a colour table entry is not opaque. Such pictures skip
    // the indexed route, as ToQuad would lose their alpha.
    const bool alpha = src.hasAlphaChannel();
    switch (src.format()) {
    case QImage::Format_Mono:
        if (!alpha && src.colorCount() > 0)
            return FromIndexed(src, 1, out);
        break;
    case QImage::Format_MonoLSB:
        if (!alpha && src.colorCount() > 0) {
            // MonoLSB keeps the leftmost pixel in the low bit, while FromIndexed masks and copies
            // rows with it in the high bit.
            src = src.convertToFormat(QImage::Format_Mono);
            return !src.isNull() && FromIndexed(src, 1, out);
        }
        break;
    case QImage::Format_Indexed8:
        if (!alpha && src.colorCount() > 0)
            return FromIndexed(src, 8, out);
        break;
    case QImage::Format_Grayscale8:
        return FromGrayscale(src, out);
    case QImage::Format_Grayscale16:
        src = src.convertToFormat(QImage::Format_Grayscale8);
        return !src.isNull() && FromGrayscale(src, out);
    case QImage::Format_RGB32:
        return FromRgb32(src, out);
    case QImage::Format_BGR888:
        return FromBgr888(src, out);
    default:
        break;
    }
    if (alpha) {
        if (src.format() != QImage::Format_ARGB32)
            src = src.convertToFormat(QImage::Format_ARGB32);
        return !src.isNull() && FromArgb32(src, out);
    }
    // Opaque formats left over, including indexed ones without a colour table, end up here.
    src = src.convertToFormat(QImage::Format_BGR888);
    return !src.isNull() && FromBgr888(src, out);
}
