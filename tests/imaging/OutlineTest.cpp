// The outline: smoothing, gradients and the threshold, on the worked examples.
#include "BandedPath.h"
#include "ChannelBuffers.h"
#include "ImagingTestSupport.h"
#include "KernelPasses.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// ---- threshold value -----------------------------------------------------------------------

static_assert(ThresholdValue(50) == 127);
// A quarter of 255 is 63.75, so this holds only if the fraction is cut off; rounding would give
// 64.
static_assert(ThresholdValue(25) == 63);

// Pairs of a percentage and the threshold value expected for it.
class ThresholdValueTest : public testing::TestWithParam<std::pair<int, int>>
{
};

TEST_P(ThresholdValueTest, TruncatesTheScaledPercent)
{
    EXPECT_EQ(ThresholdValue(GetParam().first), GetParam().second);
}

// One percent is 2.55 and gives 2; 99 percent is 252.45 and gives 252. The extreme ints show that
// the limit is applied before the multiplication could overflow.
INSTANTIATE_TEST_SUITE_P(Outline, ThresholdValueTest,
                         testing::Values(std::pair(0, 0), std::pair(1, 2), std::pair(2, 5),
                                         std::pair(10, 25), std::pair(25, 63), std::pair(50, 127),
                                         std::pair(75, 191), std::pair(99, 252),
                                         std::pair(100, 255),
                                         // Out of range: the nearest end, no overflow.
                                         std::pair(-1, 0), std::pair(INT_MIN, 0),
                                         std::pair(101, 255), std::pair(INT_MAX, 255)));

// ---- kernel values --------------------------------------------------------------------------

TEST(OutlinePassTest, SmoothingSpreadsASingleValueAsQuartersEighthsAndSixteenths)
{
    Channels source(7, 7);
    // The value sits in the middle of a 7x7 block, so all nine pixels it reaches are interior and
    // none falls on the uncomputed frame.
    source.at(3, 3, 1) = 255;
    const Channels result = RunPass(ApplyGauss, source).result;
    Channels expected(7, 7);
    // The centre weight of 4 gives 1020 / 16 = 63, the sides 510 / 16 = 31 and the corners 255 /
    // 16 = 15, all truncated. The other two channels are expected to stay 0, which shows that no
    // value leaks between channels.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            expected.at(3 + dx, 3 + dy, 1) = dx == 0 && dy == 0 ? 63 : dx == 0 || dy == 0 ? 31 : 15;
    EXPECT_EQ(result, expected);
}

// A 3x3 block whose centre gets gx = a + 2b + e and gy = 2c + e - a, with a the top right, b the
// middle right, c the bottom middle and e the bottom right value.
struct SobelCase
{
    int a, b, c, e;
    int expected;
};

class SobelExampleTest : public testing::TestWithParam<SobelCase>
{
};

TEST_P(SobelExampleTest, CentreTakesTheTruncatedRootAndTheFrameStays255)
{
    const SobelCase& k = GetParam();
    // In a 3x3 block only the centre is computed, so one result value carries the whole example.
    Channels source(3, 3);
    source.at(2, 0, 2) = k.a;
    source.at(2, 1, 2) = k.b;
    source.at(1, 2, 2) = k.c;
    source.at(2, 2, 2) = k.e;
    const Channels result = RunPass(ApplySobel, source).result;
    Channels expected(3, 3, 255);
    // The two channels left at 0 are flat, so their centre is 0, but their frame is still 255.
    expected.at(1, 1, 0) = 0;
    expected.at(1, 1, 1) = 0;
    expected.at(1, 1, 2) = k.expected;
    EXPECT_EQ(result, expected);
}

// The clipped case has gx = gy = 510 and a root of 721. In the last one a single corner gives 255
// in both directions and a root of 360, so both end at 255.
INSTANTIATE_TEST_SUITE_P(Outline, SobelExampleTest,
                         testing::Values(SobelCase{0, 5, 5, 0, 14},      // gx = gy = 10, sqrt 200
                                         SobelCase{0, 3, 4, 0, 10},      // gx = 6, gy = 8
                                         SobelCase{0, 0, 0, 0, 0},       // flat
                                         SobelCase{0, 255, 255, 0, 255}, // clipped at 255
                                         SobelCase{0, 0, 0, 255, 255})); // sqrt 2*255^2

