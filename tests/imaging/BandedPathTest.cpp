// The banded path against the channel-buffer definition, byte for byte, with each kernel set,
// with one and several threads and with bands down to a single row.
#include "BandedPath.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Puts settings in force for its lifetime and then restores the previous ones. The settings are
// shared by the whole process, so tests that left theirs behind would change later ones. Scopes
// nest, the inner one giving back the outer one's settings.
class SettingsScope
{
public:
    explicit SettingsScope(const BandedPathSettings& settings) : m_saved(GetBandedPathSettings())
    {
        SetBandedPathSettings(settings);
    }
    ~SettingsScope() { SetBandedPathSettings(m_saved); }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;

private:
    BandedPathSettings m_saved;
};

// A bandRows of 0 leaves the band height to be planned from the picture and the thread count.
struct Config
{
    KernelChoice kernels;
    int threads;
    int bandRows;
};

// Test names in GoogleTest may hold only letters, digits and underscores and must differ, so the
// values are run together: {Avx2, 3, 1} becomes "Avx23Threads1Rows".
std::string ConfigName(const Config& config)
{
    return std::string(config.kernels == KernelChoice::Avx2 ? "Avx2" : "Portable") +
           std::to_string(config.threads) + "Threads" +
           (config.bandRows ? std::to_string(config.bandRows) + "Rows" : "AutoRows");
}

class BandedPathTest : public testing::TestWithParam<Config>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, and as no scope has been made yet
        // the settings stay untouched.
        if (GetParam().kernels == KernelChoice::Avx2 && !HaveAvx2Kernels())
            GTEST_SKIP() << "no AVX2 on this processor or in this build";
        m_scope = std::make_unique<SettingsScope>(
            BandedPathSettings{GetParam().threads, GetParam().bandRows, GetParam().kernels});
    }

private:
    // Goes with the fixture, which is made afresh for each test, so the settings are restored even
    // when an ASSERT leaves the body early.
    std::unique_ptr<SettingsScope> m_scope;
};

// Guards the comparisons below: if a different kernel set were silently used, they could pass
// without touching the one named in the configuration.
TEST_P(BandedPathTest, UsesTheChosenKernels)
{
    EXPECT_STREQ(ActiveKernelName(),
                 GetParam().kernels == KernelChoice::Avx2 ? "avx2" : "portable");
}

TEST_P(BandedPathTest, EverySizeUpToNineByNine)
{
    std::mt19937 rng(1);
    for (int bitsPerPixel : {24, 32, 8})
        for (int height = 1; height <= 9; ++height)
            for (int width = 1; width <= 9; ++width) {
                // Row order and padding vary with the size: 2x2 is bottom-up with 2 bytes of
                // padding, 3x2 is top-down with none.
                TestPicture picture(width, height, bitsPerPixel, (width + height) % 2 == 0,
                                    width % 3);
                // Sizes with a side divisible by 3 get black-and-white content, the rest photo
                // content.
                Paint(picture, (width * height) % 3 ? Content::Photo : Content::BlackWhite, rng);
                for (const OperationRun& run : kRuns)
                    ASSERT_TRUE(SameAsReference(picture, run));
            }
}

// Widths lie just below, on and just above 16, 32 and 64, so that rows end on either side of a
// vector's edge. Heights do the same around 16 rows; 33 is two bands of 16 and one row over.
TEST_P(BandedPathTest, WidthsAroundVectorSizesAndHeightsAroundBands)
{
    std::mt19937 rng(2);
    for (int bitsPerPixel : {24, 32})
        for (int width : {15, 16, 17, 31, 32, 33, 63, 64, 65})
            for (int height : {3, 4, 5, 6, 15, 16, 17, 33}) {
                TestPicture picture(width, height, bitsPerPixel, true, 1);
                Paint(picture, width % 2 ? Content::Photo : Content::BlackWhite, rng);
                for (const OperationRun& run : kRuns)
                    ASSERT_TRUE(SameAsReference(picture, run));
            }
}

// Covers the whole threshold range, both ends included, on a top-down picture whose odd width and
// padding keep rows from lining up.
TEST_P(BandedPathTest, EveryThresholdWithAndWithoutSmoothing)
{
    std::mt19937 rng(3);
    for (int bitsPerPixel : {24, 32, 8}) {
        TestPicture picture(19, 13, bitsPerPixel, false, 2);
        Paint(picture, Content::Photo, rng);
        for (int threshold = 0; threshold <= 100; ++threshold)
            for (bool gauss : {false, true})
                ASSERT_TRUE(SameAsReference(picture, {Operation::Outline, {threshold, gauss}}));
    }
}

TEST_P(BandedPathTest, OtherDepthsAndNoise)
{
    std::mt19937 rng(4);
    for (int bitsPerPixel : {16, 4, 1, 8, 24, 32})
        for (auto [width, height] :
             {std::pair(1, 1), std::pair(2, 2), std::pair(3, 1), std::pair(1, 3), std::pair(3, 3),
              std::pair(9, 4), std::pair(17, 11), std::pair(33, 7)})
            for (Content content : {Content::Photo, Content::Noise, Content::BlackWhite}) {
                // Below 8 bits a row can end inside a byte: 9 pixels at 1 bit take 2 bytes with 7
                // bits spare, followed by 3 bytes of padding. The comparison is by bytes, so those
                // spare bits have to agree too.
                TestPicture picture(width, height, bitsPerPixel, width % 2 == 1, 3);
                Paint(picture, content, rng);
                for (const OperationRun& run : kRuns)
                    ASSERT_TRUE(SameAsReference(picture, run));
            }
}

