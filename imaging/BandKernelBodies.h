// The row kernels as plain loops, shaped for the vectoriser: 16-bit lanes, no branches.
//
// Included by one source file per instruction set, each compiled with its own target flags. The
// anonymous namespace gives every includer its own copies, so that the linker can never merge an
// AVX2 instantiation into the portable table.
#pragma once

#include "BandKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using Byte = std::uint8_t;
using U16 = std::uint16_t;
using I16 = std::int16_t;

// Gradient components are clamped to this before squaring. The largest bound is 86^2 = 7396, so
// a component of 87 or more passes every bound alone; below that the squares stay exact, and
// their sum (at most 2 * 87^2) fits 16 bits.
constexpr int kGradientCap = 87;

// Elements per pass of the separable loops below, so that their column sums stay in L1.
constexpr std::ptrdiff_t kChunk = 512;

// The smoothing as a column pass then a row pass, both contiguous loops.
template <int Step>
void SmoothRow(const Byte* __restrict up, const Byte* __restrict mid, const Byte* __restrict down,
               Byte* __restrict out, int width)
{
    const std::ptrdiff_t n = std::ptrdiff_t(Step) * width;
    U16 sums[kChunk + 2 * Step];
    for (std::ptrdiff_t start = Step; start < n - Step; start += kChunk) {
        const std::ptrdiff_t count = std::min(kChunk, n - Step - start);
        const std::ptrdiff_t from = start - Step;
        for (std::ptrdiff_t j = 0; j < count + 2 * Step; ++j)
            sums[j] = U16(up[from + j] + 2 * mid[from + j] + down[from + j]);
        const U16* v = sums + Step;
        for (std::ptrdiff_t i = 0; i < count; ++i)
            out[start + i] = Byte(U16(v[i - Step] + 2 * v[i] + v[i + Step]) >> 4);
    }
    std::memcpy(out, mid, Step);
    std::memcpy(out + n - Step, mid + n - Step, Step);
}

// Edge masks of elements [from, to) of a row; from >= Step and to <= n - Step.
template <int Step>
void EdgeElements(const Byte* __restrict up, const Byte* __restrict mid,
                  const Byte* __restrict down, Byte* __restrict edges, std::ptrdiff_t from,
                  std::ptrdiff_t to, int bound)
{
    const I16 limit = I16(bound);
    for (std::ptrdiff_t i = from; i < to; ++i) {
        const I16 gx = I16((up[i + Step] - up[i - Step]) + 2 * (mid[i + Step] - mid[i - Step]) +
                           (down[i + Step] - down[i - Step]));
        const I16 gy = I16((down[i - Step] + 2 * down[i] + down[i + Step]) -
                           (up[i - Step] + 2 * up[i] + up[i + Step]));
        I16 ax = gx < 0 ? I16(-gx) : gx;
        I16 ay = gy < 0 ? I16(-gy) : gy;
        ax = ax < kGradientCap ? ax : I16(kGradientCap);
        ay = ay < kGradientCap ? ay : I16(kGradientCap);
        const I16 m = I16(ax * ax + ay * ay);
        edges[i] = m >= limit ? 0xFF : 0;
    }
}

// The gradient as a column pass (sums and differences) then a row pass.
template <int Step>
void EdgesRow(const Byte* __restrict up, const Byte* __restrict mid, const Byte* __restrict down,
              Byte* __restrict edges, int width, int bound)
{
    const std::ptrdiff_t n = std::ptrdiff_t(Step) * width;
    const I16 limit = I16(bound);
    I16 sums[kChunk + 2 * Step];
    I16 differences[kChunk + 2 * Step];
    for (std::ptrdiff_t start = Step; start < n - Step; start += kChunk) {
        const std::ptrdiff_t count = std::min(kChunk, n - Step - start);
        const std::ptrdiff_t from = start - Step;
        for (std::ptrdiff_t j = 0; j < count + 2 * Step; ++j) {
            sums[j] = I16(up[from + j] + 2 * mid[from + j] + down[from + j]);
            differences[j] = I16(down[from + j] - up[from + j]);
        }
        const I16* sv = sums + Step;
        const I16* dv = differences + Step;
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            const I16 gx = I16(sv[i + Step] - sv[i - Step]);
            const I16 gy = I16(dv[i - Step] + 2 * dv[i] + dv[i + Step]);
            I16 ax = gx < 0 ? I16(-gx) : gx;
            I16 ay = gy < 0 ? I16(-gy) : gy;
            ax = ax < kGradientCap ? ax : I16(kGradientCap);
            ay = ay < kGradientCap ? ay : I16(kGradientCap);
            const I16 m = I16(ax * ax + ay * ay);
            edges[start + i] = m >= limit ? 0xFF : 0;
        }
    }
}

template <int Step> void ShadeRow(const Byte* __restrict edges, Byte* __restrict out, int width)
{
    for (int x = 0; x < width; ++x) {
        const Byte any = Byte(edges[Step * x] | edges[Step * x + 1] | edges[Step * x + 2]);
        const Byte value = any ? 0 : 0xFF;
        out[Step * x] = value;
        out[Step * x + 1] = value;
        out[Step * x + 2] = value;
        if constexpr (Step == 4)
            out[Step * x + 3] = 0xFF;
    }
}

template <int Step> void LitRow(const Byte* __restrict row, Byte* __restrict lit, int width)
{
    for (int x = 0; x < width; ++x)
        lit[x] = row[Step * x + 1] != 0 ? 1 : 0;
}

void VoteRow(const Byte* __restrict up, const Byte* __restrict mid, const Byte* __restrict down,
             Byte* __restrict change, int width, bool opening)
{
    // Open changes a block of 5..9 lit pixels, close one of 0..3: both as count - low <= span.
    const Byte low = opening ? 5 : 0;
    const Byte span = opening ? 4 : 3;
    for (int x = 1; x < width - 1; ++x) {
        const Byte count = Byte(up[x - 1] + mid[x - 1] + down[x - 1] + up[x] + mid[x] + down[x] +
                                up[x + 1] + mid[x + 1] + down[x + 1]);
        change[x] = Byte(count - low) <= span ? 0xFF : 0;
    }
}

template <int Step>
void ApplyRow(const Byte* __restrict change, Byte* __restrict row, int width, Byte value)
{
    for (int x = 0; x < width; ++x) {
        const Byte c = change[x];
        for (int k = 0; k < 3; ++k)
            row[Step * x + k] = Byte((row[Step * x + k] & ~c) | (value & c));
        if constexpr (Step == 4)
            row[Step * x + 3] = 0xFF;
    }
}

constexpr BandKernels MakeBandKernels(const char* name)
{
    return {name,        SmoothRow<3>, SmoothRow<4>, EdgesRow<3>, EdgesRow<4>, ShadeRow<3>,
            ShadeRow<4>, LitRow<3>,    LitRow<4>,    VoteRow,     ApplyRow<3>, ApplyRow<4>};
}

} // namespace
