// The line controls against the plainest reference: a disc tried at every pixel, and a flood fill.
#include "LineControls.h"
#include "BandSettings.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <tuple>

namespace {

using Art = std::vector<std::string>;
using Mask = std::vector<std::vector<int>>; // [y][x], 1 dark

// Reduces the picture to 1 for dark and 0 for light, read through pixel() so that the same
// reference serves every bit depth. The colours are lost here, which is why ReferencePicture goes
// back to the original for them.
Mask DarkMask(const TestPicture& picture)
{
    Mask mask(std::size_t(picture.height()), std::vector<int>(std::size_t(picture.width())));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const COLORREF c = picture.pixel(x, y);
            mask[std::size_t(y)][std::size_t(x)] = IsDark(GetRValue(c), GetGValue(c), GetBValue(c));
        }
    return mask;
}

// Every pixel within the disc of a pixel valued `grown` takes that value.
Mask ReferenceGrow(const Mask& in, int grown, int radius)
{
    // The width comes from the first row, so the mask needs at least one row.
    const int h = int(in.size()), w = int(in[0].size());
    // Reads stay on in and writes go to out; growing in place would let a freshly grown pixel grow
    // again and spread far beyond the radius.
    Mask out = in;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    // The disc includes its rim: at radius 2, (2, 0) and (1, 1) are inside, while
                    // (2, 1) is not, since 5 > 4. Positions outside the picture are skipped, so
                    // nothing grows in from beyond the edge.
                    const int sx = x + dx, sy = y + dy;
                    if (dx * dx + dy * dy <= radius * radius && sx >= 0 && sy >= 0 && sx < w &&
                        sy < h && in[std::size_t(sy)][std::size_t(sx)] == grown)
                        out[std::size_t(y)][std::size_t(x)] = grown;
                }
    return out;
}

// Flood fills each region of `value`; small ones (and, with insideOnly, only those away from the
// edge) take the other value.
Mask ReferenceRegions(const Mask& in, int value, bool corners, int minimum, bool insideOnly)
{
    const int h = int(in.size()), w = int(in[0].size());
    // Regions are searched in the unchanged input. If a flipped region were seen by later
    // searches, it could merge with its neighbours and alter their sizes.
    Mask out = in;
    std::vector<std::vector<bool>> seen(static_cast<std::size_t>(h),
                                        std::vector<bool>(static_cast<std::size_t>(w)));
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (seen[std::size_t(y0)][std::size_t(x0)] ||
                in[std::size_t(y0)][std::size_t(x0)] != value)
                continue;
            std::vector<std::pair<int, int>> region;
            std::deque<std::pair<int, int>> queue{{x0, y0}};
            // Pixels are marked when queued, not when taken out. Otherwise one with several
            // neighbours in the region would be queued repeatedly and the region's size would come
            // out too large.
            seen[std::size_t(y0)][std::size_t(x0)] = true;
            bool edge = false;
            while (!queue.empty()) {
                // This copies the pair, so x and y stay valid after pop_front removes the element.
                const auto [x, y] = queue.front();
                queue.pop_front();
                region.push_back({x, y});
                // One pixel on the outer row or column is enough to make the whole region an edge
                // region.
                edge = edge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        // With corners, all eight neighbours connect; without, steps that move in
                        // both directions are dropped and four remain. The range tests must stand
                        // before the lookups in seen and in.
                        if ((dx == 0 && dy == 0) || (!corners && dx != 0 && dy != 0) || nx < 0 ||
                            ny < 0 || nx >= w || ny >= h ||
                            seen[std::size_t(ny)][std::size_t(nx)] ||
                            in[std::size_t(ny)][std::size_t(nx)] != value)
                            continue;
                        seen[std::size_t(ny)][std::size_t(nx)] = true;
                        queue.push_back({nx, ny});
                    }
            }
            // The limit is strict: with a minimum of 3, a region of two pixels flips and one of
            // three stays.
            if (int(region.size()) < minimum && !(insideOnly && edge))
                for (const auto& [x, y] : region)
                    out[std::size_t(y)][std::size_t(x)] = 1 - value;
        }
    return out;
}

// Thinning is the same growth as thickening, applied to light pixels. Dark regions join across
// corners but light ones do not, so a diagonal dark line holds together as one speck and also
// closes off a hole. Only holes are spared for touching the edge; a small speck goes wherever it
// lies.
Mask Reference(const Mask& in, LineControl control, int amount)
{
    switch (control) {
    case LineControl::Thicken:
        return ReferenceGrow(in, 1, amount);
    case LineControl::Thin:
        return ReferenceGrow(in, 0, amount);
    case LineControl::Despeckle:
        return ReferenceRegions(in, 1, true, amount, false);
    case LineControl::FillHoles:
        return ReferenceRegions(in, 0, false, amount, true);
    }
    return in;
}

