// Every kernel pass against a direct per-pixel formula, bit for bit.
#include "KernelPasses.h"
#include "BandedPath.h"
#include "ChannelBuffers.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// True where the whole 3x3 block around (x, y) lies inside the picture. Weighted and the vote
// count read that block without range checks, so callers must ask here first. A 5x4 picture has x
// 1 to 3 and y 1 to 2, six such pixels; below 3 in either direction there are none.
bool IsInterior(const Channels& s, int x, int y)
{
    return s.width >= 3 && s.height >= 3 && x >= 1 && x <= s.width - 2 && y >= 1 &&
           y <= s.height - 2;
}

using Weights = int[3][3]; // [dy + 1][dx + 1]

// Sums channel c over the 3x3 block, with the weights applied as written, neither flipped nor
// scaled. The pixel must be interior. Values up to 255 give at most 16 * 255 = 4080 with the
// smoothing weights.
int Weighted(const Channels& s, int x, int y, int c, const Weights& w)
{
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            sum += w[dy + 1][dx + 1] * s.at(x + dx, y + dy, c);
    return sum;
}

// The largest d <= 255 with d*d <= m.
int RootUpTo255(int m)
{
    // Counts up in whole numbers, so no floating-point rounding can move a result. For 200, 14 *
    // 14 = 196 fits and 15 * 15 = 225 does not, which gives 14.
    int d = 0;
    while (d < 255 && (d + 1) * (d + 1) <= m)
        ++d;
    return d;
}

Channels NaiveGauss(const Channels& s)
{
    static constexpr Weights kWeights = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    // Starting from a copy leaves the one-pixel frame at its input values. The sums read s and
    // never r, so a smoothed neighbour cannot feed into the next pixel.
    Channels r = s;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (IsInterior(s, x, y))
                    r.at(x, y, c) = std::clamp(Weighted(s, x, y, c, kWeights) / 16, 0, 255);
    return r;
}

Channels NaiveSobel(const Channels& s)
{
    static constexpr Weights kX = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
    static constexpr Weights kY = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
    // Unlike smoothing, the frame does not keep its input: it holds 255, the strongest magnitude.
    // A picture without interior pixels is therefore 255 throughout.
    Channels r(s.width, s.height, 255);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (IsInterior(s, x, y)) {
                    // For inputs of 0..255 each gradient stays within 4 * 255 = 1020 either way,
                    // so the sum of squares fits easily in an int.
                    const int gx = Weighted(s, x, y, c, kX), gy = Weighted(s, x, y, c, kY);
                    r.at(x, y, c) = RootUpTo255(gx * gx + gy * gy);
                }
            }
        }
    }
    return r;
}

Channels NaiveVote(const Channels& s, bool opening)
{
    Channels r = s;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            if (!IsInterior(s, x, y))
                continue;
            // Green alone decides whether a pixel is lit, so (255, 0, 255) counts as unlit. The
            // centre votes too, which makes the range 0 to 9.
            int lit = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    lit += s.at(x + dx, y + dy, 1) > 0 ? 1 : 0;
            // Between the two limits a pixel keeps its own colour: four lit pixels change nothing
            // in either filter, five turn it white when opening, three turn it black when closing.
            if (opening && lit >= 5)
                r.at(x, y, 0) = r.at(x, y, 1) = r.at(x, y, 2) = 255;
            if (!opening && lit <= 3)
                r.at(x, y, 0) = r.at(x, y, 1) = r.at(x, y, 2) = 0;
        }
    }
    return r;
}

enum class Input
{
    Random,
    Gentle,
    BlackWhite,
    Vote
};

Channels MakeInput(Input kind, int width, int height, std::mt19937& rng)
{
    switch (kind) {
    case Input::Random:
        return RandomChannels(width, height, rng);
    case Input::Vote:
        return RandomVoteChannels(width, height, rng);
    case Input::Gentle: {
        // Small differences, so that the magnitudes spread over 0..255 instead of clipping.
        Channels s = RandomChannels(width, height, rng);
        // For v of zero or more this gives 120 to 143, so neither gradient passes 4 * 23 = 92 and
        // the root stays at 130 or below.
        for (int& v : s.values)
            v = 120 + v % 24;
        return s;
    }
    case Input::BlackWhite: {
        Channels s = RandomChannels(width, height, rng);
        // The split is made per channel, so pixels such as (255, 0, 255) appear beside pure black
        // and white.
        for (int& v : s.values)
            v = v < 128 ? 0 : 255;
        return s;
    }
    }
    // Reached only by a value outside the enumerators, since every case above returns.
    return Channels(width, height);
}

// One pass with its formula and input kind. The passes take just a width and height because they
// work on the shared channel buffers. The naive member is a plain function pointer, so a lambda
// given for it must not capture. The name becomes part of the test name and must be unique in the
// table.
struct PassCase
{
    const char* name;
    void (*pass)(int, int);
    Channels (*naive)(const Channels&);
    Input input;
};

