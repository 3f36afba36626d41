/*
 * Checks Image's loading and saving with real files in scratch folders. Pictures with a known byte
 * pattern are saved, loaded back and compared, byte for byte where the file keeps the depth and
 * colour by colour where it does not. Damaged, oversized or misnamed input is built in memory,
 * written out and loaded, with the reason text and often the time checked. Save tests also list
 * the folder afterwards, so a leftover temporary file fails them. Cases that need lower rights or
 * a file size limit run in a child process, and the pixel budget and Qt's allocation limit are
 * process-wide settings that their tests change.
 */
#include "Image.h"
#include "ImageLimits.h"
#include "PlatformTestSupport.h"
#include "Reasons.h"
#include "ScopedEnv.h"
#include "WorkProgress.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// A picture whose every byte that matters differs from its neighbours.
void Fill(Image& image)
{
    // Whole bytes that hold pixels, without the row's padding: 13 pixels at 1 bit are 13 bits, so
    // 2 bytes, and 11 pixels at 4 bits are 44 bits, so 6 bytes.
    const int rowBytes = (image.GetWidth() * image.GetBPP() + 7) / 8;
    for (int y = 0; y < image.GetHeight(); ++y) {
        // Rows are reached through the signed pitch, so this works whether the rows run up or down
        // in memory. The padding after rowBytes is left as CreateEx made it.
        std::uint8_t* row = image.GetBits() + y * image.GetPitch();
        for (int i = 0; i < rowBytes; ++i)
            row[i] = std::uint8_t(i * 37 + y * 101 + 11);
        // Unused bits at the end of a row stay clear, as a loaded picture has them.
        const int usedBits = (image.GetWidth() * image.GetBPP()) % 8;
        // Pixels fill a byte from its high bit down. With 13 one-bit pixels usedBits is 5 and the
        // mask is 0xF8, which keeps the top five bits. Without this, ExpectSameBytes would compare
        // bits that belong to no pixel.
        if (usedBits)
            row[rowBytes - 1] &= std::uint8_t(0xFF << (8 - usedBits));
    }
    // With no colour table the count is 0 and the loop does nothing. Otherwise the first byte of
    // an entry is its index, so no two entries are equal and a reordered table shows up in a
    // comparison.
    const int entries = image.GetMaxColorTableEntries();
    std::array<RgbQuad, 256> table{};
    for (int i = 0; i < entries; ++i)
        table[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0};
    image.SetColorTable(0, entries, table.data());
}

// Builds the usual test picture, owned by the caller. The check on CreateEx is not fatal because
// gtest allows its fatal assertions only in functions that return void.
std::unique_ptr<Image> Make(int width, int height, int bpp, unsigned flags = 0)
{
    auto image = std::make_unique<Image>();
    EXPECT_TRUE(image->CreateEx(width, height, bpp, flags));
    Fill(*image);
    return image;
}

// The strict comparison: geometry, alpha flag, colour table and whole rows, padding included. Its
// fatal assertions leave only this helper, not the calling test, and they come first because the
// row comparison relies on equal height and pitch.
void ExpectSameBytes(const Image& a, const Image& b)
{
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    ASSERT_EQ(a.GetBPP(), b.GetBPP());
    ASSERT_EQ(a.GetPitch(), b.GetPitch());
    EXPECT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
    const int entries = a.GetMaxColorTableEntries();
    ASSERT_EQ(entries, b.GetMaxColorTableEntries());
    // Both tables start zeroed, so the entries past the count compare equal and whole arrays can
    // be compared.
    std::array<RgbQuad, 256> ta{}, tb{};
    a.GetColorTable(0, entries, ta.data());
    b.GetColorTable(0, entries, tb.data());
    EXPECT_EQ(ta, tb);
    // The pitch may be negative, while memcmp needs a length, hence the absolute value. The row
    // address still uses the signed pitch.
    const auto stride = std::size_t(std::abs(a.GetPitch()));
    for (int y = 0; y < a.GetHeight(); ++y)
        ASSERT_EQ(
            std::memcmp(a.GetBits() + y * a.GetPitch(), b.GetBits() + y * b.GetPitch(), stride), 0)
            << "row " << y;
}

// The looser comparison, for pictures whose depth changed on the way through a file: pixels are
// compared as the colours GetPixel gives, so layout, pitch and colour table may differ.
void ExpectSameColours(const Image& a, const Image& b)
{
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
}

// Loads and checks what must hold for any outcome: a reason is given exactly when the load fails,
// and a failed load leaves the image empty with a depth of 0. The reason is returned, so callers
// test for success by comparing it with an empty string.
std::string Load(Image& image, const fs::path& path)
{
    std::string reason;
    const long result = image.Load(path, &reason);
    EXPECT_EQ(result < 0, !reason.empty()) << reason;
    if (result < 0) {
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.GetBPP(), 0);
    }
    return reason;
}

// ---- round trips -----------------------------------------------------------------------------

struct RoundTrip
{
    int bpp;
    bool alpha;
    // Picks the encoder through the file name and also forms part of the test's name.
    const char* extension;
};

class ExactRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

TEST_P(ExactRoundTrip, KeepsEveryByte)
{
    // The odd width matters: 13 pixels leave three unused bits in a 1-bit row, and 39 bytes in a
    // 24-bit row, which is not a multiple of four. Both the bit mask and the row padding are
    // therefore put to use.
    const auto c = GetParam();
    ScratchDir dir;
    const auto original = Make(13, 7, c.bpp, c.alpha ? unsigned(Image::createAlphaChannel) : 0u);
    const fs::path path = dir / (std::string("picture.") + c.extension);
    std::string reason;
    ASSERT_EQ(original->Save(path, &reason), Image::kOk) << reason;
    EXPECT_TRUE(reason.empty());

    Image loaded;
    ASSERT_EQ(loaded.Load(path, &reason), Image::kOk) << reason;
    ExpectSameBytes(*original, loaded);
    // The picture must be the only file in the folder, so a temporary file left by the save fails
    // the test.
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{path.filename().string()});
}

