// Every test file decodes as it did before our own decoders replaced Qt's readers: same size,
// depth, alpha flag, colour table and row bytes as tests/data/decoded-baseline.tsv, which
// quillet_decode_table wrote with Qt's readers. The few files listed below are the exceptions.
#include "DecodeTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

namespace fs = std::filesystem;

namespace {

const fs::path kData = QUILLET_TEST_DATA_DIR;

enum class Now
{
    Refused, // a partial picture used to pass as whole, or its pixels lay outside the file
    Defined, // the old rows held bytes no decoder wrote; size, depth and table stay
    SameAs,  // now decodes exactly like `reference`
    Turned,  // now turned upright by its EXIF orientation, as every other format is
};

struct Exception
{
    const char* file;
    Now now;
    const char* reference; // for SameAs
};

// Files whose old result cannot stand. Each says what it gets now.
const Exception kExceptions[] = {
    // RLE bitmaps that skip pixels (delta jumps, an early end-of-bitmap code, runs cut off by the
    // end of the data): the skipped pixels were whatever memory held, different from run to run.
    // They now take colour 0 of the table.
    {"corpus/bmp/bmpsuite_b_badrle.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_b_badrle4.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_b_badrle4bis.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_b_badrle4ter.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_b_badrlebis.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_b_badrleter.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_pal4rlecut.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_pal4rletrns.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_pal8rlecut.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_pal8rletrns.bmp", Now::Defined, nullptr},
    {"odd/rle4-delta-off-the-end.bmp", Now::Defined, nullptr},
    {"odd/rle4-early-end-and-delta.bmp", Now::Defined, nullptr},
    {"odd/rle8-early-end-and-delta.bmp", Now::Defined, nullptr},
    // An OS/2 bitmap with a short colour table: the old reader took the first pixel rows for the
    // rest of a 256-colour table, and the last row was left unwritten. The pixel offset now ends
    // the table, and the picture is the suite's reference one.
    {"corpus/bmp/bmpsuite_q_pal8os2sp.bmp", Now::SameAs, "corpus/bmp/bmpsuite_g_pal8.bmp"},
    // Pixel data that ends early, or lies past the end of the file: the missing rows were
    // unwritten memory (or, for the offset, pixels read from the wrong place). Refused now.
    {"corpus/bmp/bmpsuite_b_shortfile.bmp", Now::Refused, nullptr},
    {"odd/bmp-cut-half.bmp", Now::Refused, nullptr},
    {"odd/bmp-pixels-cut.bmp", Now::Refused, nullptr},
    {"odd/bmp-offset-past-end.bmp", Now::Refused, nullptr},
    {"odd/rle8-no-end.bmp", Now::Refused, nullptr},
    // JPEGs whose data ends early (libjpeg: "premature end of data segment", then "premature
    // end of JPEG file"): the old reader filled the missing part with grey. Refused now.
    {"corpus/jpeg/imagetestsuite_194531363df5.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_21ad703b38e2.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_39f43f280b31.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_3cc4a7fc6481.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_46f5d9c1b0fe.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_5482a5465776.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_56d4a1bb5324.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_59d3b529c78a.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_5baad44ca470.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_5bc61724b33e.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_5c67195f6993.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_75e4bd7544a8.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_9efd60f04cd9.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_a7326ba8f3f4.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_c3018ebe53d0.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_eecb78b937a7.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_fd44dc63fa7b.jpg", Now::Refused, nullptr},
    {"odd/jpeg-cut-half.jpg", Now::Refused, nullptr},
    // JPEGs whose scans libjpeg warns about: a scan cut short ("premature end of data segment"),
    // restart intervals missing ("found marker 0xd9 instead of RSTn"), a progression that leaves
    // coefficients without their last bits. The old reader showed what it had, the rest grey or
    // blurred. Refused now.
    {"corpus/jpeg/imagetestsuite_1cbb1bb37d62.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_255015e07b6f.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_28c74d9284d9.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_3ef055013150.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_7997b6b229f2.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_8e5e74dbf9b6.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/jpegdecoder_dc-predictor-overflow.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/jpegdecoder_partial_progressive.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/jpegdecoder_progressive-missing-ac.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/jpegdecoder_progressive-missing-dc.jpg", Now::Refused, nullptr},
    // Bad Huffman codes or restart markers out of place in the middle of a scan: the decoder put
    // zeros where the data made no sense (the picture comes out in stripes). Refused now.
    {"corpus/jpeg/imagetestsuite_b55977028a3a.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_ba60305ac83f.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/imagetestsuite_f6b4389c3cf0.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/jpegdecoder_subtract-with-overflow.jpg", Now::Refused, nullptr},
    {"corpus/jpeg/pillow_hopper_bad_exif.jpg", Now::Refused, nullptr},
    // GIF frames with LZW codes that name no table entry yet, or whose codes end before every
    // pixel: Qt's reader filled them from its own tables and stacks. Refused now.
    {"odd/gif-lzw-out-of-range.gif", Now::Refused, nullptr},
    {"odd/gif-lzw-first-code-new.gif", Now::Refused, nullptr},
    {"odd/gif-lzw-short.gif", Now::Refused, nullptr},
    // RLE8 runs that go past the end of a row spilled into the row beside it; they are now cut
    // at the row's end, which gives the picture the file was made from.
    {"corpus/bmp/pillow_hopper_rle8_row_overflow.bmp", Now::SameAs,
     "corpus/bmp/pillow_hopper_rle8.bmp"},
    // Bit-field channels wider than eight bits came out black (Qt's scale factor was 0 for
    // them); they now keep their top eight bits.
    {"corpus/bmp/bmpsuite_q_rgb16-3103.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_rgb32-111110.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_rgb32-7187.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_rgba16-1924.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_rgba32-1010102.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_rgba32-61754.bmp", Now::Defined, nullptr},
    {"corpus/bmp/bmpsuite_q_rgba32-81284.bmp", Now::Defined, nullptr},
    // 52- and 56-byte headers were refused; they now load as the same pictures with the usual
    // headers.
    {"corpus/bmp/bmpsuite_q_rgb32h52.bmp", Now::SameAs, "corpus/bmp/bmpsuite_g_rgb32.bmp"},
    {"corpus/bmp/bmpsuite_q_rgba32h56.bmp", Now::SameAs, "corpus/bmp/bmpsuite_q_rgba32-1.bmp"},
    // A PNG whose eXIf chunk asks for a quarter turn: the old reader ignored it.
    {"corpus/png/imagepng_F-exif-chunk-early.png", Now::Turned, nullptr},
};

std::map<std::string, DecodedFacts> ReadBaseline()
{
    std::map<std::string, DecodedFacts> baseline;
    std::ifstream in(kData / "decoded-baseline.tsv");
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        DecodedFacts facts;
        if (DecodedFacts::Parse(line, facts))
            baseline[facts.name] = facts;
        else
            ADD_FAILURE() << "unreadable baseline line: " << line;
    }
    return baseline;
}

