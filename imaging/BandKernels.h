// Row kernels of the banded pixel path, one table per instruction set.
//
// Rows are interleaved channel bytes with `Step` bytes per pixel: 3 for blue, green, red and 4
// for blue, green, red, alpha (the fourth byte is carried along and never decides anything).
// Masks hold 0 or 0xFF per pixel or per element. Every kernel writes only what it is said to write.
#pragma once

#include <cstdint>

struct BandKernels
{
    using Byte = std::uint8_t;

    // One smoothed row from the rows above, at and below; the first and last pixel keep the
    // values of `mid`. Width at least 3.
    using SmoothFn = void (*)(const Byte* up, const Byte* mid, const Byte* down, Byte* out,
                              int width);
    // edges[i] = 0xFF where the squared gradient of element i reaches `bound`, 0 elsewhere, for
    // i = Step .. Step*(width-1) - 1 (the first and last pixel are left alone). Width at least 3;
    // bound 1 .. 7396.
    using EdgesFn = void (*)(const Byte* up, const Byte* mid, const Byte* down, Byte* edges,
                             int width, int bound);
    // A picture row: black where any colour element of the pixel is set in `edges`, white
    // elsewhere; alpha 255.
    using ShadeFn = void (*)(const Byte* edges, Byte* out, int width);
    using LitFn = void (*)(const Byte* row, Byte* lit, int width);
    // change[x] for x = 1 .. width-2: 0xFF where the count of lit pixels in the 3x3 block is at
    // least 5 (opening) or at most 3 (closing). Width at least 3.
    using VoteFn = void (*)(const Byte* up, const Byte* mid, const Byte* down, Byte* change,
                            int width, bool opening);
    // Pixels with change[x] set take `value` in every colour byte, the others keep theirs;
    // alpha 255 everywhere.
    using ApplyFn = void (*)(const Byte* change, Byte* row, int width, Byte value);

    const char* name;
    SmoothFn smooth3, smooth4;
    EdgesFn edges3, edges4;
    ShadeFn shade3, shade4;
    LitFn lit3, lit4;
    VoteFn vote;
    ApplyFn apply3, apply4;
};

// Plain loops for the compiler's baseline instruction set.
extern const BandKernels g_portableBandKernels;
#if QUILLET_AVX2_KERNELS
// The same loops compiled for AVX2; only for processors that have it.
extern const BandKernels g_avx2BandKernels;
#endif
