// The band settings of the pixel path: the helper threads a run uses, the rows a band holds and
// the kernels it runs. One value for the whole process, kept here alone; a run reads it once, at
// its start, and follows it to the end.
#pragma once

enum class KernelChoice
{
    Best,     // AVX2 where the processor has it, else portable
    Portable, // the baseline instruction set
    Avx2      // AVX2; a run falls back to portable where the processor lacks it
};

struct BandedPathSettings
{
    int threads = 0;  // 0: one per hardware thread, fewer on small pictures
    int bandRows = 0; // 0: chosen from the picture height and the thread count
    KernelChoice kernels = KernelChoice::Best;
};

// Meant to be set while no run is going on (tests and benchmarks); the program keeps the
// defaults.
void SetBandedPathSettings(const BandedPathSettings& settings);
BandedPathSettings GetBandedPathSettings();

// How a run on a picture of this size shares out its rows.
struct BandPlan
{
    int threads = 1; // at least 1, the calling thread included
    int bandRows = 1;
};
BandPlan PlanBands(const BandedPathSettings& settings, int width, int height);

// The thread count that a run on a picture of this size would use now, at most: helpers busy
// with another run, or not running by the time the work is done, are left out.
int PlannedThreads(int width, int height);
