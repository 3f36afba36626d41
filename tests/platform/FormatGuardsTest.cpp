/*
 * Holds the guards on PNG chunks, JPEG scans and pixel areas, and the reading of declared sizes
 * from PNG and BMP headers, to byte strings built in place. The guards for chunks and scans answer
 * with an optional text: a value is the reason for refusing, and an empty one means no objection,
 * not that the picture will decode. The helpers at the top of each group either build such bytes
 * or drive a guard over them as a reader would. The last group sets an environment variable and
 * checks the pixel limit that follows from it.
 */
#include "FormatGuards.h"
#include "FormatHeads.h"
#include "PlatformTestSupport.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

using namespace FormatGuards;

// The chunk list walked as the PNG reader walks it, each header through CheckPngChunk.
std::optional<std::string> CheckPngBytes(const Bytes& b)
{
    const Bytes signature = PngSignature();
    // Bytes without the signature get no refusal, because this walk judges PNG data only; the
    // NotAPng case relies on it.
    if (b.size() < signature.size() || !std::equal(signature.begin(), signature.end(), b.begin()))
        return std::nullopt;
    std::size_t pos = signature.size();
    // pos never passes the end of the data, so the unsigned subtraction cannot wrap. Fewer than 8
    // bytes left cannot hold a length and a type, and the walk then ends without a refusal.
    for (bool first = true; b.size() - pos >= 8; first = false) {
        const std::uint8_t* header = b.data() + pos;
        // The third argument counts the bytes after this header, the fourth the whole file. The
        // guard has to see the header before the walk trusts its length.
        if (auto refusal = CheckPngChunk(header, first, b.size() - pos - 8, b.size()))
            return refusal;
        // The length is big-endian. The first byte is widened before its shift, so 0x80 gives
        // 0x80000000 and not a negative int.
        const std::uint64_t length =
            std::uint64_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        // The 4 is the CRC behind the data. A chunk that does not fit ends the walk here, before
        // pos could leave the buffer; whether that is also a refusal was settled by CheckPngChunk
        // above.
        if (length + 4 > b.size() - pos - 8 || std::equal(header + 4, header + 8, "IEND"))
            break;
        pos += std::size_t(8 + length + 4);
    }
    return std::nullopt;
}

Bytes SoundPng()
{
    Bytes png = PngSignature();
    AppendChunk(png, "IHDR", IhdrData(1, 1));
    AppendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0, 0, 0, 4, 0, 1});
    AppendChunk(png, "IEND", {});
    return png;
}

struct PngCase
{
    const char* name;
    Bytes bytes;
    bool refused;
};

class PngGuard : public testing::TestWithParam<PngCase>
{
};

TEST_P(PngGuard, Decides)
{
    const auto& c = GetParam();
    EXPECT_EQ(CheckPngBytes(c.bytes).has_value(), c.refused);
}

