// The banded pixel path behind RunOperation, and the knobs that tests and benchmarks turn.
//
// A run reads the picture once and writes it once: the passes of an operation are fused into one
// sweep over bands of rows, each band worked through a few rows held in cache, and the bands are
// shared out between the calling thread and helper threads kept from run to run. A run starts
// and ends on the calling thread. Results are those of RunOperationReference byte for byte.
#pragma once

#include "BandSettings.h"
#include "PixelPath.h"

// Whether this build has the AVX2 kernels and this processor can run them.
bool HaveAvx2Kernels();
// "avx2" or "portable": the kernel set that a run would use now.
const char* ActiveKernelName();

// The smallest squared gradient gx^2 + gy^2 that turns a channel black at threshold value t
// (0..255): black means 255 - 3*min(255, floor(sqrt(m))) < t.
constexpr int BlackGradientBound(int t)
{
    const int d = (255 - t) / 3 + 1; // the least magnitude with 3*d > 255 - t; at most 86
    return d * d;
}