// Only depths that come back unchanged are listed here. 4-bit, 16-bit and 32-bit without alpha
// load at another depth and are covered by ColourRoundTrip.
INSTANTIATE_TEST_SUITE_P(Formats, ExactRoundTrip,
                         testing::Values(RoundTrip{1, false, "png"}, RoundTrip{8, false, "png"},
                                         RoundTrip{24, false, "png"}, RoundTrip{32, true, "png"},
                                         RoundTrip{1, false, "bmp"}, RoundTrip{8, false, "bmp"},
                                         RoundTrip{24, false, "bmp"}, RoundTrip{32, true, "bmp"}),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             // gtest needs unique names of letters, digits and underscores; this
                             // gives "png1" or "bmp32".
                             return std::string(info.param.extension) +
                                    std::to_string(info.param.bpp);
                         });

TEST(RoundTrip, GreyPictureComesBackAsEightBitGrey)
{
    ScratchDir dir;
    Image grey;
    // An 8-bit picture whose table maps index i to grey i. It must come back with the same indices
    // and the same table, not as 24-bit colour.
    ASSERT_TRUE(grey.CreateEx(20, 3, 8));
    std::array<RgbQuad, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    grey.SetColorTable(0, 256, table.data());
    // The largest index is 19 * 13 + 2 = 249, so no value wraps.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 20; ++x)
            grey.GetBits()[y * grey.GetPitch() + x] = std::uint8_t(x * 13 + y);
    for (const char* name : {"grey.png", "grey.bmp"}) {
        ASSERT_EQ(grey.Save(dir / name), Image::kOk);
        Image loaded;
        ASSERT_EQ(loaded.Load(dir / name), Image::kOk);
        ExpectSameBytes(grey, loaded);
    }
}

TEST(RoundTrip, MonoBitmapKeepsItsTableOrder)
{
    ScratchDir dir;
    const RgbQuad black{0, 0, 0, 0}, white{255, 255, 255, 0};
    // The same bits are saved with black first and then with white first. Code that always put one
    // colour first would change the bits or the table in one of the two passes, and
    // ExpectSameBytes would see it.
    for (const auto& table : {std::array<RgbQuad, 2>{black, white}, {white, black}}) {
        Image mono;
        ASSERT_TRUE(mono.CreateEx(10, 2, 1));
        mono.SetColorTable(0, 2, table.data());
        // Ten pixels take 0xA5 and the top two bits of 0x40. The six low bits of the second byte
        // belong to no pixel and are zero, as the byte comparison after loading needs.
        mono.GetBits()[0] = 0xA5;
        mono.GetBits()[1] = 0x40;
        ASSERT_EQ(mono.Save(dir / "m.bmp"), Image::kOk);
        Image loaded;
        ASSERT_EQ(loaded.Load(dir / "m.bmp"), Image::kOk);
        ExpectSameBytes(mono, loaded);
    }
}

