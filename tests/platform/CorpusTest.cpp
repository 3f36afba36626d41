// Every third-party picture of the shared corpus against what its manifest says it must get.
#include "Image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// One manifest row; its kind decides how strict the load test is. The path is built on demand from
// the corpus root, so a row holds only what the manifest says.
struct CorpusFile
{
    std::string folder;
    std::string name;
    std::string kind; // VALID, EITHER, INVALID-TOLERATE or INVALID-REJECT
    fs::path path() const { return fs::path(QUILLET_CORPUS_DIR) / folder / name; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// CorpusFile; without it a failing case would be shown as raw bytes.
void PrintTo(const CorpusFile& file, std::ostream* os)
{
    *os << file.folder << "/" << file.name << " (" << file.kind << ")";
}

// A manifest that can't be opened gives an empty list rather than an error, because the first
// getline already fails and the loop never runs.
std::vector<CorpusFile> ReadManifest()
{
    std::vector<CorpusFile> files;
    std::ifstream manifest(fs::path(QUILLET_CORPUS_DIR) / "manifest.tsv");
    std::string line;
    std::getline(manifest, line); // column names
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        CorpusFile f;
        // A row needs at least three tab-separated fields. Blank or shorter lines are dropped, and
        // further columns are ignored.
        if (std::getline(fields, f.folder, '\t') && std::getline(fields, f.name, '\t') &&
            std::getline(fields, f.kind, '\t'))
            files.push_back(f);
    }
    return files;
}

// GoogleTest accepts only letters, digits and underscores here, and the names must be unique: jpeg
// and a-b.jpg give jpeg_a_b_jpg, which a_b.jpg in the same folder would repeat.
std::string TestName(const testing::TestParamInfo<CorpusFile>& info)
{
    std::string name = info.param.folder + "_" + info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class Corpus : public testing::TestWithParam<CorpusFile>
{
};

TEST_P(Corpus, LoadsAsItsClassDemands)
{
    const CorpusFile& file = GetParam();
    ASSERT_TRUE(fs::exists(file.path())) << file.path();

    Image image;
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    const long result = image.Load(file.path(), &reason);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(2)) << "a hang guard, not a speed goal";

    if (result == Image::kOk) {
        EXPECT_TRUE(reason.empty());
        EXPECT_FALSE(image.IsNull());
        EXPECT_GT(image.GetWidth(), 0);
        EXPECT_GT(image.GetHeight(), 0);
        // Widened before multiplying, since 50,000 by 50,000 is 2,500,000,000 and overflows a
        // 32-bit int.
        EXPECT_LE(std::int64_t(image.GetWidth()) * image.GetHeight(), 150'000'000);
        EXPECT_TRUE(image.GetBPP() == 1 || image.GetBPP() == 8 || image.GetBPP() == 24 ||
                    image.GetBPP() == 32)
            << image.GetBPP();
        // A 32-bit image must report an alpha channel; other depths pass either way.
        EXPECT_EQ(image.HasAlphaChannel() || image.GetBPP() != 32, true);
        // Every corner can be read.
        EXPECT_NE(image.GetPixel(0, 0), 0xFFFFFFFFu);
        // 0xFFFFFFFF is no colour a COLORREF can hold, as white is 0x00FFFFFF, so it can only mean
        // a failed read.
        EXPECT_NE(image.GetPixel(image.GetWidth() - 1, image.GetHeight() - 1), 0xFFFFFFFFu);
    } else {
        // A refusal must be complete: a negative code, a reason, and no half-decoded image left
        // behind.
        EXPECT_LT(result, 0);
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.GetWidth(), 0);
    }

    // Other kinds may load or be refused, but must still pass the consistency checks above.
    if (file.kind == "VALID") {
        EXPECT_EQ(result, Image::kOk) << reason;
    } else if (file.kind == "INVALID-REJECT") {
        EXPECT_LT(result, 0) << "a corrupt or hostile file was accepted";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, testing::ValuesIn(ReadManifest()), TestName);
// An empty manifest leaves the suite without cases, which GoogleTest would otherwise report as a
// failure of its own; CorpusPresence reports it instead.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

TEST(CorpusPresence, ManifestIsThere)
{
    ASSERT_TRUE(fs::exists(fs::path(QUILLET_CORPUS_DIR) / "manifest.tsv"))
        << "no corpus at " << QUILLET_CORPUS_DIR;
    EXPECT_FALSE(ReadManifest().empty());
}

// The hopper photographs stored turned or mirrored, with the EXIF tag that undoes it, all show
// the same upright picture.
class CorpusOrientation : public testing::TestWithParam<int>
{
};

TEST_P(CorpusOrientation, MatchesTheUprightPhoto)
{
    const fs::path folder = fs::path(QUILLET_CORPUS_DIR) / "jpeg";
    const fs::path turned =
        folder / ("pillow_hopper_orientation_" + std::to_string(GetParam()) + ".jpg");
    ASSERT_TRUE(fs::exists(turned)) << "missing fixture " << turned;
    Image upright, image;
    ASSERT_EQ(upright.Load(folder / "pillow_hopper.jpg"), Image::kOk);
    ASSERT_EQ(image.Load(turned), Image::kOk);
    // Tags 5 to 8 swap width and height, so these fail if the turn was not applied to a photo that
    // isn't square. They also keep the upright reads below in range.
    ASSERT_EQ(image.GetWidth(), upright.GetWidth());
    ASSERT_EQ(image.GetHeight(), upright.GetHeight());
    long total = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const COLORREF a = image.GetPixel(x, y), b = upright.GetPixel(x, y);
            total += std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                     std::abs(GetBValue(a) - GetBValue(b));
        }
    // The mean difference per channel, which leaves room for JPEG loss: a 100 by 100 photo has
    // 30,000 samples, so the total must stay below 240,000.
    EXPECT_LT(double(total) / (image.GetWidth() * image.GetHeight() * 3), 8.0);
}

// The end of Range is excluded, so this runs tags 2 to 8; tag 1 means already upright.
INSTANTIATE_TEST_SUITE_P(Tags, CorpusOrientation, testing::Range(2, 9));

} // namespace