// The build function receives a buffer that already starts with the signature, and may append to
// it or replace it whole.
PngCase Make(const char* name, bool refused, const std::function<void(Bytes&)>& build)
{
    Bytes png = PngSignature();
    build(png);
    return {name, png, refused};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngGuard,
    testing::Values(PngCase{"Sound", SoundPng(), false},
                    PngCase{"NotAPng", Bytes{'B', 'M', 0, 0}, false},
                    PngCase{"SignatureOnly", PngSignature(), false},
                    Make("DataAfterEnd", false,
                         [](Bytes& p) {
                             p = SoundPng();
                             // Ten bytes are enough to be taken for another chunk header, with a
                             // length of 0x01020304, if the walk did not stop at IEND.
                             p.insert(p.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
                         }),
                    Make("NoEndChunk", false,
                         [](Bytes& p) { AppendChunk(p, "IHDR", IhdrData(1, 1)); }),
                    Make("TextClaimsTwoGigabytes", true,
                         [](Bytes& p) {
                             AppendChunk(p, "IHDR", IhdrData(1, 1));
                             AppendChunkHeader(p, "tEXt", 0x7FFFFFFF);
                             p.insert(p.end(), 40, 'x');
                         }),
                    Make("LengthBeyondFormatLimit", true,
                         [](Bytes& p) {
                             AppendChunk(p, "IHDR", IhdrData(1, 1));
                             // PNG lengths may go up to 0x7FFFFFFF; this is the first value above.
                             AppendChunkHeader(p, "IDAT", 0x80000000u);
                         }),
                    Make("ImageDataClaimsTwoGigabytes", true,
                         [](Bytes& p) {
                             AppendChunk(p, "IHDR", IhdrData(1, 1));
                             // Still within the format's limit, so the refusal has to come from
                             // comparing the claim with the 100 bytes that follow.
                             AppendChunkHeader(p, "IDAT", 0x7FFFFFF0);
                             p.insert(p.end(), 100, 0);
                         }),
                    Make("ImageDataCutShort", false,
                         [](Bytes& p) {
                             AppendChunk(p, "IHDR", IhdrData(1, 1));
                             // Image data that is merely cut short, 20 bytes of 40, is let
                             // through. The zTXt chunk of the next case, with 20 of 60, is
                             // refused, so the type matters and not just the gap.
                             AppendChunkHeader(p, "IDAT", 40);
                             p.insert(p.end(), 20, 0);
                         }),
                    Make("AncillaryChunkCutShort", true,
                         [](Bytes& p) {
                             AppendChunk(p, "IHDR", IhdrData(1, 1));
                             AppendChunkHeader(p, "zTXt", 60);
                             p.insert(p.end(), 20, 0);
                         }),
                    Make("BadChunkType", true,
                         [](Bytes& p) {
                             AppendChunk(p, "IHDR", IhdrData(1, 1));
                             // Chunk types are made of ASCII letters, which 0x01 is not.
                             AppendChunk(p, "ID\x01T", {1, 2});
                         }),
                    Make("HeaderChunkMissing", true,
                         [](Bytes& p) {
                             // This chunk is sound in itself; it is refused for standing first,
                             // where IHDR belongs.
                             AppendChunk(p, "IDAT", {1, 2, 3});
                             AppendChunk(p, "IEND", {});
                         })),
    [](const testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// The scans counted with the bytes given at once, and again one byte at a time: the count may
// not depend on how the bytes arrive.
int CountJpegScans(const std::uint8_t* data, std::size_t size)
{
    // Separate counters, because each keeps its place in the stream between calls to Feed.
    JpegScanCounter whole, bytewise;
    whole.Feed(data, size);
    for (std::size_t i = 0; i < size; ++i)
        bytewise.Feed(data + i, 1);
    EXPECT_EQ(whole.scans(), bytewise.scans());
    return whole.scans();
}

std::optional<std::string> CheckJpeg(const std::uint8_t* data, std::size_t size)
{
    return JpegScanRefusal(CountJpegScans(data, size));
}

// SOI, a frame header, `scans` scans of a few entropy bytes (with stuffing and a restart
// marker), EOI.
Bytes JpegWithScans(int scans)
{
    Bytes j = {0xFF, 0xD8};
    // The segment length, 11, counts its own two bytes but not the marker; the 8 of the scan
    // header below works the same way.
    j.insert(j.end(), {0xFF, 0xC2, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0});
    for (int i = 0; i < scans; ++i) {
        j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0});
        // FF 00 is a stuffed data byte and FF D0 a restart marker, so neither ends the scan. The
        // two FF at the end are fill bytes before the next marker, which a counter must pass over
        // without losing that marker.
        j.insert(j.end(), {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF});
    }
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

TEST(JpegGuard, CountsScansAcrossEntropyData)
{
    for (int scans : {0, 1, 10, 100}) {
        const Bytes j = JpegWithScans(scans);
        EXPECT_EQ(CountJpegScans(j.data(), j.size()), scans);
        EXPECT_FALSE(CheckJpeg(j.data(), j.size()).has_value()) << scans;
    }
}

TEST(JpegGuard, RefusesTooManyScans)
{
    const Bytes j = JpegWithScans(kMaxJpegScans + 1);
    const auto refusal = CheckJpeg(j.data(), j.size());
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("scans"), std::string::npos);
}

TEST(JpegGuard, StopsAtTheEndMarkerAndSurvivesTruncation)
{
    Bytes j = JpegWithScans(2);
    const Bytes more = JpegWithScans(200);
    j.insert(j.end(), more.begin(), more.end()); // after the end: not this picture
    // Running on past the first end marker would give 202.
    EXPECT_EQ(CountJpegScans(j.data(), j.size()), 2);

    const Bytes full = JpegWithScans(3);
    // Every shorter length is tried, the empty one included. A cut may lose scans but must not
    // invent any.
    for (std::size_t cut = 0; cut < full.size(); ++cut)
        EXPECT_LE(CountJpegScans(full.data(), cut), 3);
    // Without the start marker in front, the scan marker at the end counts for nothing.
    const Bytes notJpeg = {0xFF, 0xD9, 0xFF, 0xDA};
    EXPECT_EQ(CountJpegScans(notJpeg.data(), notJpeg.size()), 0);
}

TEST(JpegGuard, SkipsSegmentsByTheirLength)
{
    // An APP1 segment holding bytes that look like scan markers.
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE1, 0, 8, 0xFF, 0xDA, 0xFF, 0xDA, 0xFF, 0xDA};
    // The length 8 above covers itself and the three false markers, so this is the only real scan.
    j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0, 0x11, 0xFF, 0xD9});
    EXPECT_EQ(CountJpegScans(j.data(), j.size()), 1);
}