// A 16-bit bitmap of one row: the given pixel words with 5-6-5 masks, or 5-5-5 without masks.
Bytes SixteenBitBmp(const std::vector<std::uint16_t>& pixels, bool masks565)
{
    // Bitmap rows are padded to four bytes: 3 pixels are 6 bytes and become 8, while 4 pixels are
    // 8 bytes and stay so.
    const std::uint32_t rowBytes = std::uint32_t((pixels.size() * 2 + 3) / 4 * 4);
    // Pixels start after the 14-byte file header and the 40-byte info header, so at 54, or at 66
    // when three 4-byte masks come between.
    const std::uint32_t offBits = 14 + 40 + (masks565 ? 12 : 0);
    Bytes b;
    // Bitmap fields are little-endian. Writing the low byte first by hand keeps the file the same
    // on any host.
    auto u16 = [&b](std::uint32_t v) {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    b.push_back('B');
    b.push_back('M');
    u32(offBits + rowBytes);
    u32(0);
    u32(offBits);
    u32(40);
    u32(std::uint32_t(pixels.size()));
    u32(1);
    u16(1);
    u16(16);
    // The compression field: 3 says that channel masks follow the header, and 0 makes a 16-bit
    // pixel 5-5-5 by definition. It has to agree with the masks written below and with offBits.
    u32(masks565 ? 3 : 0);
    u32(rowBytes);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    if (masks565) {
        u32(0xF800);
        u32(0x07E0);
        u32(0x001F);
    }
    for (std::uint16_t p : pixels)
        u16(p);
    // Adds the row's padding, so the length matches the file size written in the header.
    b.resize(offBits + rowBytes, 0);
    return b;
}

TEST(Load, SixteenBitBitmapChannelsSpanTheFullRange)
{
    ScratchDir dir;
    // Each row holds white, one full channel, the lowest step of each channel, and black. 0x0421
    // is 1 in each 5-bit channel, and 0x0821 is 1 in each channel of 5-6-5.
    WriteBytes(dir / "555.bmp", SixteenBitBmp({0x7FFF, 0x7C00, 0x0421, 0x0000}, false));
    WriteBytes(dir / "565.bmp", SixteenBitBmp({0xFFFF, 0x07E0, 0x0821, 0x0000}, true));
    for (const char* name : {"555.bmp", "565.bmp"}) {
        Image image;
        ASSERT_EQ(image.Load(dir / name), Image::kOk) << name;
        // Full scale must reach 255. Merely shifting a 5-bit 31 left by three would give 248.
        EXPECT_EQ(image.GetPixel(0, 0), RGB(255, 255, 255)) << name;
        EXPECT_EQ(image.GetPixel(3, 0), RGB(0, 0, 0)) << name;
    }
    Image image;
    ASSERT_EQ(image.Load(dir / "555.bmp"), Image::kOk);
    EXPECT_EQ(image.GetPixel(1, 0), RGB(255, 0, 0));
    // One step of 31 is 255 / 31, about 8.2, and one step of 63 in the green of 5-6-5 is about
    // 4.05, hence 8 here and 4 for green below.
    EXPECT_EQ(image.GetPixel(2, 0), RGB(8, 8, 8)); // 1 of 31
    ASSERT_EQ(image.Load(dir / "565.bmp"), Image::kOk);
    EXPECT_EQ(image.GetPixel(1, 0), RGB(0, 255, 0));
    EXPECT_EQ(image.GetPixel(2, 0), RGB(8, 4, 8)); // 1 of 31, 1 of 63, 1 of 31
}

struct ColourTrip
{
    int bpp;
    const char* extension;
    // The depth expected after loading, which differs from bpp in each case listed.
    int loadedBpp;
};

class ColourRoundTrip : public testing::TestWithParam<ColourTrip>
{
};

// Depths that the files do not keep still come back with the same colours.
TEST_P(ColourRoundTrip, KeepsEveryColour)
{
    const auto c = GetParam();
    ScratchDir dir;
    // Fill writes the fourth byte of a 32-bit pixel too, though the picture has no alpha channel.
    // The check on HasAlphaChannel below makes sure those values do not come back as transparency.
    const auto original = Make(11, 5, c.bpp);
    const fs::path path = dir / (std::string("picture.") + c.extension);
    ASSERT_EQ(original->Save(path), Image::kOk);
    Image loaded;
    ASSERT_EQ(loaded.Load(path), Image::kOk);
    EXPECT_EQ(loaded.GetBPP(), c.loadedBpp);
    EXPECT_FALSE(loaded.HasAlphaChannel());
    ExpectSameColours(*original, loaded);
}

INSTANTIATE_TEST_SUITE_P(Formats, ColourRoundTrip,
                         testing::Values(ColourTrip{4, "png", 8}, ColourTrip{4, "bmp", 8},
                                         ColourTrip{16, "png", 24}, ColourTrip{16, "bmp", 24},
                                         ColourTrip{32, "png", 24}, ColourTrip{32, "bmp", 24}),
                         [](const testing::TestParamInfo<ColourTrip>& info) {
                             return std::string(info.param.extension) +
                                    std::to_string(info.param.bpp);
                         });

TEST(RoundTrip, JpegStaysClose)
{
    ScratchDir dir;
    Image original;
    ASSERT_TRUE(original.CreateEx(64, 48, 24));
    // A smooth gradient, which JPEG keeps well. No channel leaves the range of a byte: red reaches
    // 252, green 235, and blue runs from 81 to 191.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            original.SetPixel(x, y, RGB(x * 4, y * 5, 128 + (x - y)));
    ASSERT_EQ(original.Save(dir / "photo.jpg"), Image::kOk);
    Image loaded;
    ASSERT_EQ(loaded.Load(dir / "photo.jpg"), Image::kOk);
    ASSERT_EQ(loaded.GetBPP(), 24);
    ASSERT_EQ(loaded.GetWidth(), 64);
    ASSERT_EQ(loaded.GetHeight(), 48);
    long total = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const COLORREF a = original.GetPixel(x, y), b = loaded.GetPixel(x, y);
            total += std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                     std::abs(GetBValue(a) - GetBValue(b));
        }
    // The mean error per channel value: 64 * 48 * 3 is 9216 values, so the summed differences must
    // stay below 18432. Single pixels may be further off.
    EXPECT_LT(double(total) / (64 * 48 * 3), 2.0);
}

TEST(RoundTrip, AlphaPictureSavedAsJpegLosesOnlyItsAlpha)
{
    ScratchDir dir;
    Image original;
    ASSERT_TRUE(original.CreateEx(16, 16, 32, Image::createAlphaChannel));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            original.SetPixel(x, y, RGB(200, 40, 40));
    ASSERT_EQ(original.Save(dir / "a.jpeg"), Image::kOk);
    Image loaded;
    ASSERT_EQ(loaded.Load(dir / "a.jpeg"), Image::kOk);
    const COLORREF c = loaded.GetPixel(8, 8);
    // JPEG has no alpha and is lossy, so the colour only has to stay near what was set: red from
    // 192 to 208 and green from 32 to 48.
    EXPECT_NEAR(GetRValue(c), 200, 8);
    EXPECT_NEAR(GetGValue(c), 40, 8);
}

// ---- what loading makes of a file ------------------------------------------------------------

struct LoadedDepth
{
    const char* name;
    QImage::Format format;
    const char* fileFormat;
    int bpp;
    bool alpha;
};

class LoadDepth : public testing::TestWithParam<LoadedDepth>
{
};

