// The banded path against the per-pixel reference at every depth and row order, and runs that
// must not touch the picture.
#include "ChannelBuffers.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <thread>

namespace {

// Five of these sizes have a side below 3, so no pixel in them has all eight neighbours; 3 by 3
// has just one that does. A width of 33 spills one pixel into a fifth byte at 1 bit.
const std::pair<int, int> kSizes[] = {{1, 1}, {1, 3}, {3, 1},   {2, 2},  {3, 3},
                                      {4, 2}, {7, 5}, {33, 17}, {64, 9}, {5, 40}};

class PathEquivalenceTest : public testing::TestWithParam<std::tuple<int, bool>>
{
};

// Ten sizes, three contents and ten runs give 300 comparisons for each depth and row order. One
// generator feeds them all, so adding or moving a size changes the pictures painted after it.
TEST_P(PathEquivalenceTest, BandedPathGivesTheReferenceBytes)
{
    const auto& [bitsPerPixel, bottomUp] = GetParam();
    std::mt19937 rng(2024);
    for (const auto& [width, height] : kSizes) {
        for (Content content : {Content::Noise, Content::Photo, Content::BlackWhite}) {
            TestPicture original(width, height, bitsPerPixel, bottomUp, 2);
            Paint(original, content, rng);
            for (const OperationRun& run : kRuns)
                ASSERT_TRUE(SameAsReference(original, run)) << "content " << int(content);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PixelPath, PathEquivalenceTest,
                         testing::Combine(testing::Values(32, 24, 16, 8, 4, 1), testing::Bool()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // forms such as 24bitTopDown.
                             return std::to_string(std::get<0>(info.param)) + "bit" +
                                    (std::get<1>(info.param) ? "BottomUp" : "TopDown");
                         });

class PixelPathTest : public testing::TestWithParam<Path>
{
};

TEST_P(PixelPathTest, OutlineLeavesThirtyTwoBitPixelsOpaque)
{
    TestPicture picture(5, 4, 32);
    picture.fill(RGB(40, 80, 120));
    // Alpha is cleared so that 255 at the end can only come from the outline. Steps of four stay
    // on alpha bytes from row to row because the rows have no padding.
    for (std::size_t i = 3; i < picture.bytes().size(); i += 4)
        picture.data()[i] = 0;
    RunOn(GetParam(), picture, Operation::Outline);
    for (std::size_t i = 3; i < picture.bytes().size(); i += 4)
        EXPECT_EQ(picture.bytes()[i], 255) << i;
}

TEST_P(PixelPathTest, EmptyPictureIsLeftAloneAndHoldsNoBuffers)
{
    std::uint8_t byte = 0x5A;
    // Zero sides, negative sides and null bits all count as empty here and must return quietly.
    // Negative sides have to be caught before allocation, since AllocateChannelBuffers throws on
    // them.
    for (const RasterView& view :
         {RasterView{0, 0, 24, 0, &byte, nullptr, 0}, RasterView{0, 7, 24, 3, &byte, nullptr, 0},
          RasterView{7, 0, 24, 21, &byte, nullptr, 0}, RasterView{-3, -3, 24, 3, &byte, nullptr, 0},
          RasterView{4, 4, 24, 12, nullptr, nullptr, 0}}) {
        for (const OperationRun& run : kRuns) {
            if (GetParam() == Path::Reference)
                RunOperationReference(view, run.op, run.settings);
            else
                RunOperation(view, run.op, run.settings);
        }
    }
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(g_pSource, nullptr);
    EXPECT_EQ(g_pResult, nullptr);
}

// 3*W*H ints for W = H = INT_MAX: no buffer of that size can even be described.
TEST_P(PixelPathTest, UnrepresentableSizeThrowsBadAllocBeforeTouchingAPixel)
{
    std::vector<std::uint8_t> bytes(64, 0x33);
    // 3 * INT_MAX * INT_MAX is about 1.4e19, which still fits an unsigned 64-bit count, but times
    // four bytes per int it does not: the size check has to cover bytes, not only elements.
    const RasterView view{INT_MAX, INT_MAX, 24, 3, bytes.data(), nullptr, 0};
    for (const OperationRun& run : kRuns) {
        if (GetParam() == Path::Reference)
            EXPECT_THROW(RunOperationReference(view, run.op, run.settings), std::bad_alloc);
        else
            EXPECT_THROW(RunOperation(view, run.op, run.settings), std::bad_alloc);
    }
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, 0x33));
    EXPECT_EQ(g_pSource, nullptr);
    EXPECT_EQ(g_pResult, nullptr);
}

INSTANTIATE_TEST_SUITE_P(PixelPath, PixelPathTest, testing::Values(Path::Reference, Path::Fast),
                         [](const auto& info) { return PathName(info.param); });

class BadSizeTest : public testing::TestWithParam<std::pair<int, int>>
{
};

// The pair (-2, -2) has the product 4, so a check of the product alone would let it through; each
// side needs its own.
TEST_P(BadSizeTest, AllocationThrowsBadAllocAndAllocatesNothing)
{
    EXPECT_THROW(AllocateChannelBuffers(GetParam().first, GetParam().second), std::bad_alloc);
    EXPECT_EQ(g_pSource, nullptr);
    EXPECT_EQ(g_pResult, nullptr);
}

INSTANTIATE_TEST_SUITE_P(ChannelBuffers, BadSizeTest,
                         testing::Values(std::pair(-1, 4), std::pair(4, -1), std::pair(-2, -2),
                                         std::pair(INT_MIN, INT_MIN), std::pair(INT_MAX, INT_MAX)));

TEST(ChannelBuffersTest, EmptySizesAllocateAndReleaseCleanly)
{
    // An empty size is not an error, and release must leave both pointers null after it.
    for (auto [w, h] : {std::pair(0, 0), std::pair(0, 9), std::pair(9, 0)}) {
        AllocateChannelBuffers(w, h);
        ReleaseChannelBuffers();
    }
    EXPECT_EQ(g_pSource, nullptr);
    EXPECT_EQ(g_pResult, nullptr);
}

TEST(ChannelBuffersTest, ScopeReleasesBothBuffersAlsoOnAnException)
{
    try {
        // The exception leaves while the scope is alive, so null pointers afterwards show that its
        // destructor clears them.
        ChannelBufferScope buffers(3, 2);
        ASSERT_NE(g_pSource, nullptr);
        ASSERT_NE(g_pResult, nullptr);
        EXPECT_NE(g_pSource, g_pResult);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(g_pSource, nullptr);
    EXPECT_EQ(g_pResult, nullptr);
}

TEST(ChannelBuffersTest, EachThreadHasItsOwnBuffers)
{
    ChannelBufferScope buffers(2, 2);
    const int* mine = g_pSource;
    // Starts out non-null, so a null afterwards proves that the thread read a pointer of its own;
    // join makes the value ready before the checks.
    const int* theirs = mine;
    std::thread([&] { theirs = g_pSource; }).join();
    EXPECT_NE(mine, nullptr);
    EXPECT_EQ(theirs, nullptr);
}

} // namespace
