// PNG, BMP and TIFF pictures streamed a band of rows at a time give the whole-picture path's file
// byte for byte, at every band height, and the same refusal for a damaged file.
#include "BatchRunner.h"
#include "PixelPath.h"
#include "StreamedJob.h"
#include "ToolsTestSupport.h"

#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 37; // not a whole number of bytes at 1, 4 or 16 bits
// A prime, so bands and strips of 2 to 9 rows all end in a short one, for example 29 = 4*7 + 1.
constexpr int kHeight = 29;

// Shapes of several grey levels and colours, with edges for the outline to find.
std::uint32_t Colour(int x, int y)
{
    // A disc around (15, 12) with a radius just under 9 lies over bars, and a gradient fills the
    // rest. The result is 0xRRGGBB without alpha: at (15, 12) it is 30, 40, 200, while (0, 0) is
    // on a bar and gives 220, 200, 60.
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
    // The weights 3, 6 and 1 add up to the divisor 10, so the result stays within 0 to 255. The
    // disc's colour gives (90 + 240 + 200) / 10 = 53.
    return std::uint8_t((((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 6 + (c & 0xFF)) / 10);
}

QImage Pattern(QImage::Format format)
{
    // Drawn once in 32 bits and then converted, so every format shows the same picture.
    QImage rgb(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            rgb.setPixel(x, y, 0xFF000000u | Colour(x, y));
    // Alpha runs from 0 to 36*6 = 216 along this row, so no pixel of it is opaque. This happens
    // for ARGB32 alone; the other formats with alpha get an opaque picture.
    if (format == QImage::Format_ARGB32)
        for (int x = 0; x < kWidth; ++x)
            rgb.setPixel(x, 3, qRgba(10, 20, 30, x * 6)); // a row of partial transparency
    // Threshold dithering picks the nearest colour for each pixel, which keeps flat areas flat
    // instead of scattering dots over them.
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono)
        return rgb.convertToFormat(format, Qt::ThresholdDither);
    return rgb.convertToFormat(format);
}

void Put16(std::string& s, std::uint32_t v)
{
    // Low byte first whatever the machine's own order. Bits above the lower 16 are dropped, which
    // Put32 and the 16-bit samples rely on.
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

void Put32(std::string& s, std::uint32_t v)
{
    // The low half goes first as well: 0x12345678 is written as 78 56 34 12.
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
    // Bitmap rows are padded to a multiple of four bytes. For 37 pixels, 1 bit needs 5 bytes and
    // takes 8, 4 bits need 19 and take 20, 24 bits need 111 and take 112.
    const int stride = (kWidth * bits + 31) / 32 * 4;
    // The pixels follow a file header of 14 bytes, the 40-byte header, three masks for 16 bits and
    // four bytes per table entry: 54 for 24 bits, 66 for 16 bits, 54 + 1024 = 1078 for 8 bits.
    const auto offset = std::uint32_t(14 + 40 + (fields ? 12 : 0) + colours * 4);
    std::string s = "BM";
    Put32(s, offset + std::uint32_t(stride * kHeight));
    Put32(s, 0);
    Put32(s, offset);
    Put32(s, 40);
    Put32(s, kWidth);
    // A negative height marks a top-down bitmap; the cast stores it in two's complement.
    Put32(s, std::uint32_t(topDown ? -kHeight : kHeight));
    Put16(s, 1);
    Put16(s, std::uint32_t(bits));
    // Compression 3 says that colour masks follow the header, 0 means plain pixels.
    Put32(s, fields ? 3 : 0);
    // The last five header fields. The fourth is the number of table colours; the others may stay
    // 0.
    for (int i = 0; i < 5; ++i)
        Put32(s, i == 3 ? std::uint32_t(colours) : 0);
    if (fields) {
        Put32(s, 0xF800);
        Put32(s, 0x07E0);
        Put32(s, 0x001F);
    }
    for (int i = 0; i < colours; ++i) {
        // Spreads the entries evenly from black to white: i * 17 for 16 colours, just 0 and 255
        // for two. The fourth byte of an entry stays 0. Above 8 bits there are no entries, so the
        // loop does not run.
        const auto v = std::uint32_t(i * 255 / (colours - 1));
        Put32(s, v | (v << 8) | (v << 16));
    }
    for (int row = 0; row < kHeight; ++row) {
        // `row` counts rows in the file and `y` rows in the picture: a bottom-up file begins with
        // y = 28.
        const int y = topDown ? row : kHeight - 1 - row;
        std::string line(std::size_t(stride), '\xA5');
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t c = Colour(x, y);
            const std::uint8_t grey = Grey(c);
            switch (bits) {
            case 1:
            case 4: {
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits x = 2 starts
                // at bit 8, so byte 1 with shift 4, and x = 3 takes the low half of the same byte
                // with shift 0.
                const int bit = x * bits;
                auto& byte = reinterpret_cast<std::uint8_t&>(line[std::size_t(bit / 8)]);
                const int shift = 8 - bits - bit % 8;
                // Keeps the top bits of the grey value as the table index: 53 at 4 bits becomes 3,
                // whose table entry is the grey 51.
                const unsigned value = unsigned(grey) >> (8 - bits);
                // The line starts out full of junk, so the pixel's bits are cleared before the
                // value goes in; a plain OR would mix the two.
                byte = std::uint8_t((byte & ~(((1u << bits) - 1) << shift)) | (value << shift));
                break;
            }
            case 8:
                line[std::size_t(x)] = char(grey);
                break;
            case 16: {
                // Takes the top 5, 6 and 5 bits of red, green and blue to match the masks above.
                // The colour 30, 40, 200 becomes 3, 10, 25, which packs to 0x1959.
                const std::uint32_t v =
                    (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
                line[std::size_t(x) * 2] = char(v & 0xFF);
                line[std::size_t(x) * 2 + 1] = char(v >> 8);
                break;
            }
            default:
                // Byte k takes bits 8k and up of the colour, which gives blue, green, red. The
                // fourth byte of a 32-bit pixel is filled with 0x5A, as it carries no colour and
                // must not change the result.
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

// Runs one of libtiff's tools (the package list installs them); one failing fails the test.
bool RunTiffTool(const QString& program, const QStringList& arguments)
{
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    const Outcome outcome = RunTool(program, args);
    if (outcome.exitCode == 0)
        return true;
    // Adds the tool's own error text to the test's failure; the false then stops MakeTiff before
    // it works on a file that was not made.
    ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                  << " failed: " << outcome.err;
    return false;
}

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// A TIFF layout: raw2tiff's samples or our own palette file, then tiffcp with `options`
// (compression, rows per strip, byte order), and tiffset's tags.
struct TiffCase
{
    const char* name;
    int bands;           // 1 grey or palette, 3 RGB, 4 RGBA
    int bits;            // 8 or 16; 1, 2, 4 or 8 for a palette
    const char* photo;   // raw2tiff's -p, or "palette"
    QStringList options; // tiffcp's
    QStringList tags;    // tiffset's -s arguments, one tag
};

// An uncompressed little-endian palette TIFF written byte by byte, one strip, with a map of
// 16-bit colours; rows padded to whole bytes with junk in the unused bits.
std::string PaletteTiff(int bits)
{
    const int colours = 1 << bits;
    // TIFF rows are padded to whole bytes and not to four: 37 pixels take 5, 10, 19 and 37 bytes
    // at 1, 2, 4 and 8 bits.
    const int stride = (kWidth * bits + 7) / 8;
    // The order in the file is the 8-byte header, colour map, pixels, directory. Each colour takes
    // three 16-bit values, so two colours make a map of 12 bytes and put the pixels at 20.
    const std::uint32_t mapAt = 8, mapBytes = std::uint32_t(colours * 6);
    const std::uint32_t pixelsAt = mapAt + mapBytes;
    const std::uint32_t pixelBytes = std::uint32_t(stride * kHeight);
    const std::uint32_t ifdAt = pixelsAt + pixelBytes;
    // "II" announces little-endian numbers, which is the order Put16 and Put32 write in.
    std::string s = "II";
    Put16(s, 42);
    Put32(s, ifdAt);
    // The map lists all reds, then all greens, then all blues. The shift of 60 per channel makes
    // the entries coloured, so swapped channels would show: with two colours the first is 0, 60,
    // 120 and the second 255, 59, 119.
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < colours; ++i) {
            const int v = (i * 255 / (colours - 1) + channel * 60) % 256;
            // Times 257 repeats the byte in both halves, so 0xAB becomes 0xABAB and 255 becomes
            // the full 65535.
            Put16(s, std::uint32_t(v * 257));
        }
    for (int y = 0; y < kHeight; ++y) {
        std::string line(std::size_t(stride), '\x00');
        for (int x = 0; x < kWidth; ++x) {
            const unsigned value = unsigned(Grey(Colour(x, y))) >> (8 - bits);
            const int bit = x * bits;
            auto& byte = reinterpret_cast<std::uint8_t&>(line[std::size_t(bit / 8)]);
            // The line starts at zero, so an OR is enough here.
            byte = std::uint8_t(byte | (value << (8 - bits - bit % 8)));
        }
        // Sets the bits after the last pixel: 3 of them at 1 bit (185 bits in 24 bytes would leave
        // 7, but 37 bits fill 5 bytes), 6 at 2 bits, 4 at 4 bits. At 8 bits a row ends on a whole
        // byte and has none.
        if (kWidth * bits % 8 != 0)
            line.back() = char(line.back() | ((1 << (8 - kWidth * bits % 8)) - 1));
        s += line;
    }
    // TIFF wants the entries in ascending order of their tags. Type 3 is a 16-bit and type 4 a
    // 32-bit number; in a little-endian file a single short sits in the low half of the value
    // field, so Put32 suits both. The colour map does not fit in the field, so its entry holds the
    // map's offset.
    const struct
    {
        std::uint32_t tag, type, count, value;
    } entries[] = {
        {256, 3, 1, kWidth},
        {257, 3, 1, kHeight},
        {258, 3, 1, std::uint32_t(bits)},
        {259, 3, 1, 1},
        {262, 3, 1, 3},
        {273, 4, 1, pixelsAt},
        {277, 3, 1, 1},
        {278, 3, 1, kHeight},
        {279, 4, 1, pixelBytes},
        {320, 3, std::uint32_t(colours * 3), mapAt},
    };
    Put16(s, std::uint32_t(std::size(entries)));
    for (const auto& e : entries) {
        Put16(s, e.tag);
        Put16(s, e.type);
        Put32(s, e.count);
        Put32(s, e.value);
    }
    // No further directory follows, so the file holds one picture.
    Put32(s, 0);
    return s;
}

// The case's file at `out`, its intermediate files in `work`.
bool MakeTiff(const TiffCase& tc, const fs::path& work, const fs::path& out)
{
    // The file passes through up to three stages: plain.tif in `work`, tiffcp's copy at `out` with
    // the wanted layout, and tags set on that copy. Keeping the first stage outside the tested
    // folder matters to ExpectSameRefusal, which allows no file there but its input.
    const fs::path plain = work / "plain.tif";
    if (std::string(tc.photo) == "palette") {
        WriteBytes(plain, PaletteTiff(tc.bits));
    } else {
        std::string raw;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint32_t c = Colour(x, y);
                // Row 3 gets partial alpha from 0 to 216 and the other rows are opaque. The fourth
                // value is used only with four bands.
                std::uint32_t v[4] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF,
                                      std::uint32_t(y == 3 ? x * 6 : 255)};
                if (tc.bands == 1)
                    v[0] = Grey(c);
                for (int k = 0; k < tc.bands; ++k) {
                    // 16-bit samples that do not all end in a copy of their top byte.
                    if (tc.bits == 16)
                        Put16(raw, v[k] * 257 - (x + y) % 200);
                    else
                        raw += char(v[k]);
                }
            }
        WriteBytes(work / "source.raw", raw);
        // Raw samples have no header, so size, bands, depth and order all have to be told to
        // raw2tiff.
        if (!RunTiffTool("raw2tiff",
                         {"-w", QString::number(kWidth), "-l", QString::number(kHeight), "-b",
                          QString::number(tc.bands), "-d", tc.bits == 16 ? "short" : "byte", "-p",
                          tc.photo, "-i", "pixel", Q(work / "source.raw"), Q(plain)}))
            return false;
    }
    // Whatever is at `out` afterwards then comes from this call and not from an earlier case.
    fs::remove(out);
    if (!RunTiffTool("tiffcp", tc.options + QStringList{Q(plain), Q(out)}))
        return false;
    // Tags are set last and on the final file, because tiffcp writes a new one.
    return tc.tags.isEmpty() ||
           RunTiffTool("tiffset", QStringList{"-s"} + tc.tags + QStringList{Q(out)});
}

struct Steps
{
    const char* name;
    std::vector<BatchStep> steps;
    OutlineSettings outline;
};

const std::vector<Steps>& StepOrders()
{
    // Some tests pick an entry by its position, [0] for the plain outline and [2] for the longest
    // chain, so new orders belong at the end.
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
    // Run resets the settings itself; this covers a test that stops between setting and resetting
    // them.
    void TearDown() override { SetStreamSettings({}); }

    // The job's result and its failure, if any, with these stream settings.
    std::string Run(const fs::path& input, const Steps& order, const StreamSettings& settings,
                    std::string& failure)
    {
        SetStreamSettings(settings);
        BatchJob job;
        job.input = input;
        job.output = Path("result.png");
        // The result of the run before has the same name. Without this a job that wrote nothing
        // would seem to have given the earlier bytes.
        fs::remove(job.output);
        const auto outcome = RunJob(job, order.steps, order.outline);
        SetStreamSettings({});
        failure = outcome ? outcome->reason : std::string();
        // The file is read even after a failure, so a refused job that leaves a partial result
        // behind is noticed: callers expect an empty string then.
        return fs::exists(job.output) ? ReadBytes(job.output) : std::string();
    }

    // Every band height and step order gives the whole path's bytes; the streamed path is taken.
    void ExpectSameBytes(const fs::path& input)
    {
        for (const Steps& order : StepOrders()) {
            SCOPED_TRACE(order.name);
            std::string failure;
            // The reference for this step order. It has to succeed and be non-empty before any
            // band is compared, or two failed runs would count as equal.
            const std::string whole = Run(input, order, {INT64_MAX, 0}, failure);
            ASSERT_EQ(failure, "");
            ASSERT_FALSE(whole.empty());
            // The last height, 34, is more than the picture's 29 rows, so a single band holds it
            // all.
            for (const int band : {1, 2, 7, kHeight + 5}) {
                SCOPED_TRACE(band);
                EXPECT_TRUE(Run(input, order, {0, band}, failure) == whole);
                EXPECT_EQ(failure, "");
            }
        }
        // Equal bytes do not tell which path made them, because RunJob also handles files that
        // cannot be streamed. RunStreamed is called directly for this: it returns no value when it
        // leaves the job to the whole path.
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
        // Opening, outline and closing: the order with the most steps, so rows are still waiting
        // in several of them when the damage is met.
        const Steps& order = StepOrders()[2];
        std::string whole, streamed;
        EXPECT_EQ(Run(input, order, {INT64_MAX, 0}, whole), "");
        for (const int band : {1, 7}) {
            EXPECT_EQ(Run(input, order, {0, band}, streamed), "");
            // Checked on its own, since two empty reasons would also be equal.
            EXPECT_NE(streamed, "");
            EXPECT_EQ(streamed, whole);
            EXPECT_EQ(streamed.find('\n'), std::string::npos);
        }
        // The input must be alone in the folder, which catches temporary files too. Callers
        // therefore remove earlier files first and keep their helper files elsewhere.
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
        // The next case starts with an empty folder again.
        fs::remove(file);
    }
}

TEST_F(StreamedRows, BitmapsOfEveryDepthBothWaysUpGiveTheWholePicturesBytes)
{
    // Direction matters to a streaming reader: in a bottom-up file the picture's first row is
    // stored last, so the bands have to be fetched from the end of the file backwards.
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
    // Two thirds of the file keep the header intact, so the file opens normally and the fault
    // shows only while rows are being read.
    WriteBytes(png, bytes.substr(0, bytes.size() * 2 / 3));
    {
        SCOPED_TRACE("png");
        ExpectSameRefusal(png);
    }
    // ExpectSameRefusal accepts only its own input in the folder, so the PNG has to go before the
    // bitmaps are tried.
    fs::remove(png);

    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down bitmap" : "bottom-up bitmap");
        const fs::path bmp = Path("cut.bmp");
        bytes = Bitmap(24, topDown);
        // A row takes 112 bytes at 24 bits, so 200 bytes are the last stored row and most of the
        // one before. Top-down that is the bottom of the picture, met at the end; bottom-up it is
        // the top, met in the first band.
        WriteBytes(bmp, bytes.substr(0, bytes.size() - 200));
        ExpectSameRefusal(bmp);
        fs::remove(bmp);
    }
}

TEST_F(StreamedRows, TiffStripsOfEveryLayoutGiveTheWholePicturesBytes)
{
    // Strip heights from -r mostly differ from the band heights, so bands and strips do not line
    // up: a band of 7 rows over strips of 3 needs three strips and leaves two decoded rows for the
    // next band.
    const TiffCase cases[] = {
        {"rgb", 3, 8, "rgb", {}, {}},
        {"rgb lzw strips of 3", 3, 8, "rgb", {"-c", "lzw", "-r", "3"}, {}},
        {"rgb zip strips of 1, big-endian", 3, 8, "rgb", {"-c", "zip", "-r", "1", "-B"}, {}},
        {"rgb16 packbits", 3, 16, "rgb", {"-c", "packbits", "-r", "4"}, {}},
        {"rgb16 big-endian", 3, 16, "rgb", {"-B", "-r", "7"}, {}},
        {"grey", 1, 8, "minisblack", {"-c", "lzw", "-r", "5"}, {}},
        {"grey white is zero", 1, 8, "miniswhite", {}, {}},
        {"grey16", 1, 16, "minisblack", {"-c", "zip"}, {}},
        {"rgba unassociated", 4, 8, "rgb", {"-r", "6"}, {"338", "1", "2"}},
        {"rgba associated", 4, 8, "rgb", {"-c", "lzw"}, {"338", "1", "1"}},
        {"rgba16 unassociated", 4, 16, "rgb", {"-r", "9"}, {"338", "1", "2"}},
        {"rgb extra sample unmarked", 4, 8, "rgb", {}, {}},
        {"palette 1 bit", 1, 1, "palette", {"-c", "lzw", "-r", "4"}, {}},
        {"palette 2 bits", 1, 2, "palette", {}, {}},
        {"palette 4 bits", 1, 4, "palette", {"-c", "packbits", "-r", "2"}, {}},
        {"palette 8 bits", 1, 8, "palette", {"-c", "zip", "-r", "8"}, {}},
    };
    // A folder of its own for the intermediate files, which keeps the test's folder to the picture
    // and its results.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const TiffCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const fs::path file = Path("picture.tif");
        ASSERT_TRUE(MakeTiff(tc, work.path().toStdString(), file));
        ExpectSameBytes(file);
        fs::remove(file);
    }
}

// Tiles, separate planes, an orientation that turns the picture and layouts for libtiff's RGBA
// reader are held whole.
TEST_F(StreamedRows, TiffsThatAreNotRowsAreHeldWhole)
{
    // In each of these a picture row cannot simply be read in order. A tile holds 16 pixels of a
    // row, separate planes keep its three colours apart, and orientation 6 turns the picture by a
    // quarter, so a row of the result is a column of the file.
    const TiffCase cases[] = {
        {"tiled", 3, 8, "rgb", {"-t", "-w", "16", "-l", "16"}, {}},
        {"planes", 3, 8, "rgb", {"-p", "separate"}, {}},
        {"turned", 3, 8, "rgb", {"-c", "lzw"}, {"274", "6"}},
        {"jpeg", 3, 8, "rgb", {"-c", "jpeg:90"}, {}},
    };
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const TiffCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const fs::path file = Path("picture.tif");
        ASSERT_TRUE(MakeTiff(tc, work.path().toStdString(), file));
        SetStreamSettings({0, 7});
        BatchJob job;
        job.input = file;
        job.output = Path("streamed.png");
        // Declining has to happen before any output is created, as the check for the file below
        // confirms.
        EXPECT_FALSE(RunStreamed(job, {Operation::Outline}, {}).has_value());
        SetStreamSettings({});
        EXPECT_FALSE(fs::exists(job.output));
        std::string failure;
        const std::string whole = Run(file, StepOrders()[0], {INT64_MAX, 0}, failure);
        EXPECT_EQ(failure, "");
        // The same settings through RunJob still have to give the right file: it falls back to the
        // whole path when streaming is declined.
        EXPECT_TRUE(Run(file, StepOrders()[0], {0, 7}, failure) == whole);
        EXPECT_EQ(failure, "");
        fs::remove(file);
    }
}

TEST_F(StreamedRows, DamagedTiffStripsAreRefusedAsWhole)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const fs::path file = Path("damaged.tif");
    // A strip past the middle whose deflate stream is junk: the rows above it decode first.
    ASSERT_TRUE(MakeTiff({"zip", 3, 8, "rgb", {"-c", "zip", "-r", "4"}, {}},
                         work.path().toStdString(), file));
    std::string bytes = ReadBytes(file);
    // Overwrites 40 bytes from three fifths of the file on, leaving its length and its other bytes
    // as they were. The value changes with i, so the junk is no run of equal bytes.
    for (std::size_t i = bytes.size() * 3 / 5; i < bytes.size() * 3 / 5 + 40; ++i)
        bytes[i] = char(0x5A ^ i);
    WriteBytes(file, bytes);
    {
        SCOPED_TRACE("junk in a strip");
        ExpectSameRefusal(file);
    }
    // Cut short: the header's strips reach past the end.
    ASSERT_TRUE(MakeTiff({"cut", 3, 8, "rgb", {"-r", "3"}, {}}, work.path().toStdString(), file));
    bytes = ReadBytes(file);
    WriteBytes(file, bytes.substr(0, bytes.size() / 2));
    {
        SCOPED_TRACE("cut");
        ExpectSameRefusal(file);
    }
}

} // namespace
