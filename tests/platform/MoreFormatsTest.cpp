// WebP, TIFF, HEIF and AVIF: files made at test time by each format's own Debian tools from a
// picture we know, loaded back and compared pixel by pixel; cut-off files, the pixel budget and
// the turning boxes and tags.
#include "Image.h"
#include "ImageToQt.h"
#include "PlatformTestSupport.h"
#include "ScopedEnv.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 23;

// Smooth enough for lossy encoders, and no two pixels alike, so that any turn or mirror shows.
QImage Reference(bool alpha)
{
    QImage image(kWidth, kHeight, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.setPixel(x, y,
                           qRgba(20 + x * 6, 30 + y * 9, 200 - x * 2 - y * 3,
                                 alpha ? 255 - (x * 5 + y * 2) % 256 : 255));
    return image;
}

// Runs one of the formats' tools; a tool that is missing or fails is a test failure, not a skip:
// the project's package list installs them all.
bool RunTool(const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        ADD_FAILURE() << program.toStdString() << " is not installed (see tools/packages.txt)";
        return false;
    }
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

fs::path WritePng(const ScratchDir& dir, const QImage& picture)
{
    const fs::path png = dir / "source.png";
    WriteBytes(png, Encode(picture, "png"));
    return png;
}

// A TIFF from the picture's PPM through ppm2tiff, then re-written by tiffcp with `options`.
fs::path MakeTiff(const ScratchDir& dir, const QImage& picture, const QStringList& options)
{
    const fs::path ppm = dir / "source.ppm";
    WriteBytes(ppm, Encode(picture.convertToFormat(QImage::Format_RGB32), "ppm"));
    const fs::path plain = dir / "plain.tif";
    const fs::path out = dir / "made.tif";
    if (!RunTool("ppm2tiff", {Q(ppm), Q(plain)}) ||
        !RunTool("tiffcp", options + QStringList{Q(plain), Q(out)}))
        return {};
    return out;
}

// A TIFF with unassociated alpha: raw2tiff makes the four-channel file, tiffset marks the fourth
// channel as alpha.
fs::path MakeTiffWithAlpha(const ScratchDir& dir, const QImage& picture)
{
    Bytes raw;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            raw.insert(raw.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)),
                                   std::uint8_t(qBlue(c)), std::uint8_t(qAlpha(c))});
        }
    WriteBytes(dir / "source.raw", raw);
    const fs::path out = dir / "made.tif";
    if (!RunTool("raw2tiff", {"-w", QString::number(picture.width()), "-l",
                              QString::number(picture.height()), "-b", "4", "-d", "byte", "-p",
                              "rgb", "-i", "pixel", Q(dir / "source.raw"), Q(out)}) ||
        !RunTool("tiffset", {"-s", "338", "1", "2", Q(out)}))
        return {};
    return out;
}

fs::path MakeWebp(const ScratchDir& dir, const QImage& picture, const QStringList& options)
{
    const fs::path out = dir / "made.webp";
    if (!RunTool("cwebp", options + QStringList{"-quiet", Q(WritePng(dir, picture)), "-o", Q(out)}))
        return {};
    return out;
}

fs::path MakeHeif(const ScratchDir& dir, const QImage& picture, const QStringList& options)
{
    const fs::path out = dir / "made.heic";
    if (!RunTool("heif-enc", options + QStringList{"-o", Q(out), Q(WritePng(dir, picture))}))
        return {};
    return out;
}

fs::path MakeAvif(const ScratchDir& dir, const QImage& picture, const QStringList& options)
{
    const fs::path out = dir / "made.avif";
    if (!RunTool("avifenc", options + QStringList{Q(WritePng(dir, picture)), Q(out)}))
        return {};
    return out;
}

using Maker = std::function<fs::path(const ScratchDir&, const QImage&)>;

struct FormatCase
{
    const char* name;
    Maker make;
    bool alpha;
    int largest; // 0: lossless, every channel of every pixel exact
};

// Lossy files: the largest channel difference allowed and the mean.
constexpr int kLossy = 48;
constexpr double kLossyMean = 4.0;

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