// The picture the reference gives: changed pixels pure black or white, the rest as they were.
TestPicture ReferencePicture(const TestPicture& original, LineControl control, int amount)
{
    // Comparing the masks before and after, not just painting the new mask, keeps the colour of
    // unchanged pixels: a dark colour that is not black must stay as it is. Starting from a copy
    // also carries over the padding and alpha bytes for the byte comparison.
    const Mask before = DarkMask(original);
    const Mask after = Reference(before, control, amount);
    TestPicture expected(original);
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x)
            if (after[std::size_t(y)][std::size_t(x)] != before[std::size_t(y)][std::size_t(x)])
                expected.setPixel(x, y,
                                  after[std::size_t(y)][std::size_t(x)] ? RGB(0, 0, 0)
                                                                        : RGB(255, 255, 255));
    return expected;
}

// These strings go into the parameterised test names, which allow only letters, digits and
// underscores.
const char* ControlName(LineControl control)
{
    switch (control) {
    case LineControl::Thicken:
        return "Thicken";
    case LineControl::Thin:
        return "Thin";
    case LineControl::Despeckle:
        return "Despeckle";
    case LineControl::FillHoles:
        return "FillHoles";
    }
    return "?";
}

struct Sized
{
    int width, height;
};
// From a single pixel up to 131x257. At one bit per pixel, 64 columns fill eight bytes exactly,
// while 131 leave three bits in a seventeenth.
constexpr Sized kSizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {7, 5}, {64, 33}, {131, 257}};

// Lines, specks and holes at every scale: random blobs of black on white, and noise.
void PaintLines(TestPicture& picture, std::mt19937& rng, int blackShare)
{
    // The draw is 0 to 99, so a share of 5 accepts 0 to 4, five values in a hundred. Each pixel is
    // drawn on its own, and every pixel is overwritten.
    std::uniform_int_distribution<int> percent(0, 99);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, percent(rng) < blackShare ? RGB(0, 0, 0) : RGB(255, 255, 255));
}

class LineControlTest
    : public testing::TestWithParam<std::tuple<LineControl, int, int /*bpp*/, int /*threads*/>>
{
protected:
    // The settings outlive the test that made them. Resetting here, which runs even after a failed
    // ASSERT, keeps one test's thread count from reaching the next.
    void TearDown() override { SetBandedPathSettings({}); }
};

TEST_P(LineControlTest, MatchesTheReferenceBitForBit)
{
    const auto [control, amount, bpp, threads] = GetParam();
    SetBandedPathSettings({threads, 0, KernelChoice::Best});
    // The seed depends on the parameters, so a failing case repeats when run alone: 1, 1 and 1
    // give 7919 + 31 + 1 = 7951. The control is left out, so all four controls are tried on the
    // same pictures.
    std::mt19937 rng(std::uint32_t(amount * 7919 + bpp * 31 + threads));
    for (const Sized size : kSizes) {
        for (int share : {5, 30, 50, 80}) {
            // Only the 24-bit pictures are stored bottom-up; every row carries padding.
            TestPicture picture(size.width, size.height, bpp, /*bottomUp=*/bpp == 24, 3);
            picture.randomise(rng);
            // This has to follow randomise, which also makes a random table. With fixed black and
            // white entries the painted pixels have exact matches.
            if (bpp <= 8)
                picture.setColorTable({{0, 0, 0, 0}, {255, 255, 255, 0}});
            // Colours too at 24 and 32 bits: the pixels left alone must keep them.
            if (bpp > 8)
                Paint(picture, Content::BlackWhite, rng);
            // At 24 and 32 bits the coloured content survives only for a share of 50; for the
            // other shares each pixel is painted over in black or white.
            if (share != 50 || bpp <= 8)
                PaintLines(picture, rng, share);
            // The reference must be made first, because RunLineControl changes the picture in
            // place.
            const TestPicture expected = ReferencePicture(picture, control, amount);
            RunLineControl(picture.view(), control, amount);
            // Whole buffers are compared, so a stray write into padding or alpha fails too. ASSERT
            // stops at the first bad picture, before later sizes repeat the failure.
            ASSERT_EQ(picture.bytes(), expected.bytes())
                << ControlName(control) << " " << amount << " on " << size.width << "x"
                << size.height << " at " << bpp << " bits, " << share << "% black";
        }
    }
}

