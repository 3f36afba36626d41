// JPEG files straight from the rows: the same bytes Qt's writer made from the same picture.
#include "JpegWriter.h"
#include "Image.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <array>
#include <string>

namespace {

// Encodes one synthetic picture twice, through WriteJpeg and through QImageWriter, and requires
// equal bytes. Each JpegCase picks a bit depth, an alpha flag and a kind of colour table; the
// parameterised test fills an Image with a fixed pattern at five sizes, and AsQt rebuilds its
// colours as the QImage that Qt encodes. A separate test covers failure, where WriteJpeg must
// return false and give a reason.
struct JpegCase
{
    const char* name;
    int bpp;
    bool alpha;
    // Read only at 8 bits or less, where it selects both the grey ramp and Qt's one-channel
    // format.
    bool greyTable;
};

class JpegLikeQt : public testing::TestWithParam<JpegCase>
{
};

// What Qt's writer was handed before: the picture's colours, grey when its table is. The
// density Qt took from the screen, so here it is set to the 96 dots an inch we write.
QImage AsQt(const Image& image, bool grey)
{
    QImage out(image.GetWidth(), image.GetHeight(),
               grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    // 96 / 0.0254 is 3779.5, rounded to 3780; the density is stored in the JPEG header, so another
    // value would break the byte comparison.
    out.setDotsPerMeterX(3780);
    out.setDotsPerMeterY(3780);
    for (int y = 0; y < image.GetHeight(); ++y) {
        // Fetched per row because QImage pads rows to 4 bytes: 3 RGB888 pixels take 9 bytes but
        // occupy 12.
        std::uint8_t* row = out.scanLine(y);
        for (int x = 0; x < image.GetWidth(); ++x) {
            const COLORREF c = image.GetPixel(x, y);
            if (grey) {
                // A grey table has equal channels, so red alone is the grey level.
                row[x] = std::uint8_t(GetRValue(c));
            } else {
                row[3 * x] = std::uint8_t(GetRValue(c));
                row[3 * x + 1] = std::uint8_t(GetGValue(c));
                row[3 * x + 2] = std::uint8_t(GetBValue(c));
            }
        }
    }
    return out;
}

TEST_P(JpegLikeQt, WritesTheSameBytes)
{
    const JpegCase& c = GetParam();
    // JPEG codes 8 x 8 blocks, so these sizes leave partly filled ones at the edges: 17 x 9 runs
    // one pixel over both ways.
    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{1, 1}, {3, 1}, {1, 3}, {17, 9}, {40, 33}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Image image;
        ASSERT_TRUE(image.CreateEx(width, height, c.bpp,
                                   c.alpha ? unsigned(Image::createAlphaChannel) : 0u));
        if (c.bpp <= 8) {
            std::array<RgbQuad, 256> table{};
            for (int i = 0; i < 256; ++i) {
                // Spreads the entries over 0 to 255: 16 entries step by 17, 2 entries give 0 and
                // 255. Values past the last entry are never handed over.
                const auto v = std::uint8_t(i * 255 / (image.GetMaxColorTableEntries() - 1));
                table[std::size_t(i)] =
                    c.greyTable ? RgbQuad{v, v, v, 0}
                                : RgbQuad{v, std::uint8_t(255 - v), std::uint8_t(v * 7), 0};
            }
            image.SetColorTable(0, image.GetMaxColorTableEntries(), table.data());
        }
        // Rounds up to whole bytes: 17 pixels at 4 bits are 68 bits, so 9 bytes.
        const int rowBytes = (width * c.bpp + 7) / 8;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = image.GetBits() + y * image.GetPitch();
            for (int i = 0; i < rowBytes; ++i)
                row[i] = std::uint8_t(i * 37 + y * 101 + 11);
            // Clears the top bit of each pixel's second byte, leaving 15 varying bits.
            if (c.bpp == 16)
                for (int i = 1; i < rowBytes; i += 2)
                    row[i] &= 0x7F;
        }

        QByteArray ours;
        QBuffer device(&ours);
        device.open(QIODevice::WriteOnly);
        std::string reason;
        ASSERT_TRUE(WriteJpeg(image, device, reason)) << reason;

        QByteArray qt;
        QBuffer qtDevice(&qt);
        qtDevice.open(QIODevice::WriteOnly);
        QImageWriter writer(&qtDevice, "jpg");
        // WriteJpeg takes no quality argument, so Qt must be set to match it.
        writer.setQuality(90);
        ASSERT_TRUE(writer.write(AsQt(image, c.bpp <= 8 && c.greyTable)));
        EXPECT_EQ(ours, qt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, JpegLikeQt,
    testing::Values(JpegCase{"Colour24", 24, false, false}, JpegCase{"Colour32", 32, false, false},
                    JpegCase{"Alpha32", 32, true, false}, JpegCase{"Colour16", 16, false, false},
                    JpegCase{"Grey8", 8, false, true}, JpegCase{"Palette8", 8, false, false},
                    JpegCase{"Grey4", 4, false, true}, JpegCase{"Palette4", 4, false, false},
                    JpegCase{"Mono1", 1, false, true}, JpegCase{"TwoColours1", 1, false, false}),
    [](const testing::TestParamInfo<JpegCase>& info) { return std::string(info.param.name); });

TEST(JpegWriter, FailedWriteGivesTheReason)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(300, 300, 24));
    // Never opened, so every write to it fails.
    QBuffer closed;
    std::string reason;
    EXPECT_FALSE(WriteJpeg(image, closed, reason));
    EXPECT_NE(reason.find("cannot write file"), std::string::npos) << reason;

    Image empty;
    EXPECT_FALSE(WriteJpeg(empty, closed, reason));
    EXPECT_FALSE(reason.empty());
}

} // namespace
