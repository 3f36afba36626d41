// Resampling for PDF pages against the plainest reference: each target pixel's area on the
// source, in exact fractions, with every source pixel it overlaps (shrinking) or the one under its
// centre (enlarging).
#include "Resample.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The source pixels that target pixel i covers along one axis, by overlap of the intervals
// [i * from / to, (i + 1) * from / to) and [s, s + 1), both scaled by `to` to stay whole.
std::vector<int> Under(int i, int from, int to)
{
    std::vector<int> sources;
    if (to >= from) {
        for (int s = 0; s < from; ++s)
            if (2 * s * to <= (2 * i + 1) * from && (2 * i + 1) * from < 2 * (s + 1) * to)
                sources.push_back(s);
        return sources;
    }
    for (int s = 0; s < from; ++s)
        if (s * to < (i + 1) * from && i * from < (s + 1) * to)
            sources.push_back(s);
    return sources;
}

struct Case
{
    int width, height, outWidth, outHeight;
};

const Case kCases[] = {{1, 1, 1, 1},    {1, 1, 3, 2},    {2, 2, 1, 1},  {3, 1, 2, 1},
                       {1, 3, 1, 7},    {7, 5, 3, 2},    {7, 5, 16, 9}, {10, 10, 10, 10},
                       {33, 17, 5, 40}, {64, 48, 31, 23}};

TEST(Resample, LinesAndColoursMatchTheReference)
{
    std::mt19937 rng(11);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight));
        std::vector<std::uint8_t> mask(std::size_t(c.width * c.height));
        std::vector<std::uint8_t> colours(mask.size() * 4);
        for (auto& m : mask)
            m = rng() % 5 == 0;
        for (auto& v : colours)
            v = std::uint8_t(rng());
        std::vector<std::uint8_t> lines(std::size_t(c.outWidth * c.outHeight));
        std::vector<std::uint8_t> mixed(lines.size() * 4);
        ResampleLines(mask.data(), c.width, c.height, lines.data(), c.outWidth, c.outHeight);
        ResampleColours(colours.data(), c.width, c.height, mixed.data(), c.outWidth, c.outHeight);
        for (int y = 0; y < c.outHeight; ++y)
            for (int x = 0; x < c.outWidth; ++x) {
                const std::vector<int> xs = Under(x, c.width, c.outWidth);
                const std::vector<int> ys = Under(y, c.height, c.outHeight);
                ASSERT_FALSE(xs.empty() || ys.empty());
                int black = 0;
                int sums[4] = {};
                for (int sy : ys)
                    for (int sx : xs) {
                        black |= mask[std::size_t(sy * c.width + sx)];
                        for (int k = 0; k < 4; ++k)
                            sums[k] += colours[std::size_t((sy * c.width + sx) * 4 + k)];
                    }
                const int count = int(xs.size() * ys.size());
                ASSERT_EQ(lines[std::size_t(y * c.outWidth + x)], black) << x << "," << y;
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(mixed[std::size_t((y * c.outWidth + x) * 4 + k)],
                              (sums[k] + count / 2) / count)
                        << x << "," << y;
            }
    }
}

} // namespace
