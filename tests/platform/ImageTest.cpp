/*
 * Checks a bitmap class through its public calls: creation, refusal of bad arguments, colour table
 * and pixel access, and what survives Destroy, Swap and a second CreateEx. Two parameterised
 * suites run one body over a list of cases, one for arguments that must work and one for those
 * that must fail. Each test builds its own Image, so their order is free. Raw bytes are reached as
 * GetBits() + y * GetPitch(), where the pitch is negative, so the last row has the lowest address.
 */
#include "Image.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// The stride is the expected row size in bytes, written as a positive literal so the check does
// not lean on the rounding it tests.
struct CreateCase
{
    int width;
    int height;
    int bpp;
    std::ptrdiff_t stride;
};

class CreateExLayout : public testing::TestWithParam<CreateCase>
{
};

TEST_P(CreateExLayout, RowsAreBottomUpPaddedToWordsAndZeroed)
{
    const CreateCase c = GetParam();
    Image image;
    ASSERT_TRUE(image.CreateEx(c.width, c.height, c.bpp));
    EXPECT_FALSE(image.IsNull());
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    EXPECT_EQ(image.GetBPP(), c.bpp);
    EXPECT_EQ(image.GetPitch(), -c.stride);
    EXPECT_FALSE(image.HasAlphaChannel());

    // The top row is the last in memory: the bottom row starts the block.
    const std::uint8_t* bottom = image.GetBits() + (c.height - 1) * image.GetPitch();
    // With 3x4 at 24 bits the stride is 12, so the top row starts 36 bytes above the bottom one.
    EXPECT_EQ(image.GetBits() - bottom, (c.height - 1) * c.stride);
    // Stride times height spans the whole block, so the padding bytes after each row are checked
    // too.
    for (std::ptrdiff_t i = 0; i < c.stride * c.height; ++i)
        ASSERT_EQ(bottom[i], 0) << "byte " << i;

    const int entries = c.bpp <= 8 ? 1 << c.bpp : 0;
    EXPECT_EQ(image.GetMaxColorTableEntries(), entries);
    std::array<RgbQuad, 256> table;
    // The filler shows which entries were written: at 4 bits a request for 256 must zero the first
    // 16 and leave the other 240 alone.
    table.fill(RgbQuad{1, 2, 3, 4});
    image.GetColorTable(0, 256, table.data());
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(table[std::size_t(i)], (i < entries ? RgbQuad{} : RgbQuad{1, 2, 3, 4})) << i;

    const RasterView v = image.view();
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_EQ(v.bitsPerPixel, c.bpp);
    EXPECT_EQ(v.pitch, image.GetPitch());
    // The view points at the image's own pixels; it holds no copy of them.
    EXPECT_EQ(v.bits, image.GetBits());
    EXPECT_EQ(v.colorCount, entries);
    EXPECT_EQ(v.colorTable != nullptr, entries > 0);
}

// The widths sit around the four-byte step: 33 pixels at 1 bit need 5 bytes and get 8, while 4
// pixels at 24 bits need exactly 12 and get no padding.
INSTANTIATE_TEST_SUITE_P(Depths, CreateExLayout,
                         testing::Values(CreateCase{1, 2, 1, 4}, CreateCase{33, 2, 1, 8},
                                         CreateCase{7, 3, 4, 4}, CreateCase{9, 3, 4, 8},
                                         CreateCase{3, 2, 8, 4}, CreateCase{5, 2, 8, 8},
                                         CreateCase{1, 2, 16, 4}, CreateCase{3, 2, 16, 8},
                                         CreateCase{3, 4, 24, 12}, CreateCase{4, 1, 24, 12},
                                         CreateCase{5, 3, 24, 16}, CreateCase{3, 2, 32, 12}));

// The three calls reuse one image, so the flag must follow the latest CreateEx. At 24 bits the
// request for alpha still succeeds, but the flag stays off.
TEST(CreateEx, AlphaFlagOnlyAtThirtyTwoBits)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(2, 2, 32, Image::createAlphaChannel));
    EXPECT_TRUE(image.HasAlphaChannel());
    ASSERT_TRUE(image.CreateEx(2, 2, 32));
    EXPECT_FALSE(image.HasAlphaChannel());
    ASSERT_TRUE(image.CreateEx(2, 2, 24, Image::createAlphaChannel));
    EXPECT_FALSE(image.HasAlphaChannel());
}

struct BadCreate
{
    int width;
    int height;
    int bpp;
};

class CreateExRefuses : public testing::TestWithParam<BadCreate>
{
};