TEST(PixelBudget, ComparesTheAreaWhateverTheSign)
{
    EXPECT_FALSE(ExceedsPixelBudget(100, 100, 10000));
    EXPECT_TRUE(ExceedsPixelBudget(100, 101, 10000));
    // The signed product would be -12700 and slip under the limit; by magnitude it is 12700.
    EXPECT_TRUE(ExceedsPixelBudget(127, -100, 10000)); // top-down bitmaps report a negative height
    EXPECT_TRUE(ExceedsPixelBudget(100000, 100000, 150'000'000));
    EXPECT_FALSE(ExceedsPixelBudget(-1, -1, 100)) << "an unknown size is left to the decoder";
    // The area is about 4.6e18, between INT64_MAX / 4 (2.3e18) and INT64_MAX (9.2e18), so this
    // line and the next catch an overflow in either direction.
    EXPECT_TRUE(ExceedsPixelBudget(INT32_MAX, INT32_MIN, INT64_MAX / 4));
    EXPECT_FALSE(ExceedsPixelBudget(INT32_MAX, INT32_MIN, INT64_MAX));
    // Two unsigned 32-bit PNG fields: the area does not fit 64 bits.
    EXPECT_TRUE(ExceedsPixelBudget(UINT32_MAX, UINT32_MAX, INT64_MAX));
}

struct HeaderCase
{
    const char* name;
    Bytes bytes;
    // Width, then height; empty when no size may be reported. 64 bits hold both PNG's unsigned
    // fields and a bitmap's negative height.
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
};