const FormatCase kFormats[] = {
    {"WebpLossless",
     [](auto& d, auto& p) {
         return MakeWebp(d, p, {"-lossless", "-exact"});
     },
     false, 0},
    {"WebpLosslessAlpha",
     [](auto& d, auto& p) {
         return MakeWebp(d, p, {"-lossless", "-exact"});
     },
     true, 0},
    {"WebpLossy",
     [](auto& d, auto& p) {
         return MakeWebp(d, p, {"-q", "90"});
     },
     false, kLossy},
    {"WebpLossyAlpha",
     [](auto& d, auto& p) {
         return MakeWebp(d, p, {"-q", "90"});
     },
     true, kLossy},
    {"TiffLzw",
     [](auto& d, auto& p) {
         return MakeTiff(d, p, {"-c", "lzw"});
     },
     false, 0},
    {"TiffZipTiled",
     [](auto& d, auto& p) {
         return MakeTiff(d, p, {"-c", "zip", "-t", "-w", "16", "-l", "16"});
     },
     false, 0},
    {"TiffPackbitsPlanar",
     [](auto& d, auto& p) {
         return MakeTiff(d, p, {"-c", "packbits", "-p", "separate"});
     },
     false, true},
    {"TiffStrips",
     [](auto& d, auto& p) {
         return MakeTiff(d, p, {"-c", "none", "-r", "3"});
     },
     false, 0},
    // Unassociated alpha is taken as stored: even nearly transparent pixels keep their colours.
    {"TiffAlpha", [](auto& d, auto& p) { return MakeTiffWithAlpha(d, p); }, true, 0},
    {"TiffJpeg",
     [](auto& d, auto& p) {
         return MakeTiff(d, p, {"-c", "jpeg:90"});
     },
     false, kLossy},
    {"HeifLossless",
     [](auto& d, auto& p) {
         return MakeHeif(d, p, {"-L", "-p", "chroma=444", "--matrix_coefficients=0"});
     },
     false, 1},
    {"HeifLossy",
     [](auto& d, auto& p) {
         return MakeHeif(d, p, {"-q", "90"});
     },
     false, kLossy},
    {"HeifLossyAlpha",
     [](auto& d, auto& p) {
         return MakeHeif(d, p, {"-q", "90"});
     },
     true, kLossy},
    {"AvifLossless", [](auto& d, auto& p) { return MakeAvif(d, p, {"-l"}); }, false, 0},
    {"AvifLosslessAlpha", [](auto& d, auto& p) { return MakeAvif(d, p, {"-l"}); }, true, 0},
    {"AvifLossy",
     [](auto& d, auto& p) {
         return MakeAvif(d, p, {"--min", "10", "--max", "20"});
     },
     false, kLossy},
};

struct Difference
{
    int largest = 0;
    double mean = 0;
};

// Channel differences between the loaded picture and the expected one; alpha too when the
// loaded picture has it.
Difference Compare(const Image& image, const QImage& expected)
{
    Difference d;
    long long sum = 0;
    long long count = 0;
    auto add = [&](int a, int b) {
        const int diff = std::abs(a - b);
        d.largest = std::max(d.largest, diff);
        sum += diff;
        ++count;
    };
    for (int y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        for (int x = 0; x < image.GetWidth(); ++x) {
            const QRgb want = expected.pixel(x, y);
            const COLORREF got = image.GetPixel(x, y);
            add(GetRValue(got), qRed(want));
            add(GetGValue(got), qGreen(want));
            add(GetBValue(got), qBlue(want));
            if (image.HasAlphaChannel())
                add(row[4 * x + 3], qAlpha(want));
        }
    }
    d.mean = count ? double(sum) / double(count) : 0;
    return d;
}

std::string LoadReason(Image& image, const fs::path& path)
{
    std::string reason;
    if (image.Load(path, &reason) != Image::kOk && reason.empty())
        return "failed without a reason";
    return reason;
}

class MoreFormats : public testing::TestWithParam<FormatCase>
{
};