TEST_P(CreateExRefuses, AndLeavesTheImageEmpty)
{
    const BadCreate c = GetParam();
    Image image;
    // A good picture comes first, so the checks below prove that a failed CreateEx also discards
    // what the image held before.
    ASSERT_TRUE(image.CreateEx(4, 4, 24));
    EXPECT_FALSE(image.CreateEx(c.width, c.height, c.bpp));
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_EQ(image.GetBPP(), 0);
    EXPECT_EQ(image.GetPitch(), 0);
    EXPECT_EQ(image.GetBits(), nullptr);
    EXPECT_EQ(image.GetMaxColorTableEntries(), 0);
    EXPECT_TRUE(image.view().isEmpty());
}

// The last two cases have valid signs and depth but impossible sizes: 2^30 pixels at 4 bytes make
// a row of 2^32 bytes, which is 0 in 32-bit arithmetic, so a narrow size calculation would let it
// through.
INSTANTIATE_TEST_SUITE_P(Cases, CreateExRefuses,
                         testing::Values(BadCreate{4, 4, 0}, BadCreate{4, 4, 2},
                                         BadCreate{4, 4, 15}, BadCreate{4, 4, 48},
                                         BadCreate{4, 4, -8}, BadCreate{0, 4, 24},
                                         BadCreate{4, 0, 24}, BadCreate{-4, 4, 24},
                                         BadCreate{4, -4, 24}, BadCreate{INT_MAX, INT_MAX, 32},
                                         BadCreate{1 << 30, 1 << 30, 32}));

TEST(Image, StartsEmptyAndDestroyEmpties)
{
    Image image;
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(image.GetBPP(), 0);
    ASSERT_TRUE(image.CreateEx(3, 3, 8));
    const RgbQuad red{0, 0, 255, 0};
    image.SetColorTable(5, 1, &red);
    image.Destroy();
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetBits(), nullptr);
    // Same size and depth as before, so a table carried over from the destroyed picture would show
    // up in entry 5.
    ASSERT_TRUE(image.CreateEx(3, 3, 8));
    RgbQuad entry{9, 9, 9, 9};
    image.GetColorTable(5, 1, &entry);
    EXPECT_EQ(entry, RgbQuad{}) << "a new bitmap starts with a zeroed table";
}

TEST(Image, ColourTableAccessStaysWithinTheDepth)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(8, 1, 1));
    const RgbQuad in[4] = {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 4, 4, 0}};
    image.SetColorTable(1, 4, in); // only entry 1 exists past the first
    RgbQuad out[4] = {};
    image.GetColorTable(0, 4, out);
    EXPECT_EQ(out[0], RgbQuad{});
    EXPECT_EQ(out[1], in[0]);
    EXPECT_EQ(out[2], RgbQuad{}) << "nothing is read past the table";
    // A negative start is refused whole, not clipped. Clipping would put in[1] into entry 0, and
    // the check of out[0] below would fail.
    image.SetColorTable(-1, 2, in);
    // Entry 2 is the first one past a two-entry table.
    image.SetColorTable(2, 1, in);
    image.GetColorTable(0, 2, out);
    EXPECT_EQ(out[0], RgbQuad{});
    EXPECT_EQ(out[1], in[0]);
}

TEST(Image, PixelsAreAddressedFromTheTopLeft)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(3, 2, 24));
    image.SetPixel(0, 0, RGB(10, 20, 30));
    image.SetPixel(2, 1, RGB(40, 50, 60));
    EXPECT_EQ(image.GetPixel(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(image.GetPixel(2, 1), RGB(40, 50, 60));
    // Top row at GetBits, stored blue, green, red.
    EXPECT_EQ(image.GetBits()[0], 30);
    EXPECT_EQ(image.GetBits()[2], 10);
    const std::uint8_t* second = image.GetBits() + image.GetPitch();
    // Pixel 2 starts at byte 2 * 3 = 6 of its row, so blue is at 6 and red at 8.
    EXPECT_EQ(second[6], 60);
    EXPECT_EQ(second[8], 40);
}

TEST(Image, PixelsOutsideThePictureAreIgnored)
{
    Image image;
    // RGB() leaves the top byte clear, so this value cannot be mistaken for a real colour.
    EXPECT_EQ(image.GetPixel(0, 0), 0xFFFFFFFFu);
    image.SetPixel(0, 0, RGB(1, 2, 3)); // nothing to write to

    ASSERT_TRUE(image.CreateEx(2, 2, 24));
    // The 2s are one past the last column and row. The INT_MIN and INT_MAX pair would overflow an
    // offset worked out before the range check.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {INT_MIN, INT_MAX}}) {
        EXPECT_EQ(image.GetPixel(x, y), 0xFFFFFFFFu) << x << "," << y;
        image.SetPixel(x, y, RGB(255, 255, 255));
    }
    // With two rows the second one starts the block. Each takes 6 bytes padded to 8, so 16 bytes
    // cover everything a stray write inside the block could touch.
    const std::uint8_t* bottom = image.GetBits() + image.GetPitch();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bottom[i], 0);
}

