// PNG files in the smallest form that holds the picture: the form chosen, and every pixel back.
#include "PngWriter.h"
#include "Image.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

using Painter = std::function<COLORREF(int x, int y)>;

// Pure black and white in an irregular pattern, so that every bit position of a packed row
// holds both colours somewhere.
COLORREF Lines(int x, int y)
{
    return ((x * 7 + y * 3) % 5 < 2) ? kBlack : kWhite;
}

COLORREF Greys(int x, int y)
{
    const int v = (x * 37 + y * 71 + 5) % 256;
    return RGB(v, v, v);
}

COLORREF Colours(int x, int y)
{
    return RGB((x * 37 + y) % 256, (y * 53 + 9) % 256, (x * y * 11 + 3) % 256);
}

// One grey pixel among black and white ones: no longer a line picture.
COLORREF LinesAndOneGrey(int x, int y)
{
    return x == 0 && y == 0 ? RGB(128, 128, 128) : Lines(x, y);
}

struct Table
{
    std::vector<RgbQuad> entries;
};

RgbQuad Quad(int r, int g, int b)
{
    return {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0};
}

// The entries a painter uses come first; the rest of the table stays colourful, and unused, so
// that only entries in use may decide the form.
Table TableWith(std::vector<RgbQuad> used)
{
    Table t{std::move(used)};
    for (std::size_t i = t.entries.size(); i < 256; ++i)
        t.entries.push_back(Quad(int(i), 255 - int(i), int(i * 7) % 256));
    return t;
}

struct FormCase
{
    const char* name;
    int bpp;
    bool alpha;
    Table table; // at 8 bits or fewer
    Painter paint;
    PngForm form;
    int fileBitDepth;
    int fileColourType;
    int reloadedBpp;
    bool sameBytes; // the reloaded rows equal the saved ones byte for byte
};

std::unique_ptr<Image> Paint(const FormCase& c, int width, int height)
{
    auto image = std::make_unique<Image>();
    EXPECT_TRUE(image->CreateEx(width, height, c.bpp, c.alpha ? Image::createAlphaChannel : 0u));
    if (c.bpp <= 8)
        image->SetColorTable(0, image->GetMaxColorTableEntries(), c.table.entries.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->SetPixel(x, y, c.paint(x, y));
    return image;
}

class PngForms : public testing::TestWithParam<FormCase>
{
};

TEST_P(PngForms, ChooseTheSmallestExactFormAndReloadEveryPixel)
{
    const FormCase& c = GetParam();
    ScratchDir dir;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{
             {1, 1}, {2, 2}, {3, 1}, {1, 3}, {9, 2}, {17, 5}, {64, 3}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const auto saved = Paint(c, width, height);
        if (c.form != PngForm::Mono && width * height < 2)
            continue; // one pixel cannot show a mix
        EXPECT_EQ(ChoosePngForm(*saved), c.form);

        const fs::path path = dir / "p.png";
        std::string reason;
        ASSERT_EQ(saved->Save(path, &reason), Image::kOk) << reason;
        const Bytes file = ReadBytes(path);
        ASSERT_GT(file.size(), 26u);
        EXPECT_EQ(file[24], c.fileBitDepth);
        EXPECT_EQ(file[25], c.fileColourType);

        Image loaded;
        ASSERT_EQ(loaded.Load(path, &reason), Image::kOk) << reason;
        ASSERT_EQ(loaded.GetWidth(), width);
        ASSERT_EQ(loaded.GetHeight(), height);
        EXPECT_EQ(loaded.GetBPP(), c.reloadedBpp);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(loaded.GetPixel(x, y), saved->GetPixel(x, y)) << x << "," << y;
        if (c.alpha && c.form == PngForm::Rgba) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(loaded.GetBits()[y * loaded.GetPitch() + 4 * x + 3],
                              saved->GetBits()[y * saved->GetPitch() + 4 * x + 3]);
        }
        if (c.sameBytes) {
            const auto stride = std::size_t(std::abs(saved->GetPitch()));
            ASSERT_EQ(std::size_t(std::abs(loaded.GetPitch())), stride);
            for (int y = 0; y < height; ++y)
                ASSERT_EQ(std::memcmp(saved->GetBits() + y * saved->GetPitch(),
                                      loaded.GetBits() + y * loaded.GetPitch(), stride),
                          0)
                    << "row " << y;
        }
    }
}

