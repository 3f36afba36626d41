// The readers on files from the wild, made by the formats' own tools (tests/data/cases, see its
// make scripts): EXIF in every form it comes in, cut files, TIFF samples as they are stored, and
// colour profiles carried from the file into the saved copies. Pixels are checked against an
// independent decoder (djpeg, dwebp) or against the sample values the file was made from;
// profiles against exiftool's reading.
#include "Image.h"
#include "PlatformTestSupport.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTransform>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kFolder = fs::path(QUILLET_TEST_DATA_DIR) / "cases";

using Rgba = std::array<int, 4>;

// Runs a tool and returns what it wrote on its standard output; a missing or failing tool is a
// test failure, not a skip: the project's package list installs them all.
QByteArray RunTool(const QString& program, const QStringList& arguments, int allowedExit = 0)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        ADD_FAILURE() << program.toStdString() << " is not installed (see tools/packages.txt)";
        return {};
    }
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        (process.exitCode() != 0 && process.exitCode() != allowedExit)) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// The picture as an independent decoder makes it, in the orientation it is stored in.
QImage Independent(const fs::path& file)
{
    if (file.extension() == ".png") // Qt's reader, libpng's, which turns nothing by itself
        return QImage(Q(file)).convertToFormat(QImage::Format_RGB32);
    const bool webp = file.extension() == ".webp";
    const QByteArray ppm = webp ? RunTool("dwebp", {"-quiet", "-ppm", Q(file), "-o", "-"})
                                : RunTool("djpeg", {"-pnm", Q(file)}, 2); // 2: warnings
    return QImage::fromData(ppm, "PPM").convertToFormat(QImage::Format_RGB32);
}

// What the EXIF orientation asks for, done by Qt's own transforms.
QImage Upright(const QImage& stored, int orientation)
{
    switch (orientation) {
    case 3:
        return stored.transformed(QTransform().rotate(180));
    case 6:
        return stored.transformed(QTransform().rotate(90));
    case 8:
        return stored.transformed(QTransform().rotate(270));
    default:
        return stored;
    }
}

Rgba PixelOf(const Image& image, int x, int y)
{
    const COLORREF c = image.GetPixel(x, y);
    const int a = image.HasAlphaChannel()
                      ? image.GetBits()[std::ptrdiff_t(y) * image.GetPitch() + 4 * x + 3]
                      : 255;
    return {int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c)), a};
}

struct Case
{
    const char* file;
    const char* refusal; // null: loads
    int width = 0;
    int height = 0;
    bool alpha = false;
    // Pixels from the independent decoder turned by this orientation (0: none to compare) ...
    int orientation = 0;
    // ... or the values the file was made from, row by row.
    std::vector<Rgba> pixels = {};
    const char* profile = nullptr; // the colour profile it carries, a file of this folder
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.file;
}