TEST_P(LoadDepth, FollowsTheFile)
{
    const auto c = GetParam();
    QImage source(6, 4, c.format);
    // Indexed pixels are positions in the colour table, so the table is set first and the fill
    // value 1 selects its second entry. In the other branch the fill value is a pixel value; only
    // depth, alpha and size are checked later, not the colour.
    if (c.format == QImage::Format_Mono || c.format == QImage::Format_Indexed8) {
        source.setColorCount(2);
        source.setColor(0, qRgb(0, 0, 0));
        source.setColor(1, c.alpha ? qRgba(250, 250, 250, 10) : qRgb(250, 250, 250));
        source.fill(1);
    } else {
        source.fill(c.alpha ? qRgba(10, 20, 30, 40) : qRgb(10, 20, 30));
    }
    ScratchDir dir;
    const fs::path path = dir / (std::string("p.") + c.fileFormat);
    WriteBytes(path, Encode(source, c.fileFormat));
    Image image;
    ASSERT_EQ(image.Load(path), Image::kOk);
    EXPECT_EQ(image.GetBPP(), c.bpp);
    EXPECT_EQ(image.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(image.GetWidth(), 6);
    EXPECT_EQ(image.GetHeight(), 4);
}

// The results show the rules: alpha in a palette turns the picture into 32-bit, 16 bits a channel
// come down to 8, and grey stays at 8 bits, from JPEG too.
INSTANTIATE_TEST_SUITE_P(
    Formats, LoadDepth,
    testing::Values(LoadedDepth{"Mono", QImage::Format_Mono, "png", 1, false},
                    LoadedDepth{"Palette", QImage::Format_Indexed8, "bmp", 8, false},
                    LoadedDepth{"PaletteWithAlpha", QImage::Format_Indexed8, "png", 32, true},
                    LoadedDepth{"Grey", QImage::Format_Grayscale8, "png", 8, false},
                    LoadedDepth{"Grey16", QImage::Format_Grayscale16, "png", 8, false},
                    LoadedDepth{"Colour", QImage::Format_RGB32, "png", 24, false},
                    LoadedDepth{"Colour64", QImage::Format_RGBX64, "png", 24, false},
                    LoadedDepth{"Alpha", QImage::Format_ARGB32, "png", 32, true},
                    LoadedDepth{"Alpha64", QImage::Format_RGBA64, "png", 32, true},
                    LoadedDepth{"GreyJpeg", QImage::Format_Grayscale8, "jpg", 8, false}),
    [](const testing::TestParamInfo<LoadedDepth>& info) { return std::string(info.param.name); });

TEST(Load, AlphaIsKeptUnpremultiplied)
{
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(200, 100, 50, 0));
    source.setPixel(1, 0, qRgba(200, 100, 50, 128));
    ScratchDir dir;
    WriteBytes(dir / "a.png", Encode(source, "png"));
    Image image;
    ASSERT_EQ(image.Load(dir / "a.png"), Image::kOk);
    const std::uint8_t* p = image.GetBits();
    // The bytes run blue, green, red, alpha. Premultiplied storage would give 0, 0, 0, 0 for the
    // first pixel and about 25, 50, 100, 128 for the second, so colours under low alpha would be
    // lost.
    EXPECT_EQ(std::vector<int>(p, p + 8), (std::vector<int>{50, 100, 200, 0, 50, 100, 200, 128}));
}

// Stored picture: 3 x 2 blocks of 8 x 8 pixels, each its own colour.
constexpr int kBlock = 8;
constexpr int kStoredWidth = 3 * kBlock;
constexpr int kStoredHeight = 2 * kBlock;
// Indexed by block row, then block column. The six colours all differ, so a picture flipped or
// turned the wrong way puts a wrong colour in some block.
const QRgb kBlockColours[2][3] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)},
                                  {qRgb(255, 255, 0), qRgb(0, 0, 0), qRgb(255, 255, 255)}};

class ExifOrientation : public testing::TestWithParam<int>
{
};

TEST_P(ExifOrientation, IsApplied)
{
    const int orientation = GetParam();
    QImage stored(kStoredWidth, kStoredHeight, QImage::Format_RGB32);
    for (int y = 0; y < kStoredHeight; ++y)
        for (int x = 0; x < kStoredWidth; ++x)
            stored.setPixel(x, y, kBlockColours[y / kBlock][x / kBlock]);
    ScratchDir dir;
    WriteBytes(dir / "o.jpg", WithExifOrientation(Encode(stored, "jpg", 95), orientation));

    Image image;
    ASSERT_EQ(image.Load(dir / "o.jpg"), Image::kOk);
    // Orientations 5 to 8 swap the axes, so the stored 24 x 16 picture must load as 16 x 24.
    const bool turned = orientation >= 5;
    ASSERT_EQ(image.GetWidth(), turned ? kStoredHeight : kStoredWidth);
    ASSERT_EQ(image.GetHeight(), turned ? kStoredWidth : kStoredHeight);
    // Samples the middle of each block, at 4, 12, 20 and so on, away from the edges where JPEG
    // blends neighbouring colours. The tolerance of 40 takes up the remaining loss and is still
    // far below the 255 between differing channels.
    for (int y = kBlock / 2; y < image.GetHeight(); y += kBlock)
        for (int x = kBlock / 2; x < image.GetWidth(); x += kBlock) {
            // Works backwards: from a point in the loaded picture to the point in the stored one
            // that must have supplied its colour.
            const auto [sx, sy] = StoredPoint(orientation, kStoredWidth, kStoredHeight, x, y);
            const QRgb want = kBlockColours[sy / kBlock][sx / kBlock];
            const COLORREF got = image.GetPixel(x, y);
            EXPECT_NEAR(GetRValue(got), qRed(want), 40) << x << "," << y;
            EXPECT_NEAR(GetGValue(got), qGreen(want), 40) << x << "," << y;
            EXPECT_NEAR(GetBValue(got), qBlue(want), 40) << x << "," << y;
        }
}

// The end of the range is excluded, so this runs the eight EXIF orientations 1 to 8.
INSTANTIATE_TEST_SUITE_P(Tags, ExifOrientation, testing::Range(1, 9));

