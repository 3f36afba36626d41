// Files built to hurt the loader: sizes that no memory could hold, decompression bombs and files
// cut off anywhere. Each is refused (or, when cut off, at most kept as far as it goes) quickly,
// with a reason, and without the memory its header asks for.
#include "Image.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxRefusalBytes = 50 << 20;

// 20000 x 20000 one-bit grey pixels, all of them present and zero: 50 MB of rows that deflate
// to about 50 KB. A decoder that trusted the header would need 400 megapixels of memory.
Bytes PngBomb()
{
    constexpr std::uint32_t kSide = 20000;
    constexpr std::size_t kRowBytes = 1 + (kSide + 7) / 8; // filter byte and the bits
    const QByteArray packed = qCompress(QByteArray(qsizetype(kRowBytes * kSide), '\0'), 9);
    Bytes png = PngSignature();
    AppendChunk(png, "IHDR", IhdrData(kSide, kSide, 1, 0));
    AppendChunk(png, "IDAT", Bytes(packed.begin() + 4, packed.end())); // less Qt's length prefix
    AppendChunk(png, "IEND", {});
    return png;
}

Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    Bytes png = PngSignature();
    AppendChunk(png, "IHDR", IhdrData(width, height));
    AppendChunk(png, "IEND", {});
    return png;
}

void PutLittleEndian(Bytes& out, std::size_t at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// A 24-bit bitmap header claiming that size, followed by a few bytes of pixels.
Bytes BmpClaiming(std::uint32_t width, std::uint32_t height)
{
    Bytes bmp(14 + 40 + 256, 0x55);
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutLittleEndian(bmp, 2, std::uint32_t(bmp.size()), 4);
    PutLittleEndian(bmp, 6, 0, 4);
    PutLittleEndian(bmp, 10, 14 + 40, 4); // pixel data offset
    PutLittleEndian(bmp, 14, 40, 4);      // header size
    PutLittleEndian(bmp, 18, width, 4);
    PutLittleEndian(bmp, 22, height, 4);
    PutLittleEndian(bmp, 26, 1, 2);  // planes
    PutLittleEndian(bmp, 28, 24, 2); // bits per pixel
    for (std::size_t at = 30; at < 54; ++at)
        bmp[at] = 0; // uncompressed, sizes and colour counts left to the reader
    return bmp;
}

// A real little JPEG whose frame header is made to claim a far larger picture.
Bytes JpegClaiming(std::uint16_t width, std::uint16_t height)
{
    QImage source(16, 16, QImage::Format_RGB32);
    source.fill(qRgb(40, 80, 120));
    Bytes jpeg = Encode(source, "jpg");
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = std::uint8_t(height >> 8);
            jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8);
            jpeg[i + 8] = std::uint8_t(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header in Qt's JPEG";
    return jpeg;
}

struct LoadCost
{
    bool ran = false;
    bool loaded = false;
    std::string reason;
    double seconds = 0;
    std::int64_t peakBytes = -1; // above the resident memory at the start
};

std::int64_t StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atoll(line.c_str() + length + 1);
    return -1;
}

// Loads the file in a forked child, so that the peak resident memory is the load's alone: the
// child resets its high-water mark first (clear_refs 5) and reports how far the load raised it.
LoadCost LoadInChild(const fs::path& path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        std::int64_t peak = -1;
        bool measurable = false;
        if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            measurable = std::fputs("5", clear) >= 0;
            measurable = std::fclose(clear) == 0 && measurable;
        }
        const std::int64_t before = StatusKilobytes("VmRSS:");
        Image image;
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        const long result = image.Load(path, &reason);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (measurable)
            peak = (StatusKilobytes("VmHWM:") - before) * 1024;
        const std::string report = std::to_string(result == Image::kOk) + "\n" +
                                   std::to_string(seconds) + "\n" + std::to_string(peak) + "\n" +
                                   reason;
        const bool written = write(fds[1], report.data(), report.size()) == ssize_t(report.size());
        close(fds[1]);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};

    LoadCost cost;
    cost.ran = true;
    std::size_t first = report.find('\n');
    std::size_t second = report.find('\n', first + 1);
    std::size_t third = report.find('\n', second + 1);
    if (first == std::string::npos || second == std::string::npos || third == std::string::npos)
        return {};
    cost.loaded = report.substr(0, first) == "1";
    cost.seconds = std::stod(report.substr(first + 1, second - first - 1));
    cost.peakBytes = std::stoll(report.substr(second + 1, third - second - 1));
    cost.reason = report.substr(third + 1);
    return cost;
}

struct OversizeFile
{
    const char* name;
    std::function<Bytes()> bytes;
    const char* reasonPart;
};