const Case kCases[] = {
    // EXIF orientation: LONG as well as SHORT, either byte order, behind XMP, and never the
    // thumbnail's directory.
    {"jpeg-exif-long.jpg", nullptr, 16, 24, false, 6},
    {"jpeg-exif-big-endian.jpg", nullptr, 16, 24, false, 8},
    {"jpeg-exif-after-xmp.jpg", nullptr, 24, 16, false, 3},
    {"jpeg-exif-thumbnail-only.jpg", nullptr, 24, 16, false, 1},
    {"webp-exif-long.webp", nullptr, 16, 24, false, 6},
    {"png-exif-6.png", nullptr, 16, 24, false, 6}, // a colour table, turned all the same
    // Whole or not at all: an end marker put after a cut does not make the picture whole; only
    // a missing end marker after complete data is forgiven.
    {"jpeg-cut-end-marker.jpg", "damaged JPEG file (data ends early)"},
    {"jpeg-progressive-cut.jpg", "damaged JPEG file (data ends early)"},
    {"jpeg-progressive-cut-end-marker.jpg", "damaged JPEG file (data ends early)"},
    {"jpeg-progressive-cut-between-scans.jpg", "damaged JPEG file (data ends early)"},
    {"jpeg-no-end-marker.jpg", nullptr, 24, 16, false, 1},
    // TIFF samples as stored.
    {"tiff-grey-alpha.tif", nullptr, 2, 1, true, 0, {{47, 47, 47, 128}, {200, 200, 200, 255}}},
    {"tiff-rgb-extra-unmarked.tif",
     nullptr,
     2,
     1,
     false,
     0,
     {{10, 20, 30, 255}, {40, 50, 60, 255}}},
    {"tiff-rgba-unassociated.tif", nullptr, 2, 1, true, 0, {{200, 100, 50, 3}, {1, 2, 3, 0}}},
    // 100 * 255 / 128 = 199.2
    {"tiff-rgba-associated.tif", nullptr, 2, 1, true, 0, {{199, 100, 50, 128}, {0, 0, 0, 0}}},
    // 16 bits to 8 to the nearest: 128 / 257 = 0.498, 129 / 257 = 0.502, 385 / 257 = 1.498.
    {"tiff-grey16.tif",
     nullptr,
     4,
     1,
     false,
     0,
     {{0, 0, 0, 255}, {0, 0, 0, 255}, {1, 1, 1, 255}, {255, 255, 255, 255}}},
    {"tiff-rgb16.tif", nullptr, 2, 1, false, 0, {{0, 0, 1, 255}, {1, 2, 255, 255}}},
    {"tiff-palette.tif",
     nullptr,
     4,
     2,
     false,
     0,
     {{0, 0, 0, 255},
      {255, 255, 255, 255},
      {200, 100, 50, 255},
      {13, 77, 250, 255},
      {13, 77, 250, 255},
      {200, 100, 50, 255},
      {255, 255, 255, 255},
      {0, 0, 0, 255}}},
    {"tiff-palette-cut-in-map.tif", "damaged TIFF file"},
    {"tiff-header-claims-more.tif", "damaged TIFF file"},
    // Colour profiles, kept as they are.
    {"icc-display-p3.jpg", nullptr, 24, 16, false, 1, {}, "display-p3.icc"},
    {"icc-adobe-rgb.jpg", nullptr, 24, 16, false, 1, {}, "adobe-rgb.icc"},
    {"icc-display-p3-large.jpg", nullptr, 24, 16, false, 1, {}, "display-p3-large.icc"},
    {"icc-display-p3.webp", nullptr, 24, 16, false, 1, {}, "display-p3.icc"},
    {"png-icc-display-p3.png", nullptr, 24, 16, false, 1, {}, "display-p3.icc"},
    {"icc-adobe-rgb.tif", nullptr, 24, 16, false, 0, {}, "adobe-rgb.icc"},
    {"icc-display-p3.heic", nullptr, 24, 16, false, 0, {}, "display-p3.icc"},
    {"icc-display-p3.avif", nullptr, 24, 16, false, 0, {}, "display-p3.icc"},
};

class ReaderCases : public testing::TestWithParam<Case>
{
};