// ---- hostile and odd files -------------------------------------------------------------------

TEST(Load, ContentDecidesNotTheName)
{
    ScratchDir dir;
    // Both formats used here are lossless, so the exact colour can be expected back.
    QImage source(5, 3, QImage::Format_RGB32);
    source.fill(qRgb(1, 2, 3));
    WriteBytes(dir / "really-a-png.jpg", Encode(source, "png"));
    WriteBytes(dir / "no-extension", Encode(source, "bmp"));
    for (const char* name : {"really-a-png.jpg", "no-extension"}) {
        Image image;
        EXPECT_EQ(Load(image, dir / name), "") << name;
        EXPECT_EQ(image.GetWidth(), 5);
        EXPECT_EQ(image.GetPixel(4, 2), RGB(1, 2, 3));
    }
}

TEST(Load, FailureEmptiesAnImageThatHeldAPicture)
{
    ScratchDir dir;
    WriteBytes(dir / "junk.png", Bytes(100, 0x42));
    Image image;
    // The image holds a picture first, so the checks below show that a failed load clears it
    // instead of keeping the old one.
    ASSERT_TRUE(image.CreateEx(4, 4, 24));
    EXPECT_LT(image.Load(dir / "junk.png"), 0);
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetBPP(), 0);
    EXPECT_LT(image.Load(dir / "junk.png", nullptr), 0) << "the reason is optional";
}

Bytes PngDeclaring(std::uint32_t width, std::uint32_t height)
{
    Bytes png = PngSignature();
    AppendChunk(png, "IHDR", IhdrData(width, height));
    // Eight bytes of image data whatever the size declared, so for a huge picture the refusal has
    // to come from the header and not from running out of rows.
    AppendChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    AppendChunk(png, "IEND", {});
    return png;
}

Bytes TruncatedPng()
{
    QImage source(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            source.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) & 255));
    Bytes png = Encode(source, "png");
    // Half the file keeps the signature and header and loses the end of the pixel data, so the
    // size is known and the damage shows only while decoding.
    png.resize(png.size() / 2);
    return png;
}

Bytes PngWithHugeChunk()
{
    Bytes png = PngSignature();
    AppendChunk(png, "IHDR", IhdrData(8, 8));
    // The length is just below the 2^31 - 1 that PNG allows, so the field itself is legal. Only 64
    // bytes follow it, and the loader must notice that instead of making room for the claim.
    AppendChunkHeader(png, "iCCP", 0x7FFFFFF0);
    png.insert(png.end(), 64, 0);
    return png;
}

Bytes ManyScanJpeg()
{
    QImage source(16, 16, QImage::Format_RGB32);
    source.fill(qRgb(90, 90, 90));
    Bytes jpeg = Encode(source, "jpg");
    if (jpeg.size() < 2) // no encoder: the test then fails on the reason
        return jpeg;
    jpeg.resize(jpeg.size() - 2); // drop the end marker
    // Each round adds one more scan of the first component: an 8-byte header segment after its
    // marker, then a single data byte. 500 of them cost 5500 bytes of file, but a decoder would
    // have to go over the picture for each.
    for (int i = 0; i < 500; ++i)
        jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0, 0x00});
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// A 1 x 1 picture carrying `count` compressed text chunks of a megabyte each.
Bytes TextBombPng(int count)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(qRgb(5, 6, 7));
    const Bytes plain = Encode(pixel, "png");
    // A megabyte of one letter packs to about a kilobyte, so 500 chunks make a small file that
    // would inflate to 500 MB of text.
    const QByteArray packed = qCompress(QByteArray(1 << 20, 'a'), 9);
    // Keyword, its end, zlib method; then the stream without Qt's length prefix.
    const Bytes text = Join({{'b', 'o', 'm', 'b', 0, 0}, Bytes(packed.begin() + 4, packed.end())});
    Bytes chunks;
    for (int i = 0; i < count; ++i)
        AppendChunk(chunks, "zTXt", text);
    const auto afterHeader = plain.begin() + 8 + 25; // signature and header chunk
    const Bytes png =
        Join({Bytes(plain.begin(), afterHeader), chunks, Bytes(afterHeader, plain.end())});
    return png;
}

