#include "LineControls.h"

#include "BandSettings.h"
#include "HelperPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

namespace {

using Byte = std::uint8_t;

// Rows a band of the growing pass holds: enough that the context rows above and below, up to
// kMaxLineGrowth each, stay a small share of the work, and few enough to share out evenly.
constexpr int kMinGrowBandRows = 48;
constexpr int kGrowBandRows = 128;

// Shares `count` pieces of work out between the calling thread and the pool's helpers; each piece
// is taken by whoever is free, as helpers that start late are left out. `piece` gets the piece
// and the worker, below `threads`, and must not throw.
void ForEachPiece(int count, int threads, const std::function<void(int, int)>& piece)
{
    std::atomic<int> next{0};
    const std::function<void(int)> work = [&](int worker) {
        for (int i = next++; i < count; i = next++)
            piece(i, worker);
    };
    HelperPool::Instance().run(std::min(threads, count) - 1, work);
}

// 1 where the pixel is dark, 0 where it is light; `out` holds the row's width.
void DarkRow(const RasterView& raster, int y, Byte* out)
{
    const Byte* p = raster.row(y);
    const int width = raster.width;
    switch (raster.bitsPerPixel) {
    case 24:
        for (int x = 0; x < width; ++x, p += 3)
            out[x] = IsDark(p[2], p[1], p[0]);
        break;
    case 32:
        for (int x = 0; x < width; ++x, p += 4)
            out[x] = IsDark(p[2], p[1], p[0]);
        break;
    default:
        for (int x = 0; x < width; ++x) {
            const COLORREF c = ReadPixel(raster, x, y);
            out[x] = IsDark(GetRValue(c), GetGValue(c), GetBValue(c));
        }
        break;
    }
}

void WriteLine(const RasterView& raster, int x, int y, bool black)
{
    const Byte v = black ? 0 : 255;
    switch (raster.bitsPerPixel) {
    case 24: {
        Byte* p = raster.row(y) + 3 * std::ptrdiff_t(x);
        p[0] = p[1] = p[2] = v;
        break;
    }
    case 32: {
        Byte* p = raster.row(y) + 4 * std::ptrdiff_t(x);
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
        break;
    }
    default:
        WritePixel(raster, x, y, RGB(v, v, v));
        break;
    }
}

// Writes black or white where `changed` is 1. With no branch on the pixels at 24 and 32 bits: the
// changes follow the lines, too irregular for a prediction to hold.
void WriteChanged(const RasterView& raster, int y, const Byte* changed, bool black)
{
    Byte* p = raster.row(y);
    const Byte v = black ? 0 : 255;
    switch (raster.bitsPerPixel) {
    case 24:
        for (int x = 0; x < raster.width; ++x, p += 3) {
            const Byte keep = Byte(changed[x] - 1); // 0xFF keeps the pixel, 0 takes v
            p[0] = Byte((p[0] & keep) | (v & ~keep));
            p[1] = Byte((p[1] & keep) | (v & ~keep));
            p[2] = Byte((p[2] & keep) | (v & ~keep));
        }
        break;
    case 32:
        for (int x = 0; x < raster.width; ++x, p += 4) {
            const Byte keep = Byte(changed[x] - 1);
            p[0] = Byte((p[0] & keep) | (v & ~keep));
            p[1] = Byte((p[1] & keep) | (v & ~keep));
            p[2] = Byte((p[2] & keep) | (v & ~keep));
            p[3] = Byte(p[3] | ~keep);
        }
        break;
    default:
        for (int x = 0; x < raster.width; ++x)
            if (changed[x])
                WriteLine(raster, x, y, black);
        break;
    }
}

// ---- thicken and thin: a disc grows every pixel of one value ---------------------------------

// One row further down (or up) a column: 0 where the pixel is `grown`, else one more than the row
// before, up to `none`. Plain pointers, so that the loop vectorises.
void StepDistance(const Byte* __restrict mask, Byte* __restrict run, std::size_t width, Byte grown,
                  Byte none)
{
    for (std::size_t x = 0; x < width; ++x) {
        const Byte next = Byte(std::min<int>(run[x] + 1, none));
        run[x] = mask[x] == grown ? Byte(0) : next;
    }
}

void KeepNearer(Byte* __restrict distance, const Byte* __restrict run, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x)
        distance[x] = std::min(distance[x], run[x]);
}

