// The row kernels again, compiled for AVX2: this file alone gets -mavx2. It holds no code that
// runs before the processor has been asked; the table is constant data.
#include "BandKernelBodies.h"

constinit const BandKernels g_avx2BandKernels = MakeBandKernels("avx2");