TEST_P(ReaderCases, LoadAsTheFileHoldsThem)
{
    const Case& c = GetParam();
    Image image;
    std::string reason;
    const long result = image.Load(kFolder / c.file, &reason);
    if (c.refusal) {
        EXPECT_EQ(result, Image::kFail);
        EXPECT_EQ(reason, c.refusal);
        EXPECT_TRUE(image.IsNull());
        return;
    }
    ASSERT_EQ(result, Image::kOk) << reason;
    ASSERT_EQ(image.GetWidth(), c.width);
    ASSERT_EQ(image.GetHeight(), c.height);
    EXPECT_EQ(image.HasAlphaChannel(), c.alpha);

    if (c.orientation) {
        const QImage expected = Upright(Independent(kFolder / c.file), c.orientation);
        ASSERT_EQ(expected.width(), c.width);
        ASSERT_EQ(expected.height(), c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const QRgb want = expected.pixel(x, y);
                ASSERT_EQ(PixelOf(image, x, y), (Rgba{qRed(want), qGreen(want), qBlue(want), 255}))
                    << x << "," << y;
            }
    }
    for (std::size_t i = 0; i < c.pixels.size(); ++i)
        EXPECT_EQ(PixelOf(image, int(i) % c.width, int(i) / c.width), c.pixels[i]) << "pixel " << i;

    const Bytes profile = c.profile ? ReadBytes(kFolder / c.profile) : Bytes{};
    EXPECT_EQ(image.IccProfile(), profile);
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The profile exiftool finds in a file: an independent reading of iCCP and the APP2 chunks.
Bytes ProfileByExiftool(const fs::path& file)
{
    const QByteArray bytes = RunTool("exiftool", {"-b", "-ICC_Profile", Q(file)});
    return Bytes(bytes.begin(), bytes.end());
}

struct Conversion
{
    const char* input;
    const char* profile;
};

class ProfileKept : public testing::TestWithParam<Conversion>
{
};

// A conversion with no operation keeps the profile in every output that keeps colour, the
// pixels untouched.
TEST_P(ProfileKept, ByANoOpConversion)
{
    const Conversion& c = GetParam();
    const Bytes profile = ReadBytes(kFolder / c.profile);
    ASSERT_EQ(ProfileByExiftool(kFolder / c.input), profile) << "the tools' own file";
    Image image;
    ASSERT_EQ(image.Load(kFolder / c.input), Image::kOk);
    ScratchDir dir;
    for (const char* ext : {"png", "jpg"}) {
        SCOPED_TRACE(ext);
        const fs::path out = dir / (std::string("copy.") + ext);
        std::string reason;
        ASSERT_EQ(image.Save(out, &reason), Image::kOk) << reason;
        EXPECT_EQ(ProfileByExiftool(out), profile);
        Image back;
        ASSERT_EQ(back.Load(out), Image::kOk);
        if (std::string(ext) == "jpg") {
            EXPECT_EQ(back.IccProfile(), profile);
        } else {
            for (int y = 0; y < image.GetHeight(); ++y)
                for (int x = 0; x < image.GetWidth(); ++x)
                    ASSERT_EQ(back.GetPixel(x, y), image.GetPixel(x, y));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileKept,
                         testing::Values(Conversion{"icc-display-p3.jpg", "display-p3.icc"},
                                         Conversion{"icc-adobe-rgb.tif", "adobe-rgb.icc"},
                                         Conversion{"icc-display-p3-large.jpg",
                                                    "display-p3-large.icc"},
                                         Conversion{"icc-display-p3.webp", "display-p3.icc"},
                                         Conversion{"png-icc-display-p3.png", "display-p3.icc"}),
                         [](const testing::TestParamInfo<Conversion>& info) {
                             std::string name = info.param.input;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A line picture, pure black and white, is written at one bit a pixel with no profile; a grey
// file takes no RGB profile.
TEST(ProfileKept, NotWhereItDoesNotFit)
{
    Image lines;
    ASSERT_TRUE(lines.CreateEx(9, 4, 24));
    for (int x = 0; x < 9; ++x)
        lines.SetPixel(x, 1, x % 2 ? RGB(255, 255, 255) : RGB(0, 0, 0));
    lines.SetIccProfile(ReadBytes(kFolder / "display-p3.icc"));
    ScratchDir dir;
    ASSERT_EQ(lines.Save(dir / "lines.png"), Image::kOk);
    EXPECT_TRUE(ProfileByExiftool(dir / "lines.png").empty());

    Image grey;
    ASSERT_TRUE(grey.CreateEx(3, 3, 24));
    grey.SetPixel(1, 1, RGB(90, 90, 90));
    grey.SetIccProfile(ReadBytes(kFolder / "display-p3.icc"));
    ASSERT_EQ(grey.Save(dir / "grey.png"), Image::kOk);
    EXPECT_TRUE(ProfileByExiftool(dir / "grey.png").empty());
}

// 16-bit TIFF samples are reduced as 16-bit PNG samples are.
TEST(SixteenBits, TiffRoundsAsPng)
{
    QImage grey(4, 1, QImage::Format_Grayscale16);
    const quint16 values[] = {0, 128, 385, 65535};
    for (int x = 0; x < 4; ++x)
        reinterpret_cast<quint16*>(grey.scanLine(0))[x] = values[x];
    ScratchDir dir;
    WriteBytes(dir / "grey16.png", Encode(grey, "png"));
    Image png, tiff;
    ASSERT_EQ(png.Load(dir / "grey16.png"), Image::kOk);
    ASSERT_EQ(tiff.Load(kFolder / "tiff-grey16.tif"), Image::kOk);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(png.GetPixel(x, 0), tiff.GetPixel(x, 0)) << x;
}

// Small uncompressed tiles are read, edge tiles cut to the picture.
TEST(TiffTiles, SmallUncompressedTilesAreRead)
{
    Image image;
    std::string reason;
    ASSERT_EQ(image.Load(kFolder / "tiff-tiles-uncompressed.tif", &reason), Image::kOk) << reason;
    ASSERT_EQ(image.GetWidth(), 37);
    ASSERT_EQ(image.GetHeight(), 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            const Rgba want{(x * 7 + y * 11) % 256, (x * 7 + y * 11 + 50) % 256,
                            (x * 7 + y * 11 + 100) % 256, 255};
            ASSERT_EQ(PixelOf(image, x, y), want) << x << "," << y;
        }
}

} // namespace