// The pixels within `radius` of a pixel valued `grown` (Euclidean, the disc x^2 + y^2 <= r^2)
// take that value. Per column, the distance to the nearest such pixel above or below (capped
// past the radius) gives the half-width of the disc's row there; a row is then covered by two
// sweeps, the reach to the right from the left and to the left from the right.
void Grow(const RasterView& raster, Byte grown, int radius, int threads)
{
    const int width = raster.width, height = raster.height;
    const std::size_t w = std::size_t(width);
    std::vector<Byte> mask(w * std::size_t(height));
    // Several bands a worker, so that one that starts late or runs slow holds up little.
    const int bandRows =
        std::clamp((height + threads * 4 - 1) / (threads * 4), kMinGrowBandRows, kGrowBandRows);
    const int rowBands = (height + bandRows - 1) / bandRows;
    ForEachPiece(rowBands, threads, [&](int band, int) {
        const int end = std::min(height, (band + 1) * bandRows);
        for (int y = band * bandRows; y < end; ++y)
            DarkRow(raster, y, mask.data() + w * std::size_t(y));
    });

    const Byte none = Byte(radius + 1);
    // halfWidth[d]: how far the disc reaches sideways d rows from its centre; -1 past the disc.
    std::vector<int> halfWidth(std::size_t(radius) + 2, -1);
    for (int d = 0; d <= radius; ++d) {
        int h = int(std::sqrt(double(radius * radius - d * d)));
        while ((h + 1) * (h + 1) + d * d <= radius * radius)
            ++h;
        while (h * h + d * d > radius * radius)
            --h;
        halfWidth[std::size_t(d)] = h;
    }

    // Each worker's rows, taken before any pixel is written.
    struct Scratch
    {
        std::vector<Byte> distance, run;
        std::vector<Byte> covered;
    };
    std::vector<Scratch> scratch(std::size_t(std::min(threads, rowBands)));
    for (Scratch& s : scratch) {
        s.distance.resize(w * std::size_t(std::min(height, bandRows)));
        s.run.resize(w);
        s.covered.resize(w);
    }

    ForEachPiece(rowBands, threads, [&](int band, int worker) {
        const int first = band * bandRows;
        const int end = std::min(height, first + bandRows);
        Byte* const distance = scratch[std::size_t(worker)].distance.data();
        Byte* const run = scratch[std::size_t(worker)].run.data();
        Byte* const covered = scratch[std::size_t(worker)].covered.data();
        const int* const reachOf = halfWidth.data();
        std::fill(run, run + w, none);
        for (int y = std::max(0, first - radius); y < end; ++y) {
            StepDistance(mask.data() + w * std::size_t(y), run, w, grown, none);
            if (y >= first)
                std::copy(run, run + w, distance + w * std::size_t(y - first));
        }
        std::fill(run, run + w, none);
        for (int y = std::min(height - 1, end - 1 + radius); y >= first; --y) {
            StepDistance(mask.data() + w * std::size_t(y), run, w, grown, none);
            if (y < end)
                KeepNearer(distance + w * std::size_t(y - first), run, w);
        }

        for (int y = first; y < end; ++y) {
            const Byte* d = distance + w * std::size_t(y - first);
            const Byte* m = mask.data() + w * std::size_t(y);
            int reach = -1;
            for (int x = 0; x < width; ++x) {
                reach = std::max(reach, x + reachOf[d[x]]);
                covered[x] = reach >= x;
            }
            reach = width;
            for (int x = width - 1; x >= 0; --x) {
                reach = std::min(reach, x - reachOf[d[x]]);
                covered[x] = Byte((covered[x] | (reach <= x)) & (m[x] != grown));
            }
            WriteChanged(raster, y, covered, grown == 1);
        }
    });
}