TEST_P(MoreFormats, LoadWithTheirSizeAndPixels)
{
    const FormatCase& c = GetParam();
    ScratchDir dir;
    const QImage reference = Reference(c.alpha);
    const fs::path file = c.make(dir, reference);
    ASSERT_FALSE(file.empty());

    Image image;
    ASSERT_EQ(LoadReason(image, file), "");
    ASSERT_EQ(image.GetWidth(), kWidth);
    ASSERT_EQ(image.GetHeight(), kHeight);
    EXPECT_EQ(image.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(image.GetBPP(), c.alpha ? 32 : 24);
    const Difference d = Compare(image, reference);
    EXPECT_LE(d.largest, c.largest) << "mean " << d.mean;
    EXPECT_LT(d.mean, c.largest == kLossy ? kLossyMean : 0.5) << "largest " << d.largest;
}

// Cut anywhere, a file is refused with a reason, or (when only trailing bytes that hold no
// pixels were cut) gives exactly the whole picture: never a picture with made-up parts.
TEST_P(MoreFormats, CutOffFilesAreRefused)
{
    const FormatCase& c = GetParam();
    ScratchDir dir;
    const fs::path file = c.make(dir, Reference(c.alpha));
    ASSERT_FALSE(file.empty());
    const Bytes whole = ReadBytes(file);
    Image full;
    ASSERT_EQ(full.LoadFromMemory(whole.data(), whole.size()), Image::kOk);
    const QImage fullPixels = ImageToQt::ToQImage(full, QImage::Format_ARGB32);

    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < 48 && n < whole.size(); ++n)
        lengths.push_back(n);
    for (int eighth = 1; eighth < 8; ++eighth)
        lengths.push_back(whole.size() * std::size_t(eighth) / 8);
    for (std::size_t back : {16, 4, 2, 1})
        lengths.push_back(whole.size() - back);

    int refused = 0;
    for (const std::size_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length) + " of " + std::to_string(whole.size()));
        Image image;
        std::string reason;
        if (image.LoadFromMemory(whole.data(), length, &reason) == Image::kOk) {
            EXPECT_EQ(image.GetWidth(), full.GetWidth());
            EXPECT_EQ(image.GetHeight(), full.GetHeight());
            EXPECT_EQ(Compare(image, fullPixels).largest, 0);
        } else {
            ++refused;
            EXPECT_TRUE(image.IsNull());
            EXPECT_FALSE(reason.empty());
            // Once the file says what it is, a cut is damage, not an unknown format.
            if (length >= 32) {
                EXPECT_NE(reason.find("damaged"), std::string::npos) << reason;
            }
        }
    }
    // The middle of the pixel data is never enough.
    EXPECT_GE(refused, 48 + 6);
}

TEST_P(MoreFormats, PixelBudgetIsCheckedBeforeDecoding)
{
    const FormatCase& c = GetParam();
    ScratchDir dir;
    const fs::path file = c.make(dir, Reference(c.alpha));
    ASSERT_FALSE(file.empty());
    // 800 pixels: the 37 x 23 (851) picture is just over.
    const ScopedBudget budget("0.0008");
    Image image;
    const std::string reason = LoadReason(image, file);
    EXPECT_EQ(reason, "picture too large (37 x 23)");
    EXPECT_TRUE(image.IsNull());
}

