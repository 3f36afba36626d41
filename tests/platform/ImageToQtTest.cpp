// The picture in Qt's forms, against a plain pixel-by-pixel reading of its bytes, at every depth
// and in every form the screen, the printer and the tests use.
#include "ImageToQt.h"
#include "Image.h"
#include "PatternPicture.h"

#include <QImage>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace {

// Pixel (x, y) read the slow, plain way: the byte or bits it sits in, through the table at 8 bits
// or fewer, each 5-bit channel stretched to 0-255 at 16 bits; 0xAARRGGBB, straight alpha.
QRgb Naive(const Image& image, int x, int y)
{
    // The pitch is negative, so a larger y gives a lower address.
    const std::uint8_t* row = image.GetBits() + y * image.GetPitch();
    const int bpp = image.GetBPP();
    if (bpp <= 8) {
        int index = 0;
        // At 4 bits the even pixel is the high half: byte 0x5A gives 5, then 10. At 1 bit the
        // leftmost pixel is the top bit, so x = 10 reads byte 1, divides by 32 and keeps bit 5.
        if (bpp == 8)
            index = row[x];
        else if (bpp == 4)
            index = x % 2 == 0 ? row[x / 2] / 16 : row[x / 2] % 16;
        else
            index = (row[x / 8] / (1 << (7 - x % 8))) % 2;
        RgbQuad q{};
        image.GetColorTable(index, 1, &q);
        // qRgb sets alpha to 255, so the table entry's fourth byte has no effect on the result.
        return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    if (bpp == 16) {
        // The low byte comes first, with red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4.
        // The remainder by 32 drops bit 15.
        const int v = row[2 * x] + 256 * row[2 * x + 1];
        // Adding the top three bits again makes the range reach both ends: 0 stays 0, 16 gives 132
        // and 31 gives 248 + 7 = 255.
        const auto stretch = [](int five) { return five * 8 + five / 4; };
        return qRgb(stretch(v / 1024 % 32), stretch(v / 32 % 32), stretch(v % 32));
    }
    const std::uint8_t* p = row + bpp / 8 * x;
    // The fourth byte counts only when the image says it has alpha; otherwise a 32-bit pixel is
    // opaque whatever that byte holds.
    const int alpha = bpp == 32 && image.HasAlphaChannel() ? p[3] : 255;
    return qRgba(p[2], p[1], p[0], alpha);
}

// What each form must hold for pixel (x, y) (RGB888: alpha 255).
QRgb Reference(const Image& image, int x, int y, QImage::Format format)
{
    const QRgb straight = Naive(image, x, y);
    switch (format) {
    case QImage::Format_ARGB32:
        return straight;
    case QImage::Format_ARGB32_Premultiplied:
        // Colour is scaled by alpha / 255, so a channel of 200 at alpha 51 becomes 40.
        return qPremultiply(straight);
    default:
        // The opaque forms drop alpha without blending: the straight colour stays and only the top
        // byte becomes 255.
        return straight | 0xFF000000u;
    }
}

// Reads either three bytes in red, green, blue order or one 32-bit value. A format of any other
// pixel size would be misread here, so adding one to kFormats needs a branch of its own.
QRgb Converted(const QImage& image, int x, int y)
{
    if (image.format() == QImage::Format_RGB888) {
        const std::uint8_t* p = image.constScanLine(y) + 3 * x;
        return qRgb(p[0], p[1], p[2]);
    }
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

struct Depth
{
    int bpp;
    bool alpha;
};

constexpr Depth kDepths[] = {{1, false},  {4, false},  {8, false}, {16, false},
                             {24, false}, {32, false}, {32, true}};
// Widths 9 and 17 run one pixel into a new byte at 1 bit, and the odd widths end on half a byte at
// 4 bits.
constexpr QSize kSizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {9, 5}, {17, 4}};
constexpr QImage::Format kFormats[] = {QImage::Format_RGB32, QImage::Format_ARGB32,
                                       QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888};

std::string Describe(const Depth& d, QSize size, QImage::Format format)
{
    return std::to_string(d.bpp) + (d.alpha ? " bits with alpha, " : " bits, ") +
           std::to_string(size.width()) + "x" + std::to_string(size.height()) + ", format " +
           std::to_string(int(format));
}

TEST(ImageToQt, EveryDepthSizeAndFormatMatchesThePixelReads)
{
    for (const Depth& d : kDepths)
        for (const QSize size : kSizes) {
            const auto image = MakePatternPicture(size.width(), size.height(), d.bpp, d.alpha);
            ASSERT_TRUE(image);
            for (const QImage::Format format : kFormats) {
                const std::string what = Describe(d, size, format);
                const QImage out = ImageToQt::ToQImage(*image, format);
                // Format and size are settled before any pixel is read, because Converted picks
                // its layout by format and does not check its coordinates.
                ASSERT_EQ(out.format(), format) << what;
                ASSERT_EQ(out.size(), size) << what;
                for (int y = 0; y < size.height(); ++y)
                    for (int x = 0; x < size.width(); ++x)
                        ASSERT_EQ(Converted(out, x, y), Reference(*image, x, y, format))
                            << what << " at " << x << "," << y;
            }
        }
}

// The screen converts a tile at a time: a part of a row, leaving the rest of it alone.
TEST(ImageToQt, PartOfARowWritesThatPartOnly)
{
    // As a premultiplied pixel this would have red 0x34 above alpha 0x12, which cannot occur, so a
    // written pixel is never taken for an untouched one.
    constexpr QRgb kUntouched = 0x12345678;
    // The end is exclusive: {3, 4} is a single pixel and {7, 7} must write nothing. {5, 13} starts
    // and ends inside a byte at 1 bit.
    constexpr std::pair<int, int> kRanges[] = {{0, 19}, {3, 4}, {5, 13}, {18, 19}, {7, 7}};
    for (const Depth& d : kDepths) {
        const auto image = MakePatternPicture(19, 3, d.bpp, d.alpha);
        ASSERT_TRUE(image);
        // The table is made once per picture and serves every range below.
        const ImageToQt::ColourTable table = ImageToQt::TableOf(*image);
        for (const auto& [x0, x1] : kRanges) {
            std::array<QRgb, 19> row;
            row.fill(kUntouched);
            // Output is placed by picture column, not from the start of the range: pixel 5 goes to
            // row[5] even when x0 is 5. The buffer therefore needs room for x1 entries.
            ImageToQt::ToRgb32Row(*image, table, 1, x0, x1, ImageToQt::Alpha::Premultiplied,
                                  row.data());
            for (int x = 0; x < 19; ++x) {
                const QRgb want = x >= x0 && x < x1
                                      ? Reference(*image, x, 1, QImage::Format_ARGB32_Premultiplied)
                                      : kUntouched;
                ASSERT_EQ(row[std::size_t(x)], want)
                    << d.bpp << " bits, " << x0 << "-" << x1 << " at " << x;
            }
        }
    }
}

TEST(ImageToQt, EmptyPictureOrAnotherFormatGivesNothing)
{
    const Image empty;
    EXPECT_TRUE(ImageToQt::ToQImage(empty, QImage::Format_RGB32).isNull());
    const auto image = MakePatternPicture(4, 4, 24, false);
    ASSERT_TRUE(image);
    // The picture is valid here, so the null result comes from the format alone, and a caller has
    // to test for it.
    for (const QImage::Format format :
         {QImage::Format_Indexed8, QImage::Format_Mono, QImage::Format_Grayscale8,
          QImage::Format_BGR888, QImage::Format_Invalid})
        EXPECT_TRUE(ImageToQt::ToQImage(*image, format).isNull()) << int(format);
}

} // namespace