TEST(Image, PalettePixelsGoThroughTheTable)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(9, 1, 1));
    const RgbQuad table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    image.SetColorTable(0, 2, table);
    // Neither grey is in the table, and both must end up as index 1, the white entry. The leftmost
    // pixel is the high bit, so x = 0 sets 0x80 in byte 0 and x = 8 sets 0x80 in byte 1.
    image.SetPixel(0, 0, RGB(250, 250, 250));
    image.SetPixel(8, 0, RGB(240, 240, 240));
    EXPECT_EQ(image.GetBits()[0], 0x80);
    EXPECT_EQ(image.GetBits()[1], 0x80);
    EXPECT_EQ(image.GetPixel(8, 0), RGB(255, 255, 255));
    EXPECT_EQ(image.GetPixel(1, 0), RGB(0, 0, 0));
}

} // namespace

// A worker's Image makes the next picture in the block the last one left, zeroed as a new one
// is, and takes a new block only when the kept one is too small.
TEST(Image, KeptMemoryServesTheNextPictureZeroed)
{
    Image image;
    image.KeepMemory(true);
    ASSERT_TRUE(image.CreateEx(40, 30, 24));
    const std::uint8_t* first = image.GetBits() + image.GetPitch() * 29; // the block's start
    const RgbQuad red{0, 0, 255, 0};
    // A row is 40 * 3 = 120 bytes with no padding, so this dirties the whole 3600-byte block and
    // anything left unzeroed on reuse will show.
    for (int y = 0; y < 30; ++y)
        std::memset(image.GetBits() + y * image.GetPitch(), 0xAB, 40 * 3);
    // These two belong to the picture and must go with it, while the KeepMemory setting outlives
    // Destroy.
    image.SetIccProfile({1, 2, 3});
    image.SetKnownBlackAndWhite(true);
    image.Destroy();

    ASSERT_TRUE(image.CreateEx(20, 10, 8)); // smaller: the same block
    // The new rows are 20 bytes, so the top one lies 180 bytes above the block's start. The old
    // address is only compared, not read through.
    EXPECT_EQ(image.GetBits() + image.GetPitch() * 9, first);
    EXPECT_TRUE(image.IccProfile().empty());
    EXPECT_FALSE(image.IsKnownBlackAndWhite());
    RgbQuad entry{9, 9, 9, 9};
    image.GetColorTable(0, 1, &entry);
    EXPECT_EQ(entry, RgbQuad{});
    image.SetColorTable(0, 1, &red);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(image.GetBits()[y * image.GetPitch() + x], 0) << x << "," << y;

    // Load's way: emptied first, then made. Larger than the block: a new one, zeroed by calloc.
    image.Destroy();
    ASSERT_TRUE(image.CreateEx(400, 300, 32, Image::createAlphaChannel));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400 * 4; ++x)
            ASSERT_EQ(image.GetBits()[y * image.GetPitch() + x], 0) << x << "," << y;

    // Without the policy the block goes with the picture.
    Image plain;
    ASSERT_TRUE(plain.CreateEx(40, 30, 24));
    plain.Swap(image); // the large block and its policy stay apart
    image.Destroy();
    // After the swap this image holds the 40 by 30 picture, so 480000 bytes cannot fit in what it
    // had.
    ASSERT_TRUE(image.CreateEx(400, 300, 32));
    EXPECT_EQ(image.GetWidth(), 400);
    image.KeepMemory(false);
    image.Destroy();
    ASSERT_TRUE(image.CreateEx(1, 1, 1));
}

TEST(Image, KnownBlackAndWhiteGoesWithThePicture)
{
    Image a, b;
    ASSERT_TRUE(a.CreateEx(2, 2, 24));
    ASSERT_TRUE(b.CreateEx(3, 3, 24));
    a.SetKnownBlackAndWhite(true);
    // The flag moves with the pixels: b now has the 2 by 2 picture and its promise.
    a.Swap(b);
    EXPECT_FALSE(a.IsKnownBlackAndWhite());
    EXPECT_TRUE(b.IsKnownBlackAndWhite());
    ASSERT_TRUE(b.CreateEx(2, 2, 24));
    EXPECT_FALSE(b.IsKnownBlackAndWhite()) << "a new bitmap promises nothing";
}