const Table kBlackWhite = TableWith({Quad(0, 0, 0), Quad(255, 255, 255)});
const Table kWhiteBlack = TableWith({Quad(255, 255, 255), Quad(0, 0, 0)});
const Table kTwoColours = TableWith({Quad(10, 200, 30), Quad(255, 255, 255)});
const Table kNoTable;

Table GreyRamp(int count)
{
    std::vector<RgbQuad> entries;
    for (int i = 0; i < count; ++i) {
        const int v = 255 - i * 255 / (count - 1); // not the identity order
        entries.push_back(Quad(v, v, v));
    }
    return TableWith(entries);
}

Table ColourRamp(int count)
{
    std::vector<RgbQuad> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(Quad(i * 255 / (count - 1), (i * 97) % 256, 255 - i * 255 / (count - 1)));
    return TableWith(entries);
}

// The nearest entries of a table: paints with its colours only.
Painter FromTable(const Table& table, int count)
{
    return [entries = table.entries, count](int x, int y) {
        const RgbQuad q = entries[std::size_t((x * 5 + y * 3) % count)];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    };
}

constexpr int kGrey = 0, kRgb = 2, kIndexed = 3, kRgba = 6;

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngForms,
    testing::Values(
        // Line pictures, at every depth, become one bit of grey a pixel.
        FormCase{"Lines24", 24, false, kNoTable, Lines, PngForm::Mono, 1, kGrey, 1, false},
        FormCase{"Lines32", 32, false, kNoTable, Lines, PngForm::Mono, 1, kGrey, 1, false},
        FormCase{"Lines32OpaqueAlpha", 32, true, kNoTable, Lines, PngForm::Mono, 1, kGrey, 1,
                 false},
        FormCase{"Lines16", 16, false, kNoTable, Lines, PngForm::Mono, 1, kGrey, 1, false},
        FormCase{"Lines8", 8, false, kBlackWhite, Lines, PngForm::Mono, 1, kGrey, 1, false},
        FormCase{"Lines4", 4, false, kWhiteBlack, Lines, PngForm::Mono, 1, kGrey, 1, false},
        // Qt reads one-bit grey with white first, so a table in that order comes back as it was.
        FormCase{"Lines1", 1, false, kBlackWhite, Lines, PngForm::Mono, 1, kGrey, 1, false},
        FormCase{"Lines1WhiteFirst", 1, false, kWhiteBlack, Lines, PngForm::Mono, 1, kGrey, 1,
                 true},
        // Grey pictures become a byte of grey a pixel.
        FormCase{"Greys24", 24, false, kNoTable, Greys, PngForm::Grey, 8, kGrey, 8, false},
        FormCase{"Greys32", 32, false, kNoTable, Greys, PngForm::Grey, 8, kGrey, 8, false},
        FormCase{"Greys16", 16, false, kNoTable, Greys, PngForm::Grey, 8, kGrey, 8, false},
        FormCase{"GreyTable8", 8, false, GreyRamp(256), FromTable(GreyRamp(256), 256),
                 PngForm::Grey, 8, kGrey, 8, false},
        FormCase{"LinesAndOneGrey24", 24, false, kNoTable, LinesAndOneGrey, PngForm::Grey, 8, kGrey,
                 8, false},
        // Fewer bits of table are smaller than a byte of grey.
        FormCase{"GreyTable4", 4, false, GreyRamp(16), FromTable(GreyRamp(16), 16),
                 PngForm::Palette4, 4, kIndexed, 8, false},
        // Everything else keeps its own table or colours.
        FormCase{"TwoColours1", 1, false, kTwoColours, FromTable(kTwoColours, 2), PngForm::Palette1,
                 1, kIndexed, 1, true},
        FormCase{"Palette4", 4, false, ColourRamp(16), FromTable(ColourRamp(16), 16),
                 PngForm::Palette4, 4, kIndexed, 8, false},
        FormCase{"Palette8", 8, false, ColourRamp(256), FromTable(ColourRamp(256), 256),
                 PngForm::Palette8, 8, kIndexed, 8, true},
        FormCase{"Colours16", 16, false, kNoTable, Colours, PngForm::Rgb, 8, kRgb, 24, false},
        FormCase{"Colours24", 24, false, kNoTable, Colours, PngForm::Rgb, 8, kRgb, 24, true},
        FormCase{"Colours32", 32, false, kNoTable, Colours, PngForm::Rgb, 8, kRgb, 24, false},
        FormCase{"Colours32Alpha", 32, true, kNoTable, Colours, PngForm::Rgba, 8, kRgba, 32, true}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// A line picture with the alpha flag stays RGBA as soon as one pixel is not opaque.
TEST(PngForm, TranslucentPixelKeepsAlpha)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(5, 3, 32, Image::createAlphaChannel));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.SetPixel(x, y, Lines(x, y));
    EXPECT_EQ(ChoosePngForm(image), PngForm::Mono);
    image.GetBits()[image.GetPitch() * 2 + 4 * 4 + 3] = 254;
    EXPECT_EQ(ChoosePngForm(image), PngForm::Rgba);

    ScratchDir dir;
    ASSERT_EQ(image.Save(dir / "a.png"), Image::kOk);
    Image loaded;
    ASSERT_EQ(loaded.Load(dir / "a.png"), Image::kOk);
    EXPECT_TRUE(loaded.HasAlphaChannel());
    EXPECT_EQ(loaded.GetBits()[loaded.GetPitch() * 2 + 4 * 4 + 3], 254);
}

