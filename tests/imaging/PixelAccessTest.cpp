// Pixel read and write at every depth, and the moves between a picture and the channel buffers.
#include "ChannelBuffers.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Three channel orders meet here: blue, green, red in the picture's bytes, red in the low byte of
// a COLORREF, and red, green, blue in the buffers.
TEST(BufferMoveTest, PureRedReadsAs255And0And0AndWritesBackAsRed)
{
    TestPicture picture(1, 1, 24);
    picture.fill(RGB(255, 0, 0));
    EXPECT_EQ(picture.bytes(), (std::vector<std::uint8_t>{0, 0, 255}));
    EXPECT_EQ(picture.pixel(0, 0), COLORREF(0x0000FF));
    ChannelBufferScope buffers(1, 1);
    ReadPixels(picture.view());
    EXPECT_EQ(g_pSource[0], 255);
    EXPECT_EQ(g_pSource[1], 0);
    EXPECT_EQ(g_pSource[2], 0);

    // Blackened first, so that red can come back only from the result buffer.
    picture.fill(RGB(0, 0, 0));
    g_pResult[0] = 255;
    g_pResult[1] = 0;
    g_pResult[2] = 0;
    WriteBackColours(picture.view());
    EXPECT_EQ(picture.pixel(0, 0), COLORREF(0x0000FF));
}

// The picture is bottom-up, yet the buffer runs from y = 0: (3, 0) starts at 3 * (0 * 4 + 3) = 9
// and (0, 1) at 3 * (1 * 4 + 0) = 12.
TEST(BufferMoveTest, PixelXYStartsAtElementThreeTimesYWPlusX)
{
    TestPicture picture(4, 2, 24, true);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, RGB(10 * x + 1, 20 * y + 2, 3));
    ChannelBufferScope buffers(4, 2);
    ReadPixels(picture.view());
    EXPECT_EQ((std::vector<int>(g_pSource + 9, g_pSource + 12)), (std::vector<int>{31, 2, 3}));
    EXPECT_EQ((std::vector<int>(g_pSource + 12, g_pSource + 15)), (std::vector<int>{1, 22, 3}));
}

TEST(BufferMoveTest, WriteBackUsesTheLowEightBitsOfEachValue)
{
    TestPicture picture(1, 1, 24);
    ChannelBufferScope buffers(1, 1);
    // 266 keeps 10, -1 becomes 255 and 512 becomes 0: values wrap and are not clamped.
    g_pResult[0] = 256 + 10;
    g_pResult[1] = -1;
    g_pResult[2] = 512;
    WriteBackColours(picture.view());
    EXPECT_EQ(picture.pixel(0, 0), RGB(10, 255, 0));
}

// Reading into the source, copying it to the result and writing back gives every pixel its own
// colour again: no two pixels' values overlap and the channels land where they came from.
class RoundTripTest : public testing::TestWithParam<std::tuple<int, bool>>
{
};

