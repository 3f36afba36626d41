// PNG files in the smallest form that holds the picture: the form chosen, and every pixel back.
#include "PngWriter.h"
#include "Image.h"
#include "PlatformTestSupport.h"
#include "PngStrips.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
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

// ---- filters and strips ----------------------------------------------------------------------

// The filters as the format defines them, a byte at a time.
std::uint8_t ReferencePaeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

Bytes ReferenceFilter(int type, const Bytes& row, const Bytes& prior, int bpp)
{
    Bytes out{std::uint8_t(type)};
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= std::size_t(bpp) ? row[i - std::size_t(bpp)] : 0;
        const int b = prior[i];
        const int c = i >= std::size_t(bpp) ? prior[i - std::size_t(bpp)] : 0;
        const int predicted = type == 1   ? a
                              : type == 2 ? b
                              : type == 3 ? (a + b) / 2
                              : type == 4 ? ReferencePaeth(a, b, c)
                                          : 0;
        out.push_back(std::uint8_t(row[i] - predicted));
    }
    return out;
}

// Every filter on rows of every pixel size, at lengths on both sides of the vector width, with
// bytes near 0, 128 and 255 where the sums and differences wrap.
TEST(PngFilters, MatchTheDefinitionByteForByte)
{
    const std::uint8_t values[] = {0, 1, 2, 127, 128, 129, 254, 255, 37, 200};
    for (int bpp : {1, 2, 3, 4, 6, 8})
        for (std::size_t length : {1, 2, 3, 15, 16, 17, 31, 32, 33, 100}) {
            if (length % std::size_t(bpp) != 0 && bpp > 1)
                continue;
            Bytes row(length), prior(length);
            for (std::size_t i = 0; i < length; ++i) {
                row[i] = values[(i * 7 + length) % std::size(values)];
                prior[i] = values[(i * 3 + 5) % std::size(values)];
            }
            // Zero bytes before each row, as the encoder keeps them.
            Bytes paddedRow(16, 0), paddedPrior(16, 0);
            paddedRow.insert(paddedRow.end(), row.begin(), row.end());
            paddedPrior.insert(paddedPrior.end(), prior.begin(), prior.end());
            for (int type = 0; type <= 4; ++type) {
                SCOPED_TRACE("bpp " + std::to_string(bpp) + ", length " + std::to_string(length) +
                             ", type " + std::to_string(type));
                Bytes out(length + 1, 0xEE);
                FilterPngRow(type, paddedRow.data() + 16, paddedPrior.data() + 16, length, bpp,
                             out.data());
                EXPECT_EQ(out, ReferenceFilter(type, row, prior, bpp));
            }
        }
}

// A photo-like colour picture: smooth with noise, so that every filter wins some rows.
COLORREF Noisy(int x, int y)
{
    const unsigned n = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u;
    return RGB((x / 3 + n % 7) % 256, (y / 2 + n % 5) % 256, ((x + y) / 4 + n % 11) % 256);
}

struct StripCase
{
    const char* name;
    int width, height, bpp;
    Painter paint;
};

QByteArray WriteToMemory(const Image& image, const PngTuning& tuning)
{
    QByteArray data;
    QBuffer device(&data);
    device.open(QIODevice::WriteOnly);
    std::string reason;
    EXPECT_TRUE(WritePng(image, device, reason, tuning)) << reason;
    return data;
}

struct Chunk
{
    std::string type;
    std::size_t length;
    bool operator==(const char* other) const { return type == other; }
};

// The chunks of a PNG file in order, checking that the file ends with its last chunk.
std::vector<Chunk> Chunks(const QByteArray& file)
{
    std::vector<Chunk> chunks;
    const auto* p = reinterpret_cast<const std::uint8_t*>(file.constData());
    std::size_t at = 8;
    while (at + 12 <= std::size_t(file.size())) {
        const std::size_t length =
            std::size_t(p[at]) << 24 | std::size_t(p[at + 1]) << 16 | p[at + 2] << 8 | p[at + 3];
        chunks.push_back({std::string(file.constData() + at + 4, 4), length});
        at += 12 + length;
    }
    EXPECT_EQ(at, std::size_t(file.size()));
    return chunks;
}