const PassCase kPassCases[] = {
    {"GaussRandom", ApplyGauss, NaiveGauss, Input::Random},
    {"GaussBlackWhite", ApplyGauss, NaiveGauss, Input::BlackWhite},
    {"SobelRandom", ApplySobel, NaiveSobel, Input::Random},
    {"SobelGentle", ApplySobel, NaiveSobel, Input::Gentle},
    {"SobelBlackWhite", ApplySobel, NaiveSobel, Input::BlackWhite},
    {"OpeningVote", ApplyOpening, [](const Channels& s) { return NaiveVote(s, true); },
     Input::Vote},
    {"OpeningRandom", ApplyOpening, [](const Channels& s) { return NaiveVote(s, true); },
     Input::Random},
    {"ClosingVote", ApplyClosing, [](const Channels& s) { return NaiveVote(s, false); },
     Input::Vote},
    {"ClosingRandom", ApplyClosing, [](const Channels& s) { return NaiveVote(s, false); },
     Input::Random},
};

struct Size
{
    int width;
    int height;
};

// Empty pictures and those under 3 in one direction have no interior, so only the frame rule
// applies. 3x3 has a single interior pixel, while 40x3 and 3x40 have one row or column of 38.
const Size kSizes[] = {{0, 0}, {0, 3}, {3, 0}, {1, 1}, {1, 3},   {3, 1},  {2, 2},
                       {3, 3}, {4, 2}, {2, 5}, {5, 4}, {17, 11}, {40, 3}, {3, 40}};

std::string SizeName(const Size& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

class KernelPassTest : public testing::TestWithParam<std::tuple<PassCase, Size>>
{
};

TEST_P(KernelPassTest, MatchesDirectFormulaAndLeavesSourceAlone)
{
    const auto& [passCase, size] = GetParam();
    std::mt19937 rng(1234);
    for (int round = 0; round < 4; ++round) {
        // The generator is seeded once, before the loop, so the four rounds see different inputs
        // yet repeat exactly from run to run.
        const Channels input = MakeInput(passCase.input, size.width, size.height, rng);
        const PassOutcome outcome = RunPass(passCase.pass, input);
        EXPECT_EQ(outcome.result.values, passCase.naive(input).values) << "round " << round;
        // A pass may write only the result buffer; moving it back to the source is the separate
        // job of CopyBack.
        EXPECT_EQ(outcome.source.values, input.values) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, KernelPassTest,
                         testing::Combine(testing::ValuesIn(kPassCases), testing::ValuesIn(kSizes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    SizeName(std::get<1>(info.param));
                         });

class CopyBackTest : public testing::TestWithParam<Size>
{
};

TEST_P(CopyBackTest, CopiesEveryResultElementIntoTheSource)
{
    std::mt19937 rng(99);
    const Size size = GetParam();
    const Channels result = RandomChannels(size.width, size.height, rng);
    const Channels source = RandomChannels(size.width, size.height, rng);
    const PassOutcome outcome = RunPass(
        [&](int w, int h) {
            // RunPass fills the result buffer with junk before it calls the pass, so the known
            // values have to be put there inside the lambda.
            std::copy(result.values.begin(), result.values.end(), g_pResult);
            CopyBack(w, h);
        },
        source);
    EXPECT_EQ(outcome.source.values, result.values);
    // The result must survive as well, which a swap of the two buffers would fail.
    EXPECT_EQ(outcome.result.values, result.values);
}

INSTANTIATE_TEST_SUITE_P(Passes, CopyBackTest, testing::ValuesIn(kSizes),
                         [](const auto& info) { return SizeName(info.param); });

// The banded path never takes a root: a channel is black when gx^2 + gy^2 reaches a bound. For
// every threshold value and every square that two gradients can make, that must agree with the
// truncated root, capped at 255, of the definition.
TEST(BlackGradientBoundTest, AgreesWithTheCappedRootAtEveryThresholdValue)
{
    // One entry for each sum of squares from 0 to 2 * 1020 * 1020 = 2080800, so the roots are
    // taken once and not again for each threshold.
    std::vector<int> magnitude(2080801);
    for (int m = 0; m <= 2080800; ++m)
        magnitude[std::size_t(m)] = std::min(255, int(std::sqrt(double(m))));
    int mismatches = 0;
    for (int t = 0; t <= 255; ++t) {
        const int bound = BlackGradientBound(t);
        // Black is monotone in m, so the bound must be the first black square.
        for (int m : {0, bound - 1, bound, bound + 1, 2080800})
            if (m >= 0 && (255 - 3 * magnitude[std::size_t(m)] < t) != (m >= bound))
                ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    // At 0 the value must go negative: root 85 gives exactly 0, root 86 gives -3. At 255 a root of
    // 1 is enough, as 252 is below 255.
    EXPECT_EQ(BlackGradientBound(0), 86 * 86);
    EXPECT_EQ(BlackGradientBound(255), 1);
}

} // namespace