void PrintTo(const OversizeFile& c, std::ostream* os)
{
    *os << c.name;
}

class OversizeHeader : public testing::TestWithParam<OversizeFile>
{
};

TEST_P(OversizeHeader, IsRefusedFromTheHeaderQuicklyAndCheaply)
{
    const auto& c = GetParam();
    ScratchDir dir;
    const fs::path path = dir / "picture";
    WriteBytes(path, c.bytes());

    const LoadCost cost = LoadInChild(path);
    ASSERT_TRUE(cost.ran) << "the child did not report";
    EXPECT_FALSE(cost.loaded);
    EXPECT_NE(cost.reason.find(c.reasonPart), std::string::npos) << cost.reason;
    EXPECT_LT(cost.seconds, 2.0) << "a hang guard only";
    if (cost.peakBytes < 0)
        GTEST_SKIP() << "this kernel cannot reset the memory high-water mark";
    EXPECT_LT(cost.peakBytes, kMaxRefusalBytes);
    RecordProperty("peak_kb", std::to_string(cost.peakBytes / 1024));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OversizeHeader,
    testing::Values(
        OversizeFile{"PngBomb", PngBomb, "too large (20000 x 20000)"},
        OversizeFile{"PngHeaderOnly", [] { return PngHeaderOnly(1000000, 1000000); },
                     "too large (1000000 x 1000000)"},
        // Beyond what the format allows, and what the PNG decoder takes for damage.
        OversizeFile{"PngLargestHeader", [] { return PngHeaderOnly(UINT32_MAX, UINT32_MAX); },
                     "too large (4294967295 x 4294967295)"},
        OversizeFile{"Bmp", [] { return BmpClaiming(30000, 30000); }, "too large (30000 x 30000)"},
        OversizeFile{"BmpTopDown", [] { return BmpClaiming(30000, std::uint32_t(-30000)); },
                     "too large (30000 x 30000)"},
        OversizeFile{"Jpeg", [] { return JpegClaiming(60000, 60000); },
                     "too large (60000 x 60000)"},
        OversizeFile{"JpegWide", [] { return JpegClaiming(65500, 3000); },
                     "too large (65500 x 3000)"}),
    [](const testing::TestParamInfo<OversizeFile>& info) { return std::string(info.param.name); });

// The corpus's bombs: whatever the loader decides, the claimed size is never allocated.
class CorpusBomb : public testing::TestWithParam<const char*>
{
};

TEST_P(CorpusBomb, NeverCostsWhatItClaims)
{
    const fs::path path = fs::path(QUILLET_CORPUS_DIR) / "bombs" / GetParam();
    ASSERT_TRUE(fs::exists(path)) << "missing fixture " << path;
    const LoadCost cost = LoadInChild(path);
    ASSERT_TRUE(cost.ran) << "the child did not report";
    EXPECT_EQ(cost.loaded, cost.reason.empty()) << cost.reason;
    EXPECT_LT(cost.seconds, 2.0) << "a hang guard only";
    if (cost.peakBytes >= 0) {
        EXPECT_LT(cost.peakBytes, kMaxRefusalBytes);
    }
    RecordProperty("peak_kb", std::to_string(cost.peakBytes / 1024));
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusBomb,
                         testing::Values("bmpsuite_b_reallybig.bmp",
                                         "pillow_decompression_bomb.gif",
                                         "pillow_decompression_bomb_extents.gif",
                                         "pillow_decompression_bomb.ico",
                                         "pillow_png_decompression_dos.png"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// ---- files cut off anywhere ------------------------------------------------------------------

QImage Pattern(QImage::Format format)
{
    QImage image(23, 17, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 11, y * 15, (x * y) & 255, 128 + x));
    return image.convertToFormat(format);
}

Bytes ProgressiveJpeg()
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(Pattern(QImage::Format_RGB32)))
        return {};
    return Bytes(data.begin(), data.end());
}

// A bitmap written by our own encoder, whose header the loader reads itself.
Bytes OwnBmp(int bpp, unsigned flags = 0)
{
    ScratchDir dir;
    Image image;
    EXPECT_TRUE(image.CreateEx(23, 17, bpp, flags));
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x)
            image.SetPixel(x, y, RGB(x * 11, y * 15, (x * y) & 255));
    EXPECT_EQ(image.Save(dir / "p.bmp"), Image::kOk);
    return ReadBytes(dir / "p.bmp");
}

struct CutFile
{
    const char* name;
    std::function<Bytes()> bytes;
};

void PrintTo(const CutFile& c, std::ostream* os)
{
    *os << c.name;
}

