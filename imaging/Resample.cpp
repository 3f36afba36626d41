/*
 * Scales by first working out, for each target column and row, which source pixels lie under it,
 * and then combining those pixels: lines by OR, colours by their mean. Both functions build the
 * same kind of span tables and fill the caller's buffer row by row while still reading the source,
 * so the two must not overlap.
 */
#include "Resample.h"

#include <algorithm>
#include <vector>

// Enlarging 2 pixels to 5 takes source pixels 0, 0, 1, 1, 1; shrinking 5 to 2 gives [0, 3) and [2,
// 5), so pixel 2 counts in both. The 64-bit products keep large sizes from overflowing.
SourceSpan SpanUnder(int i, int from, int to)
{
    if (to >= from) {
        // The pixel under the target pixel's centre.
        const int at = int((2 * std::int64_t(i) + 1) * from / (2 * std::int64_t(to)));
        return {at, at + 1};
    }
    const int first = int(std::int64_t(i) * from / to);
    // Rounded up, so that a pixel only partly under the target is still included.
    const int end = int(((std::int64_t(i) + 1) * from + to - 1) / to);
    return {first, std::max(end, first + 1)};
}

namespace {

std::vector<SourceSpan> Spans(int from, int to)
{
    std::vector<SourceSpan> spans(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i)
        spans[std::size_t(i)] = SpanUnder(i, from, to);
    return spans;
}

} // namespace

void ResampleLines(const std::uint8_t* mask, int width, int height, std::uint8_t* out, int outWidth,
                   int outHeight)
{
    const std::vector<SourceSpan> columns = Spans(width, outWidth);
    const std::vector<SourceSpan> rows = Spans(height, outHeight);
    // Each source row once: the black of its spans, then rows of a span together.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(outWidth));
    for (int y = 0; y < outHeight; ++y) {
        std::uint8_t* dst = out + std::size_t(y) * std::size_t(outWidth);
        // The source rows are OR-ed into this one, so it has to start white.
        std::fill(dst, dst + outWidth, 0);
        for (int sy = rows[std::size_t(y)].first; sy < rows[std::size_t(y)].end; ++sy) {
            const std::uint8_t* src = mask + std::size_t(sy) * std::size_t(width);
            for (int x = 0; x < outWidth; ++x) {
                std::uint8_t black = 0;
                for (int sx = columns[std::size_t(x)].first; sx < columns[std::size_t(x)].end; ++sx)
                    black |= src[sx];
                dst[x] |= black;
            }
        }
    }
}

void ResampleColours(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
                     int outWidth, int outHeight)
{
    const std::vector<SourceSpan> columns = Spans(width, outWidth);
    const std::vector<SourceSpan> rows = Spans(height, outHeight);
    std::vector<std::uint32_t> sums(std::size_t(outWidth) * 4);
    for (int y = 0; y < outHeight; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const SourceSpan r = rows[std::size_t(y)];
        for (int sy = r.first; sy < r.end; ++sy) {
            const std::uint8_t* src = pixels + std::size_t(sy) * std::size_t(width) * 4;
            for (int x = 0; x < outWidth; ++x)
                for (int sx = columns[std::size_t(x)].first; sx < columns[std::size_t(x)].end; ++sx)
                    for (int c = 0; c < 4; ++c)
                        sums[std::size_t(x) * 4 + std::size_t(c)] +=
                            src[std::size_t(sx) * 4 + std::size_t(c)];
        }
        std::uint8_t* dst = out + std::size_t(y) * std::size_t(outWidth) * 4;
        for (int x = 0; x < outWidth; ++x) {
            // The number of pixels under this dot. Half of it is added before the division to
            // round: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
            const std::uint32_t count =
                std::uint32_t(columns[std::size_t(x)].end - columns[std::size_t(x)].first) *
                std::uint32_t(r.end - r.first);
            for (int c = 0; c < 4; ++c)
                dst[x * 4 + c] =
                    std::uint8_t((sums[std::size_t(x) * 4 + std::size_t(c)] + count / 2) / count);
        }
    }
}