TEST(OutlinePassTest, SmoothedStepWidensToFourStrongColumns)
{
    Channels source(10, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 5; x < 10; ++x)
            source.at(x, y, 0) = 255;
    // ApplySobel reads the source buffer, so the smoothed values must be copied back before it can
    // use them. That is why the smoothed picture is taken from the outcome's source and not from
    // its result.
    const PassOutcome smoothed = RunPass(
        [](int w, int h) {
            ApplyGauss(w, h);
            CopyBack(w, h);
        },
        source);
    const Channels sobel = RunPass(ApplySobel, smoothed.source).result;
    // Smoothing leaves rows 0 and 6 as they were, and the gradients in rows 1 and 5 read them.
    // Only rows 2 to 4 depend on smoothed rows alone.
    for (int y = 2; y <= 4; ++y) {
        SCOPED_TRACE(y);
        // Column 4 has one bright column of weight 4 in its block, 255 * 4 / 16 = 63. Column 5 has
        // weights 8 and 4, 255 * 12 / 16 = 191.
        const int smooth[] = {0, 0, 0, 0, 63, 191, 255, 255, 255, 255};
        // The magnitude is four times the difference between the right and left neighbours: 4 * 63
        // = 252 at x = 3, then 764, 768 and 256, all capped at 255. From x = 7 inward both
        // neighbours are equal and it is 0.
        const int magnitude[] = {255, 0, 0, 252, 255, 255, 255, 0, 0, 255};
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(smoothed.source.at(x, y, 0), smooth[x]) << "x " << x;
            EXPECT_EQ(sobel.at(x, y, 0), magnitude[x]) << "x " << x;
        }
    }
}

// ---- threshold write-back -------------------------------------------------------------------

struct WriteBackCase
{
    // A percentage, turned into T by ThresholdValue before it is compared.
    int threshold;
    int red, green, blue; // magnitudes in the result buffer
    bool black;
};

class ThresholdWriteBackTest : public testing::TestWithParam<std::tuple<Path, WriteBackCase>>
{
};

TEST_P(ThresholdWriteBackTest, BlackExactlyWhenTheStrongestChannelPassesT)
{
    const auto& [path, k] = GetParam();
    TestPicture picture(1, 1, 24);
    // Neither black nor white, so a write-back that leaves the pixel alone cannot pass.
    picture.fill(RGB(12, 34, 56));
    ChannelBufferScope buffers(1, 1);
    // The magnitudes go straight into the result buffer, which tests the write-back without any
    // kernel pass. The scope above has to come first so that the buffers are there for a 1x1
    // picture.
    g_pResult[0] = k.red;
    g_pResult[1] = k.green;
    g_pResult[2] = k.blue;
    // Only the reference writes back from the channel buffers; the banded path is tested through
    // the whole picture below.
    if (path == Path::Reference) {
        WriteBackThreshold(picture.view(), ThresholdValue(k.threshold));
        EXPECT_EQ(picture.pixel(0, 0), k.black ? RGB(0, 0, 0) : RGB(255, 255, 255));
    }

    // The same magnitudes from a whole picture, through the path's own passes: in each channel
    // of the middle pixel gx = d and gy = -(d % 2), so floor(sqrt(gx^2 + gy^2)) = d.
    TestPicture whole(3, 3, 24);
    whole.fill(RGB(0, 0, 0));
    // The Sobel weight is 2 here and 1 at the corner above, so halves and remainders add up to d.
    // For 43, 21 and 1 give gx = 42 + 1 and gy = -1, and the root of 1850 is still 43. All other
    // pixels must be black for this to hold.
    whole.setPixel(2, 1, RGB(k.red / 2, k.green / 2, k.blue / 2));
    whole.setPixel(2, 0, RGB(k.red % 2, k.green % 2, k.blue % 2));
    // Smoothing is off, as it would change the magnitudes just set up.
    RunOn(path, whole, Operation::Outline, {k.threshold, false});
    EXPECT_EQ(whole.pixel(1, 1), k.black ? RGB(0, 0, 0) : RGB(255, 255, 255));
}