INSTANTIATE_TEST_SUITE_P(Made, MoreFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

// What the EXIF orientation tag asks for, done by Qt's own transforms.
QImage Upright(const QImage& stored, int orientation)
{
    switch (orientation) {
    case 2:
        return stored.mirrored(true, false);
    case 3:
        return stored.transformed(QTransform().rotate(180));
    case 4:
        return stored.mirrored(false, true);
    case 5:
        return stored.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return stored.transformed(QTransform().rotate(90));
    case 7:
        return stored.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
        return stored.transformed(QTransform().rotate(270));
    default:
        return stored;
    }
}

// An EXIF block holding only the orientation tag, as webpmux takes it.
Bytes ExifBlock(int orientation)
{
    return {'E', 'x',  'i',  'f', 0,
            0,   'I',  'I',  42,  0,
            8,   0,    0,    0,   1,
            0,   0x12, 0x01, 3,   0,
            1,   0,    0,    0,   std::uint8_t(orientation),
            0,   0,    0,    0,   0,
            0,   0};
}

void ExpectUpright(const fs::path& file, const QImage& expected)
{
    Image image;
    ASSERT_EQ(LoadReason(image, file), "");
    ASSERT_EQ(image.GetWidth(), expected.width());
    ASSERT_EQ(image.GetHeight(), expected.height());
    EXPECT_EQ(Compare(image, expected).largest, 0);
}

class TiffOrientation : public testing::TestWithParam<int>
{
};

TEST_P(TiffOrientation, TagIsApplied)
{
    ScratchDir dir;
    const QImage stored = Reference(false);
    const fs::path file = MakeTiff(dir, stored, {"-c", "lzw"});
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(RunTool("tiffset", {"-s", "274", QString::number(GetParam()), Q(file)}));
    ExpectUpright(file, Upright(stored, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Tags, TiffOrientation, testing::Range(1, 9));

class WebpOrientation : public testing::TestWithParam<int>
{
};

TEST_P(WebpOrientation, ExifChunkIsApplied)
{
    ScratchDir dir;
    const QImage stored = Reference(false);
    const fs::path plain = MakeWebp(dir, stored, {"-lossless", "-exact"});
    ASSERT_FALSE(plain.empty());
    WriteBytes(dir / "exif.bin", ExifBlock(GetParam()));
    const fs::path file = dir / "turned.webp";
    ASSERT_TRUE(RunTool("webpmux", {"-set", "exif", Q(dir / "exif.bin"), Q(plain), "-o", Q(file)}));
    ExpectUpright(file, Upright(stored, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Tags, WebpOrientation, testing::Range(1, 9));

// irot (quarter turns anticlockwise) and imir (0 top-to-bottom, 1 left-to-right), in that order.
struct Turn
{
    int angle;
    int mirror; // -1: none
};

class AvifOrientation : public testing::TestWithParam<Turn>
{
};

TEST_P(AvifOrientation, BoxesAreApplied)
{
    const Turn turn = GetParam();
    ScratchDir dir;
    const QImage stored = Reference(false);
    QStringList options{"-l", "--irot", QString::number(turn.angle)};
    if (turn.mirror >= 0)
        options << "--imir" << QString::number(turn.mirror);
    const fs::path file = MakeAvif(dir, stored, options);
    ASSERT_FALSE(file.empty());
    QImage expected = stored.transformed(QTransform().rotate(-90 * turn.angle));
    if (turn.mirror == 0)
        expected = expected.mirrored(false, true);
    else if (turn.mirror == 1)
        expected = expected.mirrored(true, false);
    ExpectUpright(file, expected);
}

INSTANTIATE_TEST_SUITE_P(Boxes, AvifOrientation,
                         testing::Values(Turn{0, -1}, Turn{1, -1}, Turn{2, -1}, Turn{3, -1},
                                         Turn{0, 0}, Turn{1, 0}, Turn{2, 1}, Turn{3, 1}),
                         [](const testing::TestParamInfo<Turn>& info) {
                             return "Angle" + std::to_string(info.param.angle) + "Mirror" +
                                    std::to_string(info.param.mirror + 1);
                         });

// The clean aperture crops before the turn.
TEST(AvifCrop, CleanApertureIsApplied)
{
    ScratchDir dir;
    const QImage stored = Reference(false);
    const fs::path file = MakeAvif(dir, stored, {"-l", "--crop", "4,2,20,14", "--irot", "1"});
    ASSERT_FALSE(file.empty());
    ExpectUpright(file, stored.copy(4, 2, 20, 14).transformed(QTransform().rotate(-90)));
}

// Small files of each format kept in the test data: the fuzzer starts from them.
TEST(MoreFormats, SamplesInTheTestDataLoad)
{
    const fs::path folder = fs::path(QUILLET_TEST_DATA_DIR) / "formats";
    int samples = 0;
    for (const char* name : {"sample.webp", "sample-alpha.webp", "sample.tif", "sample-tiled.tif",
                             "sample.heic", "sample.avif", "sample-alpha.avif"}) {
        SCOPED_TRACE(name);
        Image image;
        ASSERT_EQ(LoadReason(image, folder / name), "");
        EXPECT_EQ(image.GetWidth(), 16);
        EXPECT_EQ(image.GetHeight(), 12);
        ++samples;
    }
    EXPECT_EQ(samples, 7);
}

// Found by the fuzzer: AV1 pictures under HEIF's brands only. They go to libavif, which refuses
// them for their brands; libheif's AV1 path leaked on this file.
TEST(MoreFormats, Av1UnderHeifBrandsIsRefusedCleanly)
{
    Image image;
    const std::string reason = LoadReason(image, fs::path(QUILLET_TEST_DATA_DIR) / "formats" /
                                                     "av1-with-heif-brands.heic");
    EXPECT_EQ(reason.rfind("damaged AVIF file", 0), 0u) << reason;
    EXPECT_TRUE(image.IsNull());
}

TEST(MoreFormats, UnknownBytesAreAnUnsupportedFormatAndDamageIsDamage)
{
    ScratchDir dir;
    Image image;
    WriteBytes(dir / "notes.txt", Bytes{'n', 'o', 't', 'e', 's', '\n'});
    EXPECT_EQ(LoadReason(image, dir / "notes.txt"), "unsupported format");
    // A JPEG XL file: a picture, but not one we read.
    WriteBytes(dir / "x.jxl", Bytes{0xFF, 0x0A, 0xFA, 0x7F, 0x01, 0x90, 0x08, 0x00, 0x00, 0x00});
    EXPECT_EQ(LoadReason(image, dir / "x.jxl"), "unsupported format");

    // A WebP whose picture data is overwritten keeps its name.
    const fs::path webp = MakeWebp(dir, Reference(false), {"-q", "80"});
    ASSERT_FALSE(webp.empty());
    Bytes bytes = ReadBytes(webp);
    for (std::size_t i = 40; i < bytes.size(); ++i)
        bytes[i] = 0xFF;
    WriteBytes(dir / "broken.webp", bytes);
    EXPECT_EQ(LoadReason(image, dir / "broken.webp").rfind("damaged WebP file", 0), 0u);
    EXPECT_TRUE(image.IsNull());
}

} // namespace