// Indices past a short table read as black; equal entries leave the first one to be written.
TEST_P(BandedPathTest, ShortTableWithRepeatedColours)
{
    std::mt19937 rng(7);
    for (int bitsPerPixel : {8, 4}) {
        TestPicture picture(23, 14, bitsPerPixel, true, 1);
        // Must come before the table is set, because it overwrites the table's entries as well.
        // With 5 entries, indices from 5 up to 255, or up to 15 at 4 bits, lie past the end.
        picture.randomise(rng);
        picture.setColorTable(
            {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, {40, 200, 90, 0}, {255, 255, 255, 0}});
        for (const OperationRun& run : kRuns)
            ASSERT_TRUE(SameAsReference(picture, run));
    }
}

TEST_P(BandedPathTest, LargePictures)
{
    std::mt19937 rng(5);
    for (auto [width, height, bitsPerPixel] :
         {std::tuple(301, 203, 24), std::tuple(127, 517, 32), std::tuple(160, 97, 8)}) {
        // None of the heights is a multiple of 16, so bands of 16 rows would leave a shorter one
        // at the end.
        TestPicture picture(width, height, bitsPerPixel, true, 2);
        Paint(picture, Content::Photo, rng);
        for (const OperationRun& run :
             {OperationRun{Operation::Outline, {30, false}},
              OperationRun{Operation::Outline, {70, true}}, OperationRun{Operation::Opening, {}},
              OperationRun{Operation::Closing, {}}})
            ASSERT_TRUE(SameAsReference(picture, run));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Banded, BandedPathTest,
    // One row per band stresses the copies at band edges hardest; automatic rows with two
    // threads put edges every 16 rows, inside the heights tried above.
    testing::Values(Config{KernelChoice::Portable, 1, 0}, Config{KernelChoice::Portable, 3, 1},
                    Config{KernelChoice::Avx2, 1, 0}, Config{KernelChoice::Avx2, 3, 1},
                    Config{KernelChoice::Avx2, 2, 0}),
    [](const auto& info) { return ConfigName(info.param); });

// The settings that the program runs with: threads and bands chosen from the picture.
TEST(BandedPathDefaultsTest, PhotoSizedPictureMatchesTheReference)
{
    SettingsScope defaults(BandedPathSettings{});
    std::mt19937 rng(6);
    // 350,000 pixels, well over the 131,072 at which the default plan turns to several threads.
    TestPicture picture(700, 500, 24, true);
    Paint(picture, Content::Photo, rng);
    for (const OperationRun& run : kRuns)
        ASSERT_TRUE(SameAsReference(picture, run));
}

// Below 2^17 pixels a run is over before a helper would have started; above, one thread per
// hardware thread, at most 16.
TEST(BandedPathDefaultsTest, ThreadCountFollowsThePictureSize)
{
    SettingsScope defaults(BandedPathSettings{});
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1.
    const int hardware = std::clamp(int(std::thread::hardware_concurrency()), 1, 16);
    EXPECT_EQ(PlannedThreads(64, 64), 1);
    EXPECT_EQ(PlannedThreads(511, 256), 1);
    // 512 x 256 is exactly 2^17, the first size past the limit, while 511 x 256 is 256 pixels
    // short of it.
    EXPECT_EQ(PlannedThreads(512, 256), hardware);
    EXPECT_EQ(PlannedThreads(6000, 4000), hardware);
    // An empty picture still plans for one thread, the caller's.
    EXPECT_EQ(PlannedThreads(0, 4000), 1);
    // Opened inside the default scope: a thread count that has been set wins over the picture's
    // size.
    SettingsScope forced(BandedPathSettings{3, 0, KernelChoice::Best});
    EXPECT_EQ(PlannedThreads(64, 64), 3);
}

// The batch command's jobs: runs on several threads at once share the helper threads; each must
// still give the reference bytes.
TEST(BandedPathDefaultsTest, RunsOnSeveralThreadsAtOnceShareTheHelpers)
{
    // At about 45,000 pixels these pictures would each run on one thread by default, so two are
    // forced to bring the helpers in.
    SettingsScope helpers(BandedPathSettings{2, 16, KernelChoice::Best});
    std::mt19937 rng(8);
    // Filled completely before a job starts, since growth would move the pictures that the jobs
    // hold by reference.
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 3; ++i) {
        pictures.emplace_back(240 + 7 * i, 180, i == 2 ? 8 : 24, true, 1);
        Paint(pictures.back(), Content::Photo, rng);
    }
    // Jobs only count their mismatches, so each finishes its rounds, and the test thread judges
    // the total.
    std::atomic<int> wrong{0};
    {
        // jthread joins when destroyed, so the end of this block waits for every job before the
        // count is read.
        std::vector<std::jthread> jobs;
        for (const TestPicture& picture : pictures)
            jobs.emplace_back([&picture, &wrong] {
                // Repeating the runs gives the jobs more chances to overlap.
                for (int round = 0; round < 5; ++round)
                    for (const OperationRun& run : kRuns)
                        if (!SameAsReference(picture, run))
                            ++wrong;
            });
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
