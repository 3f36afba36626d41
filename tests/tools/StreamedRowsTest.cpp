// PNG and BMP pictures streamed a band of rows at a time give the whole-picture path's file byte
// for byte, at every band height, and the same refusal for a damaged file.
#include "BatchRunner.h"
#include "PixelPath.h"
#include "StreamedJob.h"
#include "ToolsTestSupport.h"

#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 37; // not a whole number of bytes at 1, 4 or 16 bits
constexpr int kHeight = 29;

// Shapes of several grey levels and colours, with edges for the outline to find.
std::uint32_t Colour(int x, int y)
{
    const int dx = x - 15, dy = y - 12;
    const bool disc = dx * dx + dy * dy < 80;
    const bool bar = (x / 5 + y / 7) % 3 == 0;
    const auto r = std::uint32_t(disc ? 30 : bar ? 220 : (x * 7) % 256);
    const auto g = std::uint32_t(disc ? 40 : bar ? 200 : (y * 9) % 256);
    const auto b = std::uint32_t(disc ? 200 : bar ? 60 : ((x + y) * 5) % 256);
    return (r << 16) | (g << 8) | b;
}

std::uint8_t Grey(std::uint32_t c)
{
    return std::uint8_t((((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 6 + (c & 0xFF)) / 10);
}

QImage Pattern(QImage::Format format)
{
    QImage rgb(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            rgb.setPixel(x, y, 0xFF000000u | Colour(x, y));
    if (format == QImage::Format_ARGB32)
        for (int x = 0; x < kWidth; ++x)
            rgb.setPixel(x, 3, qRgba(10, 20, 30, x * 6)); // a row of partial transparency
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono)
        return rgb.convertToFormat(format, Qt::ThresholdDither);
    return rgb.convertToFormat(format);
}

void Put16(std::string& s, std::uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

void Put32(std::string& s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A bitmap with a 40-byte header written byte by byte: 1, 4 and 8 bits with a grey table,
// 16 bits as 5-6-5 bit fields, 24 and 32 bits as BGR(X); rows bottom-up or top-down, each row's
// padding filled with junk the reader must not keep.
std::string Bitmap(int bits, bool topDown)
{
    const int colours = bits <= 8 ? 1 << bits : 0;
    const bool fields = bits == 16;
    const int stride = (kWidth * bits + 31) / 32 * 4;
    const auto offset = std::uint32_t(14 + 40 + (fields ? 12 : 0) + colours * 4);
    std::string s = "BM";
    Put32(s, offset + std::uint32_t(stride * kHeight));
    Put32(s, 0);
    Put32(s, offset);
    Put32(s, 40);
    Put32(s, kWidth);
    Put32(s, std::uint32_t(topDown ? -kHeight : kHeight));
    Put16(s, 1);
    Put16(s, std::uint32_t(bits));
    Put32(s, fields ? 3 : 0);
    for (int i = 0; i < 5; ++i)
        Put32(s, i == 3 ? std::uint32_t(colours) : 0);
    if (fields) {
        Put32(s, 0xF800);
        Put32(s, 0x07E0);
        Put32(s, 0x001F);
    }
    for (int i = 0; i < colours; ++i) {
        const auto v = std::uint32_t(i * 255 / (colours - 1));
        Put32(s, v | (v << 8) | (v << 16));
    }
    for (int row = 0; row < kHeight; ++row) {
        const int y = topDown ? row : kHeight - 1 - row;
        std::string line(std::size_t(stride), '\xA5');
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t c = Colour(x, y);
            const std::uint8_t grey = Grey(c);
            switch (bits) {
            case 1:
            case 4: {
                const int bit = x * bits;
                auto& byte = reinterpret_cast<std::uint8_t&>(line[std::size_t(bit / 8)]);
                const int shift = 8 - bits - bit % 8;
                const unsigned value = unsigned(grey) >> (8 - bits);
                byte = std::uint8_t((byte & ~(((1u << bits) - 1) << shift)) | (value << shift));
                break;
            }
            case 8:
                line[std::size_t(x)] = char(grey);
                break;
            case 16: {
                const std::uint32_t v =
                    (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
                line[std::size_t(x) * 2] = char(v & 0xFF);
                line[std::size_t(x) * 2 + 1] = char(v >> 8);
                break;
            }
            default:
                for (int k = 0; k < bits / 8; ++k)
                    line[std::size_t(x * bits / 8 + k)] =
                        char(k < 3 ? (c >> (8 * k)) & 0xFF : 0x5A);
                break;
            }
        }
        s += line;
    }
    return s;
}

struct Steps
{
    const char* name;
    std::vector<BatchStep> steps;
    OutlineSettings outline;
};

const std::vector<Steps>& StepOrders()
{
    static const std::vector<Steps> orders = {
        {"outline", {Operation::Outline}, {}},
        {"gauss outline open", {Operation::Outline, Operation::Opening}, {50, true}},
        {"open outline close", {Operation::Opening, Operation::Outline, Operation::Closing}, {}},
        {"outline thicken 2",
         {Operation::Outline, BatchStep(LineControl::Thicken, 2)},
         {40, false}},
    };
    return orders;
}

class StreamedRows : public ScratchFolderTest
{
protected:
    void TearDown() override { SetStreamSettings({}); }

    // The job's result and its failure, if any, with these stream settings.
    std::string Run(const fs::path& input, const Steps& order, const StreamSettings& settings,
                    std::string& failure)
    {
        SetStreamSettings(settings);
        BatchJob job;
        job.input = input;
        job.output = Path("result.png");
        fs::remove(job.output);
        const auto outcome = RunJob(job, order.steps, order.outline);
        SetStreamSettings({});
        failure = outcome ? outcome->reason : std::string();
        return fs::exists(job.output) ? ReadBytes(job.output) : std::string();
    }

    // Every band height and step order gives the whole path's bytes; the streamed path is taken.
    void ExpectSameBytes(const fs::path& input)
    {
        for (const Steps& order : StepOrders()) {
            SCOPED_TRACE(order.name);
            std::string failure;
            const std::string whole = Run(input, order, {INT64_MAX, 0}, failure);
            ASSERT_EQ(failure, "");
            ASSERT_FALSE(whole.empty());
            for (const int band : {1, 2, 7, kHeight + 5}) {
                SCOPED_TRACE(band);
                EXPECT_TRUE(Run(input, order, {0, band}, failure) == whole);
                EXPECT_EQ(failure, "");
            }
        }
        SetStreamSettings({0, 7});
        BatchJob job;
        job.input = input;
        job.output = Path("streamed.png");
        const auto streamed = RunStreamed(job, {Operation::Outline}, {});
        SetStreamSettings({});
        EXPECT_TRUE(streamed.has_value()) << "held whole, not streamed";
        fs::remove(job.output);
    }

    // A damaged file streamed is refused as the whole path refuses it, leaving nothing behind.
    void ExpectSameRefusal(const fs::path& input)
    {
        const Steps& order = StepOrders()[2];
        std::string whole, streamed;
        EXPECT_EQ(Run(input, order, {INT64_MAX, 0}, whole), "");
        for (const int band : {1, 7}) {
            EXPECT_EQ(Run(input, order, {0, band}, streamed), "");
            EXPECT_NE(streamed, "");
            EXPECT_EQ(streamed, whole);
            EXPECT_EQ(streamed.find('\n'), std::string::npos);
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(temp.path().toStdString()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{input.filename().string()});
    }
};

TEST_F(StreamedRows, PngOfEveryDepthGivesTheWholePicturesBytes)
{
    const struct
    {
        const char* name;
        QImage::Format format;
    } cases[] = {
        {"mono", QImage::Format_Mono},       {"palette", QImage::Format_Indexed8},
        {"grey", QImage::Format_Grayscale8}, {"grey16", QImage::Format_Grayscale16},
        {"rgb", QImage::Format_RGB32},       {"rgba", QImage::Format_ARGB32},
        {"rgba16", QImage::Format_RGBA64},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const fs::path file = Path(std::string(tc.name) + ".png");
        ASSERT_TRUE(Pattern(tc.format).save(QString::fromStdString(file.native()), "PNG"));
        ExpectSameBytes(file);
        fs::remove(file);
    }
}

TEST_F(StreamedRows, BitmapsOfEveryDepthBothWaysUpGiveTheWholePicturesBytes)
{
    for (const int bits : {1, 4, 8, 16, 24, 32})
        for (const bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (topDown ? " bits top-down" : " bits bottom-up"));
            const fs::path file = Path("picture.bmp");
            WriteBytes(file, Bitmap(bits, topDown));
            ExpectSameBytes(file);
            fs::remove(file);
        }
}

TEST_F(StreamedRows, CutFilesAreRefusedAsWhole)
{
    const fs::path png = Path("cut.png");
    ASSERT_TRUE(Pattern(QImage::Format_RGB32).save(QString::fromStdString(png.native()), "PNG", 0));
    std::string bytes = ReadBytes(png);
    WriteBytes(png, bytes.substr(0, bytes.size() * 2 / 3));
    {
        SCOPED_TRACE("png");
        ExpectSameRefusal(png);
    }
    fs::remove(png);

    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down bitmap" : "bottom-up bitmap");
        const fs::path bmp = Path("cut.bmp");
        bytes = Bitmap(24, topDown);
        WriteBytes(bmp, bytes.substr(0, bytes.size() - 200));
        ExpectSameRefusal(bmp);
        fs::remove(bmp);
    }
}

} // namespace