// ---- despeckle and fill holes: regions by their size -----------------------------------------

struct Run
{
    std::int32_t start;
    std::int32_t end; // one past the last pixel
};

struct BandRuns
{
    int first = 0;
    int end = 0;
    std::vector<Run> runs;
    std::vector<std::uint32_t> rowStart; // index of each row's first run; one more at the end
    std::uint32_t offset = 0;            // the band's first run among all
};

std::uint32_t Find(std::vector<std::uint32_t>& parent, std::uint32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The smaller index becomes the root, so that every run's parent comes before it.
void Unite(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b)
{
    a = Find(parent, a);
    b = Find(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// Unites the runs of two neighbouring rows that touch: sideways by a corner too when `corners`.
void UniteRows(std::vector<std::uint32_t>& parent, const Run* above, std::uint32_t aboveFirst,
               std::uint32_t aboveCount, const Run* below, std::uint32_t belowFirst,
               std::uint32_t belowCount, bool corners)
{
    const int reach = corners ? 1 : 0;
    std::uint32_t i = 0, j = 0;
    while (i < aboveCount && j < belowCount) {
        const Run& a = above[i];
        const Run& b = below[j];
        if (a.start < b.end + reach && b.start < a.end + reach)
            Unite(parent, aboveFirst + i, belowFirst + j);
        if (a.end < b.end)
            ++i;
        else
            ++j;
    }
}

// The runs of pixels valued `value` in the band's rows.
void FindRuns(const RasterView& raster, Byte value, BandRuns& band)
{
    const int width = raster.width;
    std::vector<Byte> dark(std::size_t(width) + 1);
    band.rowStart.reserve(std::size_t(band.end - band.first) + 1);
    for (int y = band.first; y < band.end; ++y) {
        band.rowStart.push_back(std::uint32_t(band.runs.size()));
        DarkRow(raster, y, dark.data());
        dark[std::size_t(width)] = Byte(!value); // ends the last run
        int x = 0;
        while (x < width) {
            while (x < width && dark[std::size_t(x)] != value)
                ++x;
            if (x == width)
                break;
            const int start = x;
            while (dark[std::size_t(x)] == value)
                ++x;
            band.runs.push_back({start, x});
        }
    }
    band.rowStart.push_back(std::uint32_t(band.runs.size()));
}

// Regions of pixels valued `value` with fewer than `minimum` pixels take the other value; with
// `insideOnly`, a region that reaches the picture's edge is kept whatever its size.
void RemoveSmallRegions(const RasterView& raster, Byte value, bool corners, int minimum,
                        bool insideOnly, int threads)
{
    const int width = raster.width, height = raster.height;
    const int bandCount = std::max(1, std::min(height, threads * 4));
    std::vector<BandRuns> bands(static_cast<std::size_t>(bandCount));
    for (int b = 0; b < bandCount; ++b) {
        bands[std::size_t(b)].first = int(std::int64_t(height) * b / bandCount);
        bands[std::size_t(b)].end = int(std::int64_t(height) * (b + 1) / bandCount);
    }

    // Nothing is written until every band has its runs: a band that runs out of memory leaves
    // the picture as it was.
    std::atomic<bool> outOfMemory{false};
    ForEachPiece(bandCount, threads, [&](int b, int) {
        try {
            FindRuns(raster, value, bands[std::size_t(b)]);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    });
    if (outOfMemory)
        throw std::bad_alloc();

    std::uint64_t total = 0;
    for (BandRuns& band : bands) {
        band.offset = std::uint32_t(total);
        total += band.runs.size();
    }
    if (total == 0)
        return;
    std::vector<std::uint32_t> parent(total);

    ForEachPiece(bandCount, threads, [&](int b, int) {
        const BandRuns& band = bands[std::size_t(b)];
        for (std::size_t i = 0; i < band.runs.size(); ++i)
            parent[band.offset + i] = std::uint32_t(band.offset + i);
        for (int y = band.first + 1; y < band.end; ++y) {
            const std::size_t r = std::size_t(y - band.first);
            const std::uint32_t a0 = band.rowStart[r - 1], b0 = band.rowStart[r];
            UniteRows(parent, band.runs.data() + a0, band.offset + a0, b0 - a0,
                      band.runs.data() + b0, band.offset + b0, band.rowStart[r + 1] - b0, corners);
        }
    });
    for (int b = 1; b < bandCount; ++b) {
        const BandRuns& upper = bands[std::size_t(b) - 1];
        const BandRuns& lower = bands[std::size_t(b)];
        if (upper.end == upper.first || lower.end == lower.first)
            continue;
        const std::size_t last = std::size_t(upper.end - upper.first) - 1;
        const std::uint32_t a0 = upper.rowStart[last], a1 = upper.rowStart[last + 1];
        const std::uint32_t b1 = lower.rowStart[1];
        UniteRows(parent, upper.runs.data() + a0, upper.offset + a0, a1 - a0, lower.runs.data(),
                  lower.offset, b1, corners);
    }

    // Every parent comes before its child, so one pass in order leaves each run at its root.
    std::vector<std::uint32_t> size(total, 0);
    std::vector<Byte> atEdge(insideOnly ? total : 0, 0);
    for (const BandRuns& band : bands) {
        for (int y = band.first; y < band.end; ++y) {
            const std::size_t r = std::size_t(y - band.first);
            const bool edgeRow = y == 0 || y == height - 1;
            for (std::uint32_t k = band.rowStart[r]; k < band.rowStart[r + 1]; ++k) {
                const std::uint32_t i = band.offset + k;
                parent[i] = parent[parent[i]];
                const Run& run = band.runs[k];
                const std::uint32_t root = parent[i];
                size[root] = std::uint32_t(std::min<std::uint64_t>(
                    std::uint64_t(size[root]) + std::uint64_t(run.end - run.start), UINT32_MAX));
                if (insideOnly && (edgeRow || run.start == 0 || run.end == width))
                    atEdge[root] = 1;
            }
        }
    }

    ForEachPiece(bandCount, threads, [&](int b, int) {
        const BandRuns& band = bands[std::size_t(b)];
        for (int y = band.first; y < band.end; ++y) {
            const std::size_t r = std::size_t(y - band.first);
            for (std::uint32_t k = band.rowStart[r]; k < band.rowStart[r + 1]; ++k) {
                const std::uint32_t root = parent[band.offset + k];
                if (size[root] >= std::uint32_t(minimum) || (insideOnly && atEdge[root]))
                    continue;
                const Run& run = band.runs[k];
                for (int x = run.start; x < run.end; ++x)
                    WriteLine(raster, x, y, value == 0);
            }
        }
    });
}

} // namespace

void RunLineControl(const RasterView& raster, LineControl control, int amount)
{
    if (raster.isEmpty() || amount < 1)
        return;
    const int threads = std::max(1, PlannedThreads(raster.width, raster.height));
    switch (control) {
    case LineControl::Thicken:
        if (amount <= kMaxLineGrowth)
            Grow(raster, 1, amount, threads);
        break;
    case LineControl::Thin:
        if (amount <= kMaxLineGrowth)
            Grow(raster, 0, amount, threads);
        break;
    case LineControl::Despeckle:
        RemoveSmallRegions(raster, 1, true, amount, false, threads);
        break;
    case LineControl::FillHoles:
        RemoveSmallRegions(raster, 0, false, amount, true, threads);
        break;
    }
}
