#include "KernelPasses.h"

#include "ChannelBuffers.h"

#include <cmath>
#include <cstddef>

// The passes walk the buffers column by column (x outside, y inside), as the definition does; the
// order changes no result, and the banded path is the fast one.

namespace {

// Indices are wider than int: 3*W*H may pass INT_MAX on a large picture.
std::ptrdiff_t Index(int x, int y, int width)
{
    return (std::ptrdiff_t(y) * width + x) * 3;
}

constexpr int kGaussWeights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
constexpr int kSobelX[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
constexpr int kSobelY[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};

// Sum of weight * source over the 3x3 block of (x, y) in channel c; weights[dy + 1][dx + 1].
int Convolve(const int* source, int width, int x, int y, int c, const int (&weights)[3][3])
{
    int s = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            s += weights[dy + 1][dx + 1] * source[Index(x + dx, y + dy, width) + c];
    return s;
}

void CopyChannels(const int* from, int* to, int width, int height)
{
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < 3; ++c)
                to[Index(x, y, width) + c] = from[Index(x, y, width) + c];
}

void CopySourceToResult(int width, int height)
{
    CopyChannels(g_pSource, g_pResult, width, height);
}

enum class Vote
{
    Opening,
    Closing
};

// Open and close are one routine: a 3x3 count of lit pixels (green > 0) and a test on it.
void ApplyVote(int width, int height, Vote vote)
{
    CopySourceToResult(width, height);
    if (width <= 2 || height <= 2)
        return;
    const int* source = g_pSource;
    int* result = g_pResult;
    for (int x = 1; x <= width - 2; ++x) {
        for (int y = 1; y <= height - 2; ++y) {
            int count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (source[Index(x + dx, y + dy, width) + 1] > 0)
                        ++count;
            const bool change = vote == Vote::Opening ? count >= 5 : count <= 3;
            if (change) {
                const int value = vote == Vote::Opening ? 255 : 0;
                for (int c = 0; c < 3; ++c)
                    result[Index(x, y, width) + c] = value;
            }
        }
    }
}

} // namespace

void ApplyGauss(int width, int height)
{
    CopySourceToResult(width, height);
    if (width <= 2 || height <= 2)
        return;
    const int* source = g_pSource;
    int* result = g_pResult;
    for (int x = 1; x <= width - 2; ++x) {
        for (int y = 1; y <= height - 2; ++y) {
            for (int c = 0; c < 3; ++c) {
                int v = Convolve(source, width, x, y, c, kGaussWeights) / 16;
                if (v < 0)
                    v = 0;
                if (v > 255)
                    v = 255;
                result[Index(x, y, width) + c] = v;
            }
        }
    }
}

void CopyBack(int width, int height)
{
    CopyChannels(g_pResult, g_pSource, width, height);
}

void ApplySobel(int width, int height)
{
    int* result = g_pResult;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < 3; ++c)
                result[Index(x, y, width) + c] = 255;
    if (width <= 2 || height <= 2)
        return;
    const int* source = g_pSource;
    for (int x = 1; x <= width - 2; ++x) {
        for (int y = 1; y <= height - 2; ++y) {
            for (int c = 0; c < 3; ++c) {
                const int gx = Convolve(source, width, x, y, c, kSobelX);
                const int gy = Convolve(source, width, x, y, c, kSobelY);
                const int m = gx * gx + gy * gy;
                const double s = std::sqrt(double(m));
                int d;
                if (s < 0)
                    d = 0;
                else if (s > 255)
                    d = 255;
                else
                    d = int(s);
                result[Index(x, y, width) + c] = d;
            }
        }
    }
}

void ApplyOpening(int width, int height)
{
    ApplyVote(width, height, Vote::Opening);
}

void ApplyClosing(int width, int height)
{
    ApplyVote(width, height, Vote::Closing);
}