TEST(Load, TextChunksCannotExhaustMemory)
{
    ScratchDir dir;
    WriteBytes(dir / "bomb.png", TextBombPng(500));
    Image image;
    const auto start = std::chrono::steady_clock::now();
    // The load must succeed, since the pixels do not depend on the text: refusing the file would
    // fail here as surely as inflating all of it slowly would fail the time check.
    ASSERT_EQ(Load(image, dir / "bomb.png"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(image.GetPixel(0, 0), RGB(5, 6, 7));
}

struct HostileFile
{
    const char* name;
    std::function<Bytes()> bytes;
    // Must occur somewhere in the reason. None of the parts is empty, so a load that succeeds,
    // with its empty reason, fails the search too.
    const char* reasonPart;
};

class HostileLoad : public testing::TestWithParam<HostileFile>
{
};

TEST_P(HostileLoad, IsRefusedQuicklyWithAReason)
{
    const auto& c = GetParam();
    ScratchDir dir;
    // The name is the same for all cases, the JPEG included, because the loader goes by content.
    WriteBytes(dir / "f.png", c.bytes());
    Image image;
    const auto start = std::chrono::steady_clock::now();
    const std::string reason = Load(image, dir / "f.png");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
    EXPECT_LT(elapsed, std::chrono::seconds(2)); // a hang guard only
}

// The two declared sizes also guard the arithmetic. 0x7FFFFFFF * 200 wraps to -200 in signed 32
// bits, which would pass any upper limit, so the pixel count must be taken in a wider type or
// checked before multiplying.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileLoad,
    testing::Values(HostileFile{"ZeroBytes", [] { return Bytes(); }, "empty"},
                    HostileFile{"Truncated", TruncatedPng, "damaged"},
                    HostileFile{"Text",
                                [] {
                                    return Bytes{'h', 'e', 'l', 'l', 'o'};
                                },
                                "unsupported format"},
                    HostileFile{"HugeDeclaredSize", [] { return PngDeclaring(100000, 100000); },
                                "too large (100000 x 100000)"},
                    HostileFile{"WideDeclaredSize", [] { return PngDeclaring(0x7FFFFFFF, 200); },
                                "too large"},
                    HostileFile{"ChunkClaimsTwoGigabytes", PngWithHugeChunk, "damaged"},
                    HostileFile{"ManyScans", ManyScanJpeg, "scans"}),
    [](const testing::TestParamInfo<HostileFile>& info) { return std::string(info.param.name); });

TEST(Load, MissingFileAndFolderAreRefused)
{
    ScratchDir dir;
    Image image;
    EXPECT_EQ(Load(image, dir / "absent.png"), "file not found");
    EXPECT_EQ(Load(image, dir.path()), "not a file");
}

// As a user without the right to override permissions (the tests may run as root): a file
// behind a folder that cannot be entered, missing or not, and a file that cannot be read are
// refused with the system's reason, never as missing.
TEST(Load, PermissionsAreNamedAsTheCause)
{
    ScratchDir dir;
    const fs::path closed = dir / "closed";
    fs::create_directory(closed);
    // The files are copied in before the rights are taken away, since afterwards an ordinary user
    // could not write into the closed folder.
    fs::copy_file(fs::path(QUILLET_TEST_DATA_DIR) / "formats" / "sample.webp",
                  closed / "inside.webp");
    fs::copy_file(fs::path(QUILLET_TEST_DATA_DIR) / "formats" / "sample.webp",
                  dir / "unreadable.webp");
    fs::permissions(dir / "unreadable.webp", fs::perms::owner_write);
    // Run as root, the child gives up its rights and is shut out by a folder that only the owner
    // may enter. Run as an ordinary user, the child is the owner itself, so the folder has to be
    // closed to the owner as well.
    fs::permissions(closed, fs::perms::owner_all);
    const bool asNobody = RunningAsRoot();
    if (!asNobody)
        fs::permissions(closed, fs::perms::none);

    // Built from the same text functions as the loader's reason, so the system's wording for
    // EACCES is not fixed in the test.
    const std::string denied =
        Reasons::English(Reason::CannotOpenFileBecause, Reasons::SystemText(EACCES));
    const struct
    {
        fs::path path;
        std::string reason;
    } cases[] = {
        {closed / "inside.webp", denied},
        {closed / "absent.png", denied},
        {dir / "unreadable.webp", denied},
        {dir / "absent.png", "file not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const int status = RunInChild(
            [&] {
                Image image;
                std::string reason;
                if (image.Load(c.path, &reason) == Image::kOk)
                    return 1;
                if (reason != c.reason) {
                    // The child passes back only a number, so the text it got goes to standard
                    // error for whoever reads the failure.
                    std::fprintf(stderr, "got: %s\n", reason.c_str());
                    return 2;
                }
                return 0;
            },
            asNobody);
        EXPECT_EQ(status, 0) << "1: loaded anyway, 2: another reason (on the standard error)";
    }
    // Opens the folder again, so that its contents can be removed.
    fs::permissions(closed, fs::perms::owner_all);
}

TEST(Load, OversizedFileIsRefusedBeforeReading)
{
    ScratchDir dir;
    const fs::path path = dir / "huge.png";
    WriteBytes(path, PngDeclaring(1, 1));
    // One byte over 1 GiB. The start is still a small PNG declaring 1 x 1, so neither its format
    // nor its picture size can be the cause of the refusal.
    fs::resize_file(path, (std::uintmax_t(1) << 30) + 1); // sparse: costs no disk
    Image image;
    EXPECT_EQ(Load(image, path), "file too large");
}

TEST(Load, PixelBudgetComesFromTheEnvironment)
{
    ScratchDir dir;
    QImage source(20, 20, QImage::Format_RGB32);
    source.fill(Qt::white);
    WriteBytes(dir / "p.png", Encode(source, "png"));

    // The budget is in megapixels. 20 x 20 is exactly 400 pixels, so this load shows that a
    // picture equal to the budget is let in, and 399 below that one pixel more is not.
    ScopedBudget budget("0.0004"); // 400 pixels
    Image image;
    EXPECT_EQ(Load(image, dir / "p.png"), "");
    // Changed within one process between two loads, so a budget read once and kept would fail the
    // second check.
    budget.set("0.000399");
    EXPECT_EQ(Load(image, dir / "p.png"), "picture too large (20 x 20)");
}

TEST(Load, QtsOwnAllocationLimitDoesNotDecide)
{
    // Qt's default limit refuses ordinary photos of 45 megapixels once decoded; every program
    // sets it once at start-up from the pixel budget, whatever it was before, and it holds for
    // Qt's readers whether they are loaded then or by the first file only they read (PPM here).
    QImage source(1200, 1000, QImage::Format_RGB32);
    source.fill(qRgb(10, 200, 30));
    ScratchDir dir;
    WriteBytes(dir / "p.ppm", Encode(source, "ppm"));
    // The limit belongs to the whole process, so it is kept here and put back at the end for the
    // tests that follow.
    const int previous = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1); // megabytes: a quarter of this picture
    InitImageLimits();
    Image image;
    EXPECT_EQ(Load(image, dir / "p.ppm"), "");
    // Eight bytes for each pixel of the budget, in whole megabytes with one added so that rounding
    // down never cuts below it: 100 million pixels give 762 + 1 = 763.
    EXPECT_EQ(QImageReader::allocationLimit(),
              FormatGuards::MaxDecodePixels() * 8 / (1024 * 1024) + 1);
    EXPECT_EQ(image.GetPixel(1199, 999), RGB(10, 200, 30));
    QImageReader::setAllocationLimit(1);
    InitImageLimits(); // the readers are loaded now: at once
    EXPECT_EQ(QImageReader::allocationLimit(),
              FormatGuards::MaxDecodePixels() * 8 / (1024 * 1024) + 1);
    QImageReader::setAllocationLimit(previous);
}