// The value v is 255 minus three times the largest magnitude, and black needs v strictly below T.
// Three channels of 42 stay white, so the channels are not added up, while one 43 among smaller
// ones is enough. With magnitudes of 255, v is -510 and must still count as below 0, not wrap
// round to a large number.
INSTANTIATE_TEST_SUITE_P(
    Outline, ThresholdWriteBackTest,
    testing::Combine(
        testing::Values(Path::Reference, Path::Fast),
        testing::Values(WriteBackCase{50, 42, 0, 0, false}, // v 129 >= 127
                        WriteBackCase{50, 43, 0, 0, true},  // v 126 < 127
                        WriteBackCase{50, 0, 43, 0, true}, WriteBackCase{50, 0, 0, 43, true},
                        WriteBackCase{50, 42, 42, 42, false}, WriteBackCase{50, 10, 43, 0, true},
                        WriteBackCase{25, 64, 0, 0, false}, // t 63, not 64
                        WriteBackCase{25, 0, 0, 65, true},
                        WriteBackCase{0, 85, 0, 0, false}, // v 0 is not below 0
                        WriteBackCase{0, 0, 86, 0, true},
                        WriteBackCase{100, 0, 0, 0, false}, // v 255 not below 255
                        WriteBackCase{100, 0, 0, 1, true}, WriteBackCase{0, 255, 255, 255, true})));

// ---- whole pictures -------------------------------------------------------------------------

class FlatPictureTest : public testing::TestWithParam<std::tuple<Path, int, bool>>
{
};

// Inside, the gradient is 0, so v is 255, which is not below T even at 100 percent. The frame has
// magnitude 255, giving v = -510, so it is black even at 0. Smoothing a flat area returns the same
// value, so it makes no difference here.
TEST_P(FlatPictureTest, TurnsWhiteInsideABlackFrame)
{
    const auto& [path, threshold, gauss] = GetParam();
    TestPicture picture(6, 5, 24);
    picture.fill(RGB(30, 140, 220));
    RunOn(path, picture, Operation::Outline, {threshold, gauss});
    EXPECT_EQ(ArtFromPicture(picture),
              (std::vector<std::string>{"######", "#....#", "#....#", "#....#", "######"}));
}

INSTANTIATE_TEST_SUITE_P(Outline, FlatPictureTest,
                         testing::Combine(testing::Values(Path::Reference, Path::Fast),
                                          testing::Values(0, 50, 100), testing::Bool()));

class NarrowPictureTest : public testing::TestWithParam<std::tuple<Path, std::pair<int, int>, bool>>
{
};

