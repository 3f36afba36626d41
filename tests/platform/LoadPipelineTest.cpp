// The loading pipeline's refusals before any decoder runs: a header whose picture is over the
// budget, or more than the file could hold, is refused from its first bytes, in every format.
#include "Image.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Builds files whose headers claim huge pictures and requires Image to refuse them with an exact
// reason. The byte helpers feed one builder per format, kHeaderCases pairs the built bytes with
// the expected text, and HeaderRefusal loads them first from a scratch file and then from memory.
// A last test covers paths that cannot be opened as a file.
void Put32(Bytes& b, std::uint32_t v, bool big)
{
    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones the reverse, so 54 little-endian
    // becomes 36 00 00 00 in hex.
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (big ? 24 - 8 * i : 8 * i)));
}

// Bits above the low 16 are dropped by the casts.
void Put16(Bytes& b, std::uint32_t v, bool big)
{
    b.push_back(std::uint8_t(big ? v >> 8 : v));
    b.push_back(std::uint8_t(big ? v : v >> 8));
}

void Append(Bytes& b, const char* text)
{
    // The length leaves out the terminating zero, which would shift every field after a
    // four-letter tag.
    b.insert(b.end(), text, text + std::char_traits<char>::length(text));
}

Bytes Box(const char* type, const Bytes& body)
{
    Bytes b;
    // A box's size counts its own 8-byte header: the 12-byte ispe body gives 20.
    Put32(b, std::uint32_t(8 + body.size()), true);
    Append(b, type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An ISO media file with the given brand whose only item is `w` x `h`.
Bytes IsoFile(const char* brand, std::uint32_t w, std::uint32_t h)
{
    Bytes ftyp;
    Append(ftyp, brand);
    Put32(ftyp, 0, true);
    Append(ftyp, "mif1");
    Append(ftyp, brand);
    Bytes ispe{0, 0, 0, 0};
    Put32(ispe, w, true);
    Put32(ispe, h, true);
    const Bytes pitm{0, 0, 0, 0, 0, 1};
    // One entry ties item 1, the primary item named by pitm, to property 1, the ispe box; without
    // that link the size would belong to no item.
    const Bytes ipma{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0x81};
    const Bytes iprp = Box("iprp", Cat({Box("ipco", Box("ispe", ispe)), Box("ipma", ipma)}));
    // The meta box carries four bytes of version and flags before its children. No pixel data
    // follows, so the claimed size is all there is to judge.
    return Cat({Box("ftyp", ftyp), Box("meta", Cat({Bytes{0, 0, 0, 0}, Box("pitm", pitm), iprp}))});
}

Bytes BmpHeader(std::int32_t w, std::int32_t h)
{
    Bytes b{'B', 'M'};
    Put32(b, 0, false);
    Put32(b, 0, false);
    // Pixels start after the 14-byte file header and the 40-byte info header.
    Put32(b, 54, false);
    Put32(b, 40, false);
    Put32(b, std::uint32_t(w), false);
    // The cast keeps the two's complement bits, so a negative height, which marks a top-down BMP,
    // survives as written.
    Put32(b, std::uint32_t(h), false);
    Put16(b, 1, false);
    Put16(b, 24, false);
    b.resize(54, 0);
    return b;
}

Bytes GifScreen(std::uint32_t w, std::uint32_t h)
{
    Bytes b;
    Append(b, "GIF89a");
    Put16(b, w, false);
    Put16(b, h, false);
    // The frame is only 1 x 1, so a refusal has to come from the screen size above.
    b.insert(b.end(), {0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return b;
}

Bytes TiffHeader(std::uint32_t w, std::uint32_t h)
{
    Bytes b{'I', 'I', 42, 0};
    // The directory follows the 8-byte header directly.
    Put32(b, 8, false);
    Put16(b, 2, false);
    for (const auto& [tag, value] : {std::pair{256u, w}, std::pair{257u, h}}) {
        Put16(b, tag, false);
        Put16(b, 4, false); // LONG
        Put32(b, 1, false);
        Put32(b, value, false);
    }
    Put32(b, 0, false);
    return b;
}

// A directory after 100 KB of pixels, as libtiff writes it, beyond the head the pipeline reads
// first; a BigTIFF's with 8-byte counts and offsets.
Bytes TiffDirectoryAtTheEnd(std::uint32_t w, std::uint32_t h, bool bigTiff)
{
    constexpr std::uint32_t kDirectory = 100000;
    Bytes b{'M', 'M', 0, std::uint8_t(bigTiff ? 43 : 42)};
    if (bigTiff) {
        // A BigTIFF header states its offset size, 8, then a zero field; the next zero is the high
        // half of the 8-byte directory offset.
        Put16(b, 8, true);
        Put16(b, 0, true);
        Put32(b, 0, true);
    }
    Put32(b, kDirectory, true);
    // Pads to exactly the offset just written, so the entry count lands where the header points.
    b.resize(kDirectory, 0);
    if (bigTiff) {
        Put32(b, 0, true);
        Put32(b, 3, true);
    } else {
        Put16(b, 3, true);
    }
    // Tags must ascend within a directory, hence 254 before the two sizes.
    for (const auto& [tag, value] : {std::pair{254u, 0u}, std::pair{256u, w}, std::pair{257u, h}}) {
        Put16(b, tag, true);
        Put16(b, 4, true); // LONG
        if (bigTiff)
            Put32(b, 0, true);
        Put32(b, 1, true);
        Put32(b, value, true);
        // The value field is 8 bytes and a LONG sits at its start, so the padding comes after the
        // value, whereas in the count above the zero high half comes first.
        if (bigTiff)
            Put32(b, 0, true);
    }
    Put32(b, 0, true);
    if (bigTiff)
        Put32(b, 0, true);
    return b;
}

Bytes WebpCanvas(std::uint32_t w, std::uint32_t h)
{
    Bytes vp8x{0x10, 0, 0, 0}; // alpha
    // The canvas is stored as size minus one in 24 bits, low byte first: 12000 becomes 11999, DF
    // 2E 00 in hex.
    for (const std::uint32_t v : {w - 1, h - 1})
        for (int i = 0; i < 3; ++i)
            vp8x.push_back(std::uint8_t(v >> (8 * i)));
    Bytes b;
    Append(b, "RIFF");
    // The RIFF size counts what follows it: 4 for WEBP, 8 for the chunk header and 10 for the
    // body, 22 in all.
    Put32(b, std::uint32_t(4 + 8 + vp8x.size()), false);
    Append(b, "WEBPVP8X");
    Put32(b, std::uint32_t(vp8x.size()), false);
    b.insert(b.end(), vp8x.begin(), vp8x.end());
    return b;
}

struct HeaderCase
{
    const char* name;
    // A function rather than the bytes, so that each file is built or read only when its test
    // runs.
    Bytes (*make)();
    const char* reason;
    std::uint64_t sparseSize = 0; // the file made that long (sparse) when not zero
};

// 12000 x 12000 (144 million pixels) is within the budget and fails as damaged, while 16000 x
// 16000 (256 million) is over it. The first BMP is stretched to its full 54 + 16000 * 48000 bytes,
// so only the budget can refuse it.
const HeaderCase kHeaderCases[] = {
    {"BmpOverBudgetUnread", [] { return BmpHeader(16000, 16000); },
     "picture too large (16000 x 16000)", 54 + std::uint64_t(16000) * 48000},
    {"BmpTopDownOverBudget", [] { return BmpHeader(16000, -16000); },
     "picture too large (16000 x 16000)"},
    {"GifScreenOverBudget", [] { return GifScreen(65535, 65535); },
     "picture too large (65535 x 65535)"},
    {"HeifOverBudget", [] { return IsoFile("heic", 100000, 100000); },
     "picture too large (100000 x 100000)"},
    {"AvifOverBudget", [] { return IsoFile("avif", 20000, 20000); },
     "picture too large (20000 x 20000)"},
    {"HeifMoreThanTheFileHolds", [] { return IsoFile("heic", 12000, 12000); }, "damaged HEIF file"},
    {"AvifMoreThanTheFileHolds", [] { return IsoFile("avif", 12000, 12000); }, "damaged AVIF file"},
    // 403 bytes, within what a flat picture of that size takes, but the frame coded is 24 x 16:
    // libavif would scale it up (2 s, 650 MB).
    {"AvifMoreThanItsFrameCodes",
     [] { return ReadBytes(QUILLET_TEST_DATA_DIR "/cases/avif-claims-more-than-coded.avif"); },
     "damaged AVIF file"},
    {"TiffOverBudget", [] { return TiffHeader(20000, 20000); },
     "picture too large (20000 x 20000)"},
    {"TiffDirectoryAtTheEndOverBudget", [] { return TiffDirectoryAtTheEnd(20000, 20000, false); },
     "picture too large (20000 x 20000)"},
    {"BigTiffDirectoryAtTheEndOverBudget", [] { return TiffDirectoryAtTheEnd(30000, 10000, true); },
     "picture too large (30000 x 10000)"},
    {"WebpMoreThanTheFileHolds", [] { return WebpCanvas(12000, 12000); }, "damaged WebP file"},
    {"WebpOverBudget", [] { return WebpCanvas(16000, 16000); },
     "picture too large (16000 x 16000)"},
};

class HeaderRefusal : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(HeaderRefusal, IsToldFromTheHeader)
{
    const HeaderCase& c = GetParam();
    ScratchDir dir;
    // The name has no extension, so the format has to be told from the content.
    const fs::path file = dir / "picture";
    const Bytes bytes = c.make();
    WriteBytes(file, bytes);
    // The added length reads as zeros and needs no 768 MB of real data.
    if (c.sparseSize != 0)
        fs::resize_file(file, c.sparseSize);
    Image image;
    std::string reason;
    EXPECT_EQ(image.Load(file, &reason), Image::kFail);
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(image.IsNull());
    // The same bytes in memory meet the same rule.
    EXPECT_EQ(image.LoadFromMemory(bytes.data(), bytes.size(), &reason), Image::kFail);
    // The sparse length does not apply in memory: the first BMP is just 54 bytes here, yet must
    // still be called too large rather than damaged.
    EXPECT_EQ(reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderRefusal, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(LoadErrors, NameTheSystemsReason)
{
    ScratchDir dir;
    // A link to itself makes opening fail with ELOOP, whose system text appears in the reason.
    fs::create_symlink(dir / "loop", dir / "loop");
    Image image;
    std::string reason;
    EXPECT_EQ(image.Load(dir / "loop", &reason), Image::kFail);
    EXPECT_EQ(reason, "cannot open file (Too many levels of symbolic links)");
    EXPECT_EQ(image.Load(dir / "missing.png", &reason), Image::kFail);
    EXPECT_EQ(reason, "file not found");
    // A directory exists but holds no picture bytes, so it gets its own reason, distinct from a
    // missing file.
    EXPECT_EQ(image.Load(dir.path(), &reason), Image::kFail);
    EXPECT_EQ(reason, "not a file");
}

} // namespace
