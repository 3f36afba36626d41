// The row kernels for the baseline instruction set.
#include "BandKernelBodies.h"

constinit const BandKernels g_portableBandKernels = MakeBandKernels("portable");