// The fourth byte of a 32-bit picture without the alpha flag is not part of its colour.
TEST(PngForm, IgnoresTheFourthByteWithoutAlpha)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(4, 2, 32));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            image.SetPixel(x, y, Lines(x, y));
            image.GetBits()[y * image.GetPitch() + 4 * x + 3] = std::uint8_t(x * 40 + y);
        }
    EXPECT_EQ(ChoosePngForm(image), PngForm::Mono);
}

// Only the entries in use count: a 1-bit picture all of whose pixels use its white entry is a
// line picture, whatever the other entry holds.
TEST(PngForm, UnusedTableEntriesDoNotCount)
{
    const Table table = TableWith({Quad(200, 10, 10), Quad(255, 255, 255)});
    Image image;
    ASSERT_TRUE(image.CreateEx(11, 2, 1));
    image.SetColorTable(0, 2, table.entries.data());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 11; ++x)
            image.SetPixel(x, y, kWhite);
    EXPECT_EQ(ChoosePngForm(image), PngForm::Mono);
    image.SetPixel(10, 1, RGB(200, 10, 10));
    EXPECT_EQ(ChoosePngForm(image), PngForm::Palette1);
}

// The whole picture is looked at, not a sample of it.
TEST(PngForm, LastPixelCounts)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(70, 40, 24));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 70; ++x)
            image.SetPixel(x, y, Lines(x, y));
    EXPECT_EQ(ChoosePngForm(image), PngForm::Mono);
    image.SetPixel(69, 39, RGB(254, 254, 254));
    EXPECT_EQ(ChoosePngForm(image), PngForm::Grey);
    image.SetPixel(69, 39, RGB(255, 255, 254));
    EXPECT_EQ(ChoosePngForm(image), PngForm::Rgb);
}

// A line picture's file is far smaller at one bit than at full colour.
TEST(PngForm, LinePictureFileIsSmall)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(400, 300, 24));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            image.SetPixel(x, y, (x * x + y * 3) % 17 == 0 ? kBlack : kWhite);
    QByteArray mono, colour;
    QBuffer monoDevice(&mono), colourDevice(&colour);
    monoDevice.open(QIODevice::WriteOnly);
    colourDevice.open(QIODevice::WriteOnly);
    std::string reason;
    ASSERT_TRUE(WritePng(image, monoDevice, reason)) << reason;
    ASSERT_TRUE(WritePng(image, PngForm::Rgb, colourDevice, reason)) << reason;
    EXPECT_LT(mono.size() * 2, colour.size());
}

// A write that fails reaches the caller with the device's reason.
TEST(PngWriter, FailedWriteGivesTheReason)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(8, 8, 24));
    QBuffer closed;
    std::string reason;
    EXPECT_FALSE(WritePng(image, closed, reason));
    EXPECT_NE(reason.find("cannot write file"), std::string::npos) << reason;

    QByteArray data;
    QBuffer readOnly(&data);
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(WritePng(image, readOnly, reason));
    EXPECT_NE(reason.find("cannot write file"), std::string::npos) << reason;
}

TEST(PngWriter, FormMustFitTheDepth)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(8, 8, 24));
    QByteArray data;
    QBuffer device(&data);
    device.open(QIODevice::WriteOnly);
    std::string reason;
    EXPECT_FALSE(WritePng(image, PngForm::Palette8, device, reason));
    EXPECT_FALSE(reason.empty());

    Image empty;
    EXPECT_FALSE(WritePng(empty, device, reason));
    EXPECT_FALSE(reason.empty());
}

} // namespace