Bytes BmpHeader(std::uint32_t headerSize, std::uint32_t width, std::uint32_t height)
{
    Bytes b{'B', 'M'};
    // 14 bytes of file header come first. At least 12 more are kept so that the size fields
    // written below stay inside the buffer.
    b.resize(14 + std::max<std::uint32_t>(headerSize, 12), 0);
    const auto put = [&b](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put(14, headerSize, 4);
    // The 12-byte header has 16-bit sizes side by side at 18 and 20; in the longer ones they are
    // 32 bits wide, at 18 and 22.
    if (headerSize == 12) {
        put(18, width, 2);
        put(20, height, 2);
    } else {
        put(18, width, 4);
        put(22, height, 4);
    }
    return b;
}

class DeclaredSizeRead : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(DeclaredSizeRead, ComesFromTheHeaderAlone)
{
    const auto& c = GetParam();
    auto size = FormatHeads::PngSize(c.bytes.data(), c.bytes.size());
    if (!size)
        size = FormatHeads::BmpSize(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (size) {
        EXPECT_EQ(size->width, c.size->first);
        EXPECT_EQ(size->height, c.size->second);
    }
}

// PngCutShort keeps 23 bytes: signature 8, chunk header 8, width 4 and only 3 of the height's 4.
// BmpCutShort keeps 53, one less than its two headers need.
Bytes CutTo(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

Bytes PngHead(std::uint32_t width, std::uint32_t height)
{
    Bytes png = PngSignature();
    AppendChunk(png, "IHDR", IhdrData(width, height));
    return png;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DeclaredSizeRead,
    testing::Values(
        HeaderCase{"Png", PngHead(640, 480), {{640, 480}}},
        HeaderCase{"PngLargest", PngHead(UINT32_MAX, UINT32_MAX), {{UINT32_MAX, UINT32_MAX}}},
        HeaderCase{"PngCutShort", CutTo(PngHead(640, 480), 23), std::nullopt},
        HeaderCase{"PngWithoutHeaderChunk",
                   [] {
                       Bytes png = PngSignature();
                       // 13 bytes is also the length of IHDR's data, so only the type tells this
                       // chunk from a header.
                       AppendChunk(png, "tEXt", Bytes(13, 'a'));
                       return png;
                   }(),
                   std::nullopt},
        HeaderCase{"Bmp", BmpHeader(40, 30000, 20000), {{30000, 20000}}},
        HeaderCase{"BmpTopDown", BmpHeader(124, 7, std::uint32_t(-9)), {{7, -9}}},
        HeaderCase{"BmpOs2", BmpHeader(12, 65535, 2), {{65535, 2}}},
        HeaderCase{"BmpUnknownHeader", BmpHeader(20, 5, 5), std::nullopt},
        HeaderCase{"BmpCutShort", CutTo(BmpHeader(40, 5, 5), 14 + 40 - 1), std::nullopt},
        HeaderCase{"Neither", Bytes(64, 0x42), std::nullopt},
        HeaderCase{"Empty", Bytes(), std::nullopt}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Stands for the default, which follows the machine's memory.
constexpr std::int64_t kDefault = -1;

struct BudgetSetting
{
    const char* value; // null: unset
    std::int64_t pixels;
};

using PixelBudgetSetting = testing::TestWithParam<BudgetSetting>;

TEST_P(PixelBudgetSetting, ComesFromTheEnvironment)
{
    const auto c = GetParam();
    // Set before the limit is asked for. With the cases run in one process, a limit remembered
    // from the first call would fail the later ones.
    const ScopedEnv budget("QUILLET_MAX_MEGAPIXELS", c.value);
    EXPECT_EQ(MaxDecodePixels(), c.pixels == kDefault ? DefaultMaxPixels() : c.pixels);
}

// A megapixel is 1,000,000 pixels and fractions count, so "0.5" gives 500,000. Zero, negative,
// malformed, NaN and oversized values fall back to the default instead of lifting or closing the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Values, PixelBudgetSetting,
    testing::Values(BudgetSetting{nullptr, kDefault}, BudgetSetting{"", kDefault},
                    BudgetSetting{"200", 200'000'000}, BudgetSetting{"0.5", 500'000},
                    BudgetSetting{"0", kDefault}, BudgetSetting{"-3", kDefault},
                    BudgetSetting{"12abc", kDefault}, BudgetSetting{"nan", kDefault},
                    BudgetSetting{"1e300", kDefault}));

} // namespace