// ---- saving ----------------------------------------------------------------------------------

struct ExtensionCase
{
    const char* name;
    bool saved;
    // The bytes the written file must begin with; left empty for names that are refused, where the
    // test returns before using it.
    std::vector<std::uint8_t> magic;
};

class SaveExtension : public testing::TestWithParam<ExtensionCase>
{
};

TEST_P(SaveExtension, AloneChoosesTheEncoder)
{
    const auto& c = GetParam();
    ScratchDir dir;
    const auto image = Make(5, 5, 24);
    std::string reason;
    EXPECT_EQ(image->Save(dir / c.name, &reason), c.saved ? Image::kOk : Image::kFail);
    if (!c.saved) {
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(ListNames(dir.path()).empty()) << "nothing may be written";
        return;
    }
    const Bytes written = ReadBytes(dir / c.name);
    // Must be fatal: std::equal reads as many bytes from the written file as the magic has.
    ASSERT_GE(written.size(), c.magic.size());
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), written.begin()));
}

const std::vector<std::uint8_t> kPngMagic = {0x89, 'P', 'N', 'G'};
const std::vector<std::uint8_t> kJpegMagic = {0xFF, 0xD8, 0xFF};
const std::vector<std::uint8_t> kBmpMagic = {'B', 'M'};
const std::vector<std::uint8_t> kSvgMagic = {'<', '?', 'x', 'm', 'l'};

// Only what follows the last dot counts, in any case: "a.bmp.png" is a PNG, "a.png." has an empty
// extension and is refused, and "a.pngx" does not pass for png. The cases go by number, since
// gtest does not allow dots in test names.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveExtension,
    testing::Values(
        ExtensionCase{"a.png", true, kPngMagic}, ExtensionCase{"a.PNG", true, kPngMagic},
        ExtensionCase{"a.jpg", true, kJpegMagic}, ExtensionCase{"a.JpEg", true, kJpegMagic},
        ExtensionCase{"a.Bmp", true, kBmpMagic}, ExtensionCase{"a.svg", true, kSvgMagic},
        ExtensionCase{"a.SVG", true, kSvgMagic}, ExtensionCase{"a.bmp.png", true, kPngMagic},
        ExtensionCase{"a.txt", false, {}}, ExtensionCase{"a", false, {}},
        ExtensionCase{"a.", false, {}}, ExtensionCase{"a.png.", false, {}},
        ExtensionCase{"a.pngx", false, {}}));

TEST(Save, EmptyImageFailsAndWritesNothing)
{
    ScratchDir dir;
    Image empty;
    std::string reason;
    EXPECT_EQ(empty.Save(dir / "e.png", &reason), Image::kFail);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(ListNames(dir.path()).empty());
}

TEST(Save, ReplacesAnExistingFile)
{
    ScratchDir dir;
    // The old content is no bitmap, so the load below can succeed only if the file was really
    // replaced.
    WriteBytes(dir / "p.bmp", Bytes(5000, 7));
    const auto image = Make(4, 4, 24);
    ASSERT_EQ(image->Save(dir / "p.bmp"), Image::kOk);
    Image loaded;
    ASSERT_EQ(loaded.Load(dir / "p.bmp"), Image::kOk);
    ExpectSameBytes(*image, loaded);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"p.bmp"});
}

TEST(Save, NonAsciiNamesWork)
{
    ScratchDir dir;
    const auto image = Make(6, 2, 24);
    // Also has a space and an upper-case extension, so the encoder must still be found from a name
    // that is not plain ASCII.
    const fs::path path = dir.path() / fs::path(u8"线稿 图片.PNG");
    ASSERT_EQ(image->Save(path), Image::kOk);
    Image loaded;
    ASSERT_EQ(loaded.Load(path), Image::kOk);
    ExpectSameBytes(*image, loaded);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{path.filename().string()});
}

TEST(Save, MissingFolderFails)
{
    ScratchDir dir;
    const auto image = Make(4, 4, 24);
    std::string reason;
    EXPECT_EQ(image->Save(dir / "absent" / "p.png", &reason), Image::kFail);
    EXPECT_NE(reason.find("cannot write"), std::string::npos) << reason;
}

TEST(Save, OntoAFolderFailsAndLeavesItAlone)
{
    ScratchDir dir;
    const fs::path folder = dir / "picture.png";
    fs::create_directory(folder);
    // With a file inside, the folder cannot be replaced as an empty one might be, and its content
    // shows afterwards whether it was touched.
    WriteBytes(folder / "inside.txt", Bytes(10, 1));
    const auto image = Make(4, 4, 24);
    std::string reason;
    EXPECT_EQ(image->Save(folder, &reason), Image::kFail);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(ReadBytes(folder / "inside.txt"), Bytes(10, 1));
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"picture.png"}) << "stray file";
}