TEST_P(RoundTripTest, WritesEveryPixelBackWithItsColour)
{
    const auto& [bitsPerPixel, bottomUp] = GetParam();
    std::mt19937 rng(3);
    TestPicture picture(7, 5, bitsPerPixel, bottomUp, 3);
    picture.randomise(rng);
    // Random bytes may set the top bit, and the write-back clears it; without this pass the byte
    // comparison at the end would fail on a bit that carries no colour.
    if (bitsPerPixel == 16)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                picture.setPixel(x, y, picture.pixel(x, y)); // clear the unused top bit
    const TestPicture before = picture;
    {
        ChannelBufferScope buffers(7, 5);
        ReadPixels(picture.view());
        std::copy(g_pSource, g_pSource + 3 * 7 * 5, g_pResult);
        WriteBackColours(picture.view());
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(picture.pixel(x, y), before.pixel(x, y)) << x << "," << y;
    // Bytes are stricter than colours: padding must survive, and a palette pixel must get its own
    // index back. As a write takes the first of equal entries, that needs a table where no pixel
    // uses a repeat of an earlier colour.
    std::vector<std::uint8_t> expected = before.bytes();
    if (bitsPerPixel == 32) {
        // Written pixels are opaque; the padding after each row is left alone.
        const std::size_t pitch = std::size_t(7 * 4 + 3);
        for (std::size_t row = 0; row < 5; ++row)
            for (std::size_t x = 0; x < 7; ++x)
                expected[row * pitch + 4 * x + 3] = 255;
    }
    EXPECT_EQ(picture.bytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(PixelAccess, RoundTripTest,
                         testing::Combine(testing::Values(32, 24, 16, 8, 4, 1), testing::Bool()));

// ---- single-pixel access at each depth ------------------------------------------------------

TEST(PixelAccessTest, TwentyFourBitsAreBlueGreenRedBytes)
{
    TestPicture picture(2, 1, 24);
    picture.setPixel(1, 0, RGB(1, 2, 3));
    EXPECT_EQ(picture.bytes(), (std::vector<std::uint8_t>{0, 0, 0, 3, 2, 1}));
    EXPECT_EQ(picture.pixel(1, 0), RGB(1, 2, 3));
}

TEST(PixelAccessTest, ThirtyTwoBitWriteLeavesThePixelOpaque)
{
    TestPicture picture(2, 1, 32);
    picture.setPixel(0, 0, RGB(1, 2, 3));
    EXPECT_EQ(picture.bytes(), (std::vector<std::uint8_t>{3, 2, 1, 255, 0, 0, 0, 0}));
    EXPECT_EQ(picture.pixel(0, 0), RGB(1, 2, 3));
}

TEST(PixelAccessTest, SixteenBitsKeepTheTopFiveBitsAndWidenOnRead)
{
    TestPicture picture(1, 1, 16);
    picture.setPixel(0, 0, RGB(255, 128, 7));
    EXPECT_EQ(picture.bytes(), (std::vector<std::uint8_t>{0x00, 0x7E})); // 31<<10 | 16<<5 | 0
    // Five bits widen to the full range: 31 reads as 255 and 16 as 132 rather than 128, so a
    // colour may read back changed.
    EXPECT_EQ(picture.pixel(0, 0), RGB(255, 132, 0));
}

TEST(PixelAccessTest, PaletteWriteTakesTheNearestTableColour)
{
    TestPicture picture(2, 1, 8);
    // Table entries are listed blue first, so entry 1 is red 250. It is the nearest to (200, 10,
    // 10), and reading gives the table's colour, not the one written.
    picture.setColorTable({{0, 0, 0, 0}, {0, 0, 250, 0}, {0, 250, 0, 0}, {255, 255, 255, 0}});
    picture.setPixel(1, 0, RGB(200, 10, 10));
    EXPECT_EQ(picture.bytes()[1], 1);
    EXPECT_EQ(picture.pixel(1, 0), RGB(250, 0, 0));
}

TEST(PixelAccessTest, FourBitsPutTheLeftPixelInTheHighNibble)
{
    TestPicture picture(3, 1, 4); // grey ramp: index i is 17*i
    picture.setPixel(0, 0, RGB(34, 34, 34));
    picture.setPixel(1, 0, RGB(255, 255, 255));
    picture.setPixel(2, 0, RGB(17, 17, 17));
    // Indices 2, 15 and 1 pack as 2F and 10; with an odd width the last low nibble belongs to no
    // pixel.
    EXPECT_EQ(picture.bytes(), (std::vector<std::uint8_t>{0x2F, 0x10}));
    EXPECT_EQ(picture.pixel(2, 0), RGB(17, 17, 17));
}

TEST(PixelAccessTest, OneBitPutsTheLeftPixelInTheTopBit)
{
    TestPicture picture(10, 1, 1);
    picture.setPixel(0, 0, RGB(250, 250, 250));
    picture.setPixel(9, 0, RGB(200, 255, 255));
    // Pixel 9 is the second one of byte 1, hence bit 6, which is 0x40.
    EXPECT_EQ(picture.bytes(), (std::vector<std::uint8_t>{0x80, 0x40}));
    EXPECT_EQ(picture.pixel(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(picture.pixel(1, 0), RGB(0, 0, 0));
}

TEST(PixelAccessTest, IndexPastTheTableReadsBlack)
{
    TestPicture picture(1, 1, 8);
    picture.setColorTable({{1, 2, 3, 0}, {4, 5, 6, 0}});
    // Set as a raw byte, since setPixel picks from the two entries and could not store a 7.
    picture.data()[0] = 7;
    EXPECT_EQ(picture.pixel(0, 0), RGB(0, 0, 0));
}

TEST(PixelAccessTest, NearestColourPrefersTheFirstOfEquals)
{
    const RgbQuad table[] = {{0, 0, 100, 0}, {0, 0, 200, 0}, {0, 0, 100, 0}};
    // 150 is 50 away from both 100 and 200, a tie that goes to the lowest index; at 151 the
    // distances are 51 and 49.
    EXPECT_EQ(NearestColorIndex(table, 3, RGB(150, 0, 0)), 0);
    EXPECT_EQ(NearestColorIndex(table, 3, RGB(151, 0, 0)), 1);
}

} // namespace