// An amount of 1 leaves Despeckle and FillHoles nothing to do, since no region has fewer than one
// pixel. There are 4 * 3 * 3 * 2 = 72 cases, with names like Thin_2_24bit_4threads.
INSTANTIATE_TEST_SUITE_P(Lines, LineControlTest,
                         testing::Combine(testing::Values(LineControl::Thicken, LineControl::Thin,
                                                          LineControl::Despeckle,
                                                          LineControl::FillHoles),
                                          testing::Values(1, 2, 5), testing::Values(1, 24, 32),
                                          testing::Values(1, 4)),
                         [](const auto& info) {
                             return std::string(ControlName(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "_" +
                                    std::to_string(std::get<2>(info.param)) + "bit_" +
                                    std::to_string(std::get<3>(info.param)) + "threads";
                         });

// The widest radius and the largest region sizes, on one picture each.
TEST(LineControlLimits, WidestAndLargestMatchTheReference)
{
    std::mt19937 rng(5);
    for (const auto& [control, amount] :
         {std::pair{LineControl::Thicken, kMaxLineGrowth}, std::pair{LineControl::Thin, 20},
          std::pair{LineControl::Despeckle, 400}, std::pair{LineControl::FillHoles, 400}}) {
        TestPicture picture(97, 61, 24);
        // Thinning spreads the light pixels, so it gets a mostly black picture to eat into; the
        // others start from one black pixel in ten.
        PaintLines(picture, rng, control == LineControl::Thin ? 90 : 10);
        const TestPicture expected = ReferencePicture(picture, control, amount);
        RunLineControl(picture.view(), control, amount);
        EXPECT_EQ(picture.bytes(), expected.bytes()) << ControlName(control);
    }
}

// A case drawn as text. Both drawings must have the same size, since the result is compared row by
// row.
struct DrawnCase
{
    const char* name;
    LineControl control;
    int amount;
    Art input;
    Art expected;
};

// In the thinning case the 4x3 band keeps only its two inner pixels, and the one-pixel line
// vanishes. The diagonal counts as one region of 3, not below the amount of 3, while the lone
// pixel goes. The first hole case fills the enclosed pixel but spares the single gap in the bottom
// row, which touches the edge. In the last case two light pixels meet at a corner: counted apart,
// each has size 1 and is filled; joined, they would reach 2 and stay.
const DrawnCase kDrawn[] = {
    {"ThickenOneIsAPlus",
     LineControl::Thicken,
     1,
     {".....", ".....", "..#..", ".....", "....."},
     {".....", "..#..", ".###.", "..#..", "....."}},
    {"ThickenTwoIsADisc",
     LineControl::Thicken,
     2,
     {".....", ".....", "..#..", ".....", "....."},
     {"..#..", ".###.", "#####", ".###.", "..#.."}},
    {"ThinErasesNarrowLineKeepsBand",
     LineControl::Thin,
     1,
     {"#......", "#.####.", "#.####.", "#.####.", "#......"},
     {".......", ".......", "...##..", ".......", "......."}},
    {"DespeckleKeepsDiagonalAsOne",
     LineControl::Despeckle,
     3,
     {"#....", ".#...", "..#..", ".....", "...#."},
     {"#....", ".#...", "..#..", ".....", "....."}},
    {"FillHolesFillsInsideNotEdge",
     LineControl::FillHoles,
     2,
     {".####", ".#.##", ".####", "#####", "##.##"},
     {".####", ".####", ".####", "#####", "##.##"}},
    {"FillHolesSeesNoDiagonalLeak",
     LineControl::FillHoles,
     2,
     {"#####", "##.##", "###.#", "#####"},
     {"#####", "#####", "#####", "#####"}},
};

class DrawnLineControlTest : public testing::TestWithParam<DrawnCase>
{
};

TEST_P(DrawnLineControlTest, GivesTheDrawnResult)
{
    const DrawnCase& k = GetParam();
    TestPicture picture = PictureFromArt(k.input);
    RunLineControl(picture.view(), k.control, k.amount);
    // Reading back as text also catches wrong colours, because anything but the four known ones
    // shows as '?'.
    EXPECT_EQ(ArtFromPicture(picture), k.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, DrawnLineControlTest, testing::ValuesIn(kDrawn),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineControlLimits, OutOfRangeAmountsChangeNothing)
{
    std::mt19937 rng(9);
    TestPicture picture(9, 9, 24);
    PaintLines(picture, rng, 40);
    // One copy serves all the amounts, as the picture should never change. Should one call alter
    // it, the later comparisons fail as well, so the first message is the one to follow.
    const TestPicture original(picture);
    for (const auto& [control, amount] :
         {std::pair{LineControl::Thicken, 0}, std::pair{LineControl::Thicken, kMaxLineGrowth + 1},
          std::pair{LineControl::Thin, -1}, std::pair{LineControl::Despeckle, 0},
          std::pair{LineControl::Despeckle, 1}, std::pair{LineControl::FillHoles, 1}}) {
        RunLineControl(picture.view(), control, amount);
        EXPECT_EQ(picture.bytes(), original.bytes()) << ControlName(control) << " " << amount;
    }
}

} // namespace