// A save the user cancelled fails as any other: the file that was there stays byte for byte and
// no temporary file is left, whatever the format.
TEST(Save, CancelledLeavesTheExistingFileAlone)
{
    for (const char* extension : {"png", "bmp", "jpg", "svg"}) {
        SCOPED_TRACE(extension);
        ScratchDir dir;
        const fs::path target = dir / (std::string("lines.") + extension);
        const Bytes previous(700, 3);
        WriteBytes(target, previous);
        const auto image = Make(40, 30, 24);
        WorkProgress progress;
        // Cancelled before the save begins, so the result does not depend on timing or on how long
        // a format takes to encode.
        progress.Cancel();
        std::string reason;
        EXPECT_EQ(image->Save(target, &reason, 0, &progress), Image::kFail);
        EXPECT_EQ(reason, "cancelled");
        EXPECT_EQ(ReadBytes(target), previous);
        EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{target.filename().string()});
    }
}

// The trace tells how far it has got; without a cancel the save is the one made without progress.
TEST(Save, SvgReportsItsProgress)
{
    ScratchDir dir;
    const auto image = Make(64, 48, 24);
    WorkProgress progress;
    ASSERT_EQ(image->Save(dir / "with.svg", nullptr, 0, &progress), Image::kOk);
    ASSERT_EQ(image->Save(dir / "without.svg"), Image::kOk);
    EXPECT_GE(progress.Permille(), 500);
    // Equal bytes also require that the same picture gives the same SVG each time it is saved.
    EXPECT_EQ(ReadBytes(dir / "with.svg"), ReadBytes(dir / "without.svg"));
}

// What stands in the way of the save: no new file can be made beside the target, the target itself
// may not be written, or the write breaks off partway.
enum class Obstacle
{
    ReadOnlyFolder,
    ReadOnlyTarget,
    FileSizeLimit
};

struct FailedSave
{
    const char* name;
    Obstacle obstacle;
    const char* extension;
};

class SaveFailure : public testing::TestWithParam<FailedSave>
{
};

// Whatever stops the write, the file that was there stays byte for byte and no temporary file is
// left behind.
TEST_P(SaveFailure, LeavesTheExistingFileAlone)
{
    const auto& c = GetParam();
    ScratchDir dir;
    const fs::path folder = dir / "out";
    fs::create_directory(folder);
    const fs::path target = folder / (std::string("picture.") + c.extension);
    Bytes previous(3000);
    for (std::size_t i = 0; i < previous.size(); ++i)
        previous[i] = std::uint8_t(i * 7);
    WriteBytes(target, previous);

    // Noise does not compress: every encoder writes well over the size limit.
    Image image;
    ASSERT_TRUE(image.CreateEx(200, 200, 24));
    // A fixed start value gives the same noise on each run. The unsigned arithmetic wraps by
    // definition, and bits 16 to 23 are taken because the low bits of such a generator repeat
    // quickly.
    std::uint32_t state = 12345;
    for (int y = 0; y < 200; ++y)
        for (int i = 0; i < 600; ++i) {
            state = state * 1103515245u + 12345u;
            image.GetBits()[y * image.GetPitch() + i] = std::uint8_t(state >> 16);
        }

    using P = fs::perms;
    const P readable = P::owner_read | P::group_read | P::others_read;
    const P traversable = P::owner_exec | P::group_exec | P::others_exec;
    // Root is not held back by file permissions, so the two permission cases ask the child to give
    // up its rights. The size limit holds for root too and needs no drop.
    bool drop = false;
    switch (c.obstacle) {
    case Obstacle::ReadOnlyFolder:
        fs::permissions(folder, readable | traversable);
        drop = true;
        break;
    case Obstacle::ReadOnlyTarget:
        // The folder is opened to everyone so that only the target is in the way. On POSIX systems
        // a rename over a read-only file needs rights on the folder alone, so the refusal has to
        // come from the target's own permissions.
        fs::permissions(folder, P::all);
        fs::permissions(target, readable);
        drop = true;
        break;
    case Obstacle::FileSizeLimit:
        break;
    }

    const int status = RunInChild(
        [&] {
            if (c.obstacle == Obstacle::FileSizeLimit) {
                // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it
                // lets the write fail with an error that Save can report.
                std::signal(SIGXFSZ, SIG_IGN);
                // Below what the noise encodes to, yet above the 3000 bytes of the old file. It is
                // set in the child so that the test program keeps its own limit; a return of 3
                // means that it could not be set.
                const rlimit limit{4096, 4096};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return 3;
            }
            std::string reason;
            if (image.Save(target, &reason) != Image::kFail)
                return 1;
            return reason.empty() ? 2 : 0;
        },
        drop);
    EXPECT_EQ(status, 0) << "1: saved anyway, 2: no reason given";
    // Checked in the parent after the child has ended, so it sees what the failed save really left
    // on disk.
    EXPECT_EQ(ReadBytes(target), previous);
    EXPECT_EQ(ListNames(folder), std::vector<std::string>{target.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, SaveFailure,
    testing::Values(FailedSave{"ReadOnlyFolderPng", Obstacle::ReadOnlyFolder, "png"},
                    FailedSave{"ReadOnlyTargetJpeg", Obstacle::ReadOnlyTarget, "jpg"},
                    FailedSave{"SizeLimitPng", Obstacle::FileSizeLimit, "png"},
                    FailedSave{"SizeLimitJpeg", Obstacle::FileSizeLimit, "jpg"},
                    FailedSave{"SizeLimitBmp", Obstacle::FileSizeLimit, "bmp"}),
    [](const testing::TestParamInfo<FailedSave>& info) { return std::string(info.param.name); });

} // namespace