const Exception* ExceptionFor(const std::string& name)
{
    for (const Exception& e : kExceptions)
        if (name == e.file)
            return &e;
    return nullptr;
}

class DecodedBaseline : public testing::TestWithParam<std::string>
{
protected:
    static void SetUpTestSuite() { s_baseline = ReadBaseline(); }
    static std::map<std::string, DecodedFacts> s_baseline;
};

std::map<std::string, DecodedFacts> DecodedBaseline::s_baseline;

TEST_P(DecodedBaseline, MatchesTheOldDecoderOrItsListedException)
{
    const std::string& name = GetParam();
    const auto found = s_baseline.find(name);
    ASSERT_NE(found, s_baseline.end())
        << name << " is not in the baseline; rerun quillet_decode_table";
    const DecodedFacts& old = found->second;
    const DecodedFacts now = DescribeLoad(kData / name, name);
    EXPECT_FALSE(now.undefinedRows) << "bytes that no decoder wrote";

    // Plain bitmaps are read from a file straight into the rows; from memory they go the usual
    // way. Both give the same.
    EXPECT_EQ(DescribeLoadFromMemory(kData / name, name).line(), now.line());

    const Exception* exception = ExceptionFor(name);
    if (!exception) {
        EXPECT_EQ(now.line(), old.line());
        return;
    }
    switch (exception->now) {
    case Now::Refused:
        EXPECT_FALSE(now.loaded) << now.line();
        break;
    case Now::Defined:
        ASSERT_TRUE(now.loaded);
        EXPECT_EQ(now.width, old.width);
        EXPECT_EQ(now.height, old.height);
        EXPECT_EQ(now.bpp, old.bpp);
        EXPECT_EQ(now.alpha, old.alpha);
        EXPECT_EQ(now.tableHash, old.tableHash);
        // And the same bytes on a second decode.
        EXPECT_EQ(DescribeLoad(kData / name, name).line(), now.line());
        break;
    case Now::Turned:
        ASSERT_TRUE(now.loaded);
        EXPECT_TRUE((now.width == old.width && now.height == old.height) ||
                    (now.width == old.height && now.height == old.width))
            << now.line();
        EXPECT_EQ(now.bpp, old.bpp);
        EXPECT_NE(now.line(), old.line());
        break;
    case Now::SameAs: {
        const DecodedFacts reference = DescribeLoad(kData / exception->reference, name);
        ASSERT_TRUE(reference.loaded);
        EXPECT_EQ(now.line(), reference.line());
        break;
    }
    }
}

std::string TestName(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, DecodedBaseline, testing::ValuesIn(PictureFilesUnder(kData)),
                         TestName);

TEST(DecodedBaselineTable, CoversEveryFileAndListsOnlyRealOnes)
{
    const auto baseline = ReadBaseline();
    const auto files = PictureFilesUnder(kData);
    EXPECT_EQ(baseline.size(), files.size())
        << "files added or removed: rerun quillet_decode_table";
    for (const Exception& e : kExceptions)
        EXPECT_TRUE(baseline.count(e.file)) << e.file;
}

} // namespace