class CutOff : public testing::TestWithParam<CutFile>
{
};

// Every length from nothing to the whole file, byte by byte through the headers and in steps
// through the pixel data: a clean refusal or the whole picture, never anything else.
TEST_P(CutOff, AtAnyLengthIsRefusedOrKeptWhole)
{
    const Bytes whole = GetParam().bytes();
    ASSERT_GT(whole.size(), 100u);
    Image reference;
    std::string reason;
    ASSERT_EQ(reference.LoadFromMemory(whole.data(), whole.size(), &reason), Image::kOk) << reason;

    const auto start = std::chrono::steady_clock::now();
    int refused = 0;
    for (std::size_t length = 0; length < whole.size();
         length += length < 200 ? 1 : std::max<std::size_t>(1, whole.size() / 64)) {
        SCOPED_TRACE("length " + std::to_string(length));
        Image image;
        const long result = image.LoadFromMemory(whole.data(), length, &reason);
        if (result == Image::kOk) {
            // Kept whole means the whole picture: a cut-off file never passes for one.
            EXPECT_TRUE(reason.empty());
            ASSERT_EQ(image.GetWidth(), reference.GetWidth());
            ASSERT_EQ(image.GetHeight(), reference.GetHeight());
            ASSERT_EQ(image.GetBPP(), reference.GetBPP());
            for (int y = 0; y < image.GetHeight(); ++y)
                ASSERT_EQ(std::memcmp(image.GetBits() + y * image.GetPitch(),
                                      reference.GetBits() + y * reference.GetPitch(),
                                      std::size_t(std::abs(image.GetPitch()))),
                          0)
                    << "row " << y;
        } else {
            ++refused;
            EXPECT_LT(result, 0);
            EXPECT_FALSE(reason.empty());
            EXPECT_TRUE(image.IsNull());
        }
    }
    EXPECT_GT(refused, 0) << "a file cut inside its header cannot be a picture";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "a hang guard only";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CutOff,
    testing::Values(
        CutFile{"PngPalette", [] { return Encode(Pattern(QImage::Format_Indexed8), "png"); }},
        CutFile{"PngAlpha", [] { return Encode(Pattern(QImage::Format_ARGB32), "png"); }},
        CutFile{"PngGrey16", [] { return Encode(Pattern(QImage::Format_Grayscale16), "png"); }},
        CutFile{"JpegBaseline", [] { return Encode(Pattern(QImage::Format_RGB32), "jpg", 80); }},
        CutFile{"JpegProgressive", ProgressiveJpeg}, CutFile{"Bmp1", [] { return OwnBmp(1); }},
        CutFile{"Bmp4", [] { return OwnBmp(4); }}, CutFile{"Bmp8", [] { return OwnBmp(8); }},
        CutFile{"Bmp16", [] { return OwnBmp(16); }}, CutFile{"Bmp24", [] { return OwnBmp(24); }},
        CutFile{"Bmp32Alpha", [] { return OwnBmp(32, Image::createAlphaChannel); }}),
    [](const testing::TestParamInfo<CutFile>& info) { return std::string(info.param.name); });

TEST(LoadFromMemory, MatchesLoadingTheFile)
{
    ScratchDir dir;
    const Bytes png = Encode(Pattern(QImage::Format_ARGB32), "png");
    WriteBytes(dir / "p.png", png);
    Image fromFile, fromMemory;
    ASSERT_EQ(fromFile.Load(dir / "p.png"), Image::kOk);
    ASSERT_EQ(fromMemory.LoadFromMemory(png.data(), png.size()), Image::kOk);
    ASSERT_EQ(fromMemory.GetBPP(), fromFile.GetBPP());
    ASSERT_EQ(fromMemory.GetPitch(), fromFile.GetPitch());
    for (int y = 0; y < fromFile.GetHeight(); ++y)
        ASSERT_EQ(std::memcmp(fromFile.GetBits() + y * fromFile.GetPitch(),
                              fromMemory.GetBits() + y * fromMemory.GetPitch(),
                              std::size_t(std::abs(fromFile.GetPitch()))),
                  0);

    // The same refusals, and a picture already held is emptied by one.
    std::string reason;
    EXPECT_EQ(fromMemory.LoadFromMemory(nullptr, 0, &reason), Image::kFail);
    EXPECT_EQ(reason, "empty file");
    EXPECT_TRUE(fromMemory.IsNull());
    const Bytes junk(100, 0x42);
    EXPECT_EQ(fromMemory.LoadFromMemory(junk.data(), junk.size(), &reason), Image::kFail);
    EXPECT_EQ(reason, "unsupported format");
}

} // namespace