// Below 3 in either direction there is no interior, so the frame rule covers the picture whatever
// it held. The random content shows that no pixel of the input gets through.
TEST_P(NarrowPictureTest, IsBlackAllOver)
{
    const auto& [path, size, gauss] = GetParam();
    std::mt19937 rng(7);
    TestPicture picture(size.first, size.second, 24);
    picture.randomise(rng);
    RunOn(path, picture, Operation::Outline, {50, gauss});
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            EXPECT_EQ(picture.pixel(x, y), RGB(0, 0, 0)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Outline, NarrowPictureTest,
                         testing::Combine(testing::Values(Path::Reference, Path::Fast),
                                          testing::Values(std::pair(1, 1), std::pair(1, 2),
                                                          std::pair(2, 1), std::pair(2, 2),
                                                          std::pair(1, 6), std::pair(6, 1),
                                                          std::pair(2, 6), std::pair(6, 2)),
                                          testing::Bool()));

class ThreeByThreeTest : public testing::TestWithParam<Path>
{
};

TEST_P(ThreeByThreeTest, ComputesOnlyTheCentre)
{
    // At 100 percent T is 255, so a magnitude of just 1 would blacken the centre. Its staying
    // white shows that smoothing and gradients leave no residue on a flat picture.
    TestPicture flat(3, 3, 24);
    flat.fill(RGB(90, 90, 90));
    RunOn(GetParam(), flat, Operation::Outline, {100, true});
    EXPECT_EQ(ArtFromPicture(flat), (std::vector<std::string>{"###", "#.#", "###"}));

    // Three white pixels on the right against three black ones on the left give gx = 4 * 255 =
    // 1020, capped at 255. That is black even at threshold 0, the setting that asks for the
    // strongest edge.
    TestPicture edge = PictureFromArt({"#..", "#..", "#.."});
    RunOn(GetParam(), edge, Operation::Outline, {0, false});
    EXPECT_EQ(ArtFromPicture(edge), (std::vector<std::string>{"###", "###", "###"}));
}

INSTANTIATE_TEST_SUITE_P(Outline, ThreeByThreeTest, testing::Values(Path::Reference, Path::Fast),
                         [](const auto& info) { return PathName(info.param); });

// A vertical step of height delta in one channel, between areas of 100.
struct StepCase
{
    int threshold;
    // Added to a base of 100, so it may not exceed 155 if the channel is to stay within a byte.
    int delta;
    bool black;
};

class StepTest : public testing::TestWithParam<std::tuple<Path, int, StepCase>>
{
};

// The step lies between columns 3 and 4. Both have the lower area on their left and the higher on
// their right, so each gets gx = 4 * delta and gy = 0, and they change colour together. Columns 0
// and 7 are frame and always black.
TEST_P(StepTest, BlackensTheTwoColumnsBesideTheStepByTheThreshold)
{
    const auto& [path, channel, k] = GetParam();
    TestPicture picture(8, 5, 24);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 8; ++x) {
            int rgb[3] = {100, 100, 100};
            if (x >= 4)
                rgb[channel] += k.delta;
            picture.setPixel(x, y, RGB(rgb[0], rgb[1], rgb[2]));
        }
    }
    RunOn(path, picture, Operation::Outline, {k.threshold, false});
    const std::string inner = k.black ? "#..##..#" : "#......#";
    EXPECT_EQ(ArtFromPicture(picture),
              (std::vector<std::string>{"########", inner, inner, inner, "########"}));
}

// The deltas sit on either side of the limit. At T = 127, 10 gives 255 - 3 * 40 = 135 and stays
// white, 11 gives 123 and turns black. At T = 0, 21 gives 3 and 22 gives -9. At T = 255 a delta of
// 1 already gives 243.
INSTANTIATE_TEST_SUITE_P(
    Outline, StepTest,
    testing::Combine(testing::Values(Path::Reference, Path::Fast),
                     testing::Values(0, 1, 2), // the same edge in red, green or blue
                     testing::Values(StepCase{50, 10, false}, StepCase{50, 11, true},
                                     StepCase{0, 21, false}, StepCase{0, 22, true},
                                     StepCase{100, 0, false}, StepCase{100, 1, true},
                                     StepCase{0, 155, true})));

class SmoothedStepTest : public testing::TestWithParam<std::tuple<Path, int>>
{
};

// Smoothing spreads the step, so columns 3 to 6 have magnitudes 252, 255, 255 and 255. Even the
// weakest gives v = 255 - 756, below 0, so the line has the same width at every threshold, twice
// that of the unsmoothed step.
TEST_P(SmoothedStepTest, DrawsAFourPixelLineAtEveryThreshold)
{
    const auto& [path, threshold] = GetParam();
    TestPicture picture(10, 7, 24);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixel(x, y, x < 5 ? RGB(0, 0, 0) : RGB(255, 0, 0));
    RunOn(path, picture, Operation::Outline, {threshold, true});
    const auto art = ArtFromPicture(picture);
    // Checks only the rows whose neighbours above and below have been smoothed; rows 1 and 5 also
    // read the untouched frame rows.
    for (int y = 2; y <= 4; ++y)
        EXPECT_EQ(art[std::size_t(y)], "#..####..#") << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Outline, SmoothedStepTest,
                         testing::Combine(testing::Values(Path::Reference, Path::Fast),
                                          testing::Values(0, 50, 100)));

} // namespace