// Pictures of several strips, and the smallest ones, come back pixel for pixel at every level and
// filter choice, read by Qt's reader (libpng), which checks every chunk's CRC and the adler32.
TEST(PngStrips, EveryPixelBackAtEverySetting)
{
    const StripCase cases[] = {
        {"colour, 4 strips", 1100, 1000, 24, Noisy},
        {"lines, 2 strips, odd width", 8999, 950, 24, Lines},
        {"grey, 3 strips", 2999, 900, 24, Greys},
        {"1x1", 1, 1, 24, Noisy},
        {"1x5", 1, 5, 24, Noisy},
        {"5x1", 5, 1, 24, Noisy},
        {"1x3000 lines", 1, 3000, 24, Lines},
    };
    const PngTuning tunings[] = {{},
                                 {0, 0},
                                 {1, kPngFilterSub},
                                 {2, kPngFilterUp},
                                 {4, kPngFilterAverage},
                                 {6, kPngFilterPaeth},
                                 {9, kPngFilterAll},
                                 {3, kPngFilterSub | kPngFilterPaeth}};
    for (const StripCase& c : cases) {
        Image image;
        ASSERT_TRUE(image.CreateEx(c.width, c.height, c.bpp));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                image.SetPixel(x, y, c.paint(x, y));
        for (const PngTuning& tuning : tunings) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(tuning.level) +
                         ", filters " + std::to_string(tuning.filters));
            const QByteArray file = WriteToMemory(image, tuning);
            const std::vector<Chunk> chunks = Chunks(file);
            ASSERT_GE(chunks.size(), 4u);
            EXPECT_EQ(chunks.front().type, "IHDR");
            EXPECT_EQ(chunks.back().type, "IEND");
            QImage loaded;
            ASSERT_TRUE(loaded.loadFromData(file, "PNG"));
            ASSERT_EQ(loaded.width(), c.width);
            ASSERT_EQ(loaded.height(), c.height);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const COLORREF want = image.GetPixel(x, y);
                    const QRgb got = loaded.pixel(x, y);
                    ASSERT_EQ(RGB(qRed(got), qGreen(got), qBlue(got)), want) << x << "," << y;
                }
        }
    }
}

// A large picture is several IDAT chunks, one a strip, and their data hardly differs in size from
// one stream's: the joins cost a few bytes each.
TEST(PngStrips, StripsJoinAtLittleCost)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(1100, 1000, 24));
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1100; ++x)
            image.SetPixel(x, y, Noisy(x, y));
    const QByteArray file = WriteToMemory(image, {6, kPngFilterPaeth});
    const std::vector<Chunk> chunks = Chunks(file);
    EXPECT_GE(std::count(chunks.begin(), chunks.end(), "IDAT"), 4);
    std::size_t data = 0;
    for (const Chunk& chunk : chunks)
        data += chunk.type == "IDAT" ? chunk.length : 0;

    // The same filtered rows through zlib in one go.
    Bytes filtered;
    Bytes previous(3300, 0), row(3300), out(3301);
    for (int y = 0; y < 1000; ++y) {
        const std::uint8_t* bits = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        for (int x = 0; x < 1100; ++x)
            for (int k = 0; k < 3; ++k)
                row[std::size_t(3 * x + k)] = bits[3 * x + 2 - k];
        filtered.insert(filtered.end(), std::uint8_t(4));
        const Bytes f = ReferenceFilter(4, row, previous, 3);
        filtered.insert(filtered.end(), f.begin() + 1, f.end());
        previous = row;
    }
    const QByteArray whole = qCompress(
        QByteArray(reinterpret_cast<const char*>(filtered.data()), qsizetype(filtered.size())), 6);
    // qCompress puts the length before the stream.
    EXPECT_LT(data, std::size_t(whole.size()) - 4 + 4 * 64);
}

// A device that takes so many bytes, then fails.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override
    {
        if (m_written + size > m_limit) {
            setErrorString("No space left on device");
            return -1;
        }
        m_written += size;
        return size;
    }

private:
    qint64 m_limit;
    qint64 m_written = 0;
};

// A write failing in the middle of the strips stops them all and gives the device's reason.
TEST(PngStrips, WriteFailingMidwayStops)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(1100, 1000, 24));
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1100; ++x)
            image.SetPixel(x, y, Noisy(x, y));
    for (qint64 limit : {0, 40, 100000, 1500000}) {
        FailingDevice device(limit);
        std::string reason;
        EXPECT_FALSE(WritePng(image, device, reason));
        EXPECT_EQ(reason, "cannot write file (No space left on device)") << limit;
    }
}

} // namespace
