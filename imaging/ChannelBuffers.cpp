/*
 * Moves a picture's pixels between a raster and two int buffers, where the passes work on them.
 * The raw pointers that passes use are only views; the unique_ptrs own the memory, and both are
 * per thread, so allocation, reading, passes, write-back and release must happen on one thread.
 * Allocation comes first, with the raster's own width and height, since reading and writing back
 * index the buffers without checking them.
 */
#include "ChannelBuffers.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

constinit thread_local int* g_pSource = nullptr;
constinit thread_local int* g_pResult = nullptr;

void CheckChannelBufferSize(int width, int height)
{
    if (width < 0 || height < 0)
        throw std::bad_alloc();
    constexpr std::size_t maxElements =
        std::size_t(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int);
    const std::size_t w = std::size_t(width);
    const std::size_t h = std::size_t(height);
    // Dividing the limit keeps the check itself from overflowing, and w != 0 guards the division.
    // With a 32-bit ptrdiff_t and 4-byte int the limit is 536870911 elements, so at width 20000 a
    // height of 8947 passes and 8948 throws.
    if (w != 0 && h > maxElements / 3 / w)
        throw std::bad_alloc();
}

namespace {

// The owners behind the two pointers above.
thread_local std::unique_ptr<int[]> t_source;
thread_local std::unique_ptr<int[]> t_result;

std::size_t ElementCount(int width, int height)
{
    CheckChannelBufferSize(width, height);
    return 3 * std::size_t(width) * std::size_t(height);
}

std::ptrdiff_t Index(int x, int y, int width)
{
    // Widening y first makes the whole product wider than int where ptrdiff_t is. At width 4,
    // pixel (1, 2) starts at (2*4 + 1)*3 = 27.
    return (std::ptrdiff_t(y) * width + x) * 3;
}

} // namespace

void AllocateChannelBuffers(int width, int height)
{
    const std::size_t count = ElementCount(width, height);
    // Contents stay undefined: the read fills the source and every pass writes all of the result.
    auto source = std::make_unique_for_overwrite<int[]>(count);
    auto result = std::make_unique_for_overwrite<int[]>(count); // frees the source if it throws
    // The old buffers go only once both new ones exist, so a failed allocation leaves them and
    // their pointers usable.
    ReleaseChannelBuffers();
    t_source = std::move(source);
    t_result = std::move(result);
    g_pSource = t_source.get();
    g_pResult = t_result.get();
}

void ReleaseChannelBuffers()
{
    g_pSource = nullptr;
    t_source.reset();
    g_pResult = nullptr;
    t_result.reset();
}

void ReadPixels(const RasterView& raster)
{
    if (raster.isEmpty())
        return;
    const int width = raster.width, height = raster.height;
    int* source = g_pSource;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const COLORREF c = ReadPixel(raster, x, y);
            const std::ptrdiff_t i = Index(x, y, width);
            // COLORREF keeps red in its low byte: 0x00102030 gives 48, 32, 16.
            source[i] = int(c & 0xFF);
            source[i + 1] = int((c >> 8) & 0xFF);
            source[i + 2] = int((c >> 16) & 0xFF);
        }
    }
}

void WriteBackColours(const RasterView& raster)
{
    if (raster.isEmpty())
        return;
    const int width = raster.width, height = raster.height;
    const int* result = g_pResult;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const std::ptrdiff_t i = Index(x, y, width);
            // The masks stop a value above 255 from spilling into the next channel; 300 is written
            // as 44.
            const COLORREF c = COLORREF(result[i] & 0xFF) | (COLORREF(result[i + 1] & 0xFF) << 8) |
                               (COLORREF(result[i + 2] & 0xFF) << 16);
            WritePixel(raster, x, y, c);
        }
    }
}

void WriteBackThreshold(const RasterView& raster, int t)
{
    if (raster.isEmpty())
        return;
    const int width = raster.width, height = raster.height;
    const int* result = g_pResult;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const std::ptrdiff_t i = Index(x, y, width);
            // The least of the three values comes from the largest channel and decides the pixel.
            // Results 10, 40, 20 give 225, 135, 195, so v is 135: black at t = 136, white at t =
            // 135. Nothing is clamped, so a result of 86 gives -3 and is black even at t = 0.
            int v = 255 - 3 * result[i];
            for (int c = 1; c < 3; ++c) {
                const int vc = 255 - 3 * result[i + c];
                if (vc < v)
                    v = vc;
            }
            WritePixel(raster, x, y, v < t ? COLORREF(0x000000) : COLORREF(0xFFFFFF));
        }
    }
}
