#include "BandSettings.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

// Below this many pixels a run is over before a helper thread would have started.
constexpr long long kMinPixelsForThreads = 1 << 17;
// A run reads and writes memory at a few bytes per cycle; past this many threads the memory bus,
// not the cores, sets the pace, and each thread only adds its start-up and its row buffers.
constexpr int kMaxThreads = 16;
// Bands per thread when the height allows: spare bands even out threads that the system slows.
constexpr int kBandsPerThread = 4;
constexpr int kMinBandRows = 16;
constexpr int kMaxBands = 64;

std::mutex g_lock;
BandedPathSettings g_settings;

int HardwareThreads()
{
    static const int count = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads);
    return count;
}

int ThreadsFor(const BandedPathSettings& settings, int width, int height)
{
    if (settings.threads > 0)
        return settings.threads;
    if (width <= 0 || height <= 0 || (long long)width * height < kMinPixelsForThreads)
        return 1;
    return HardwareThreads();
}

int DefaultBandRows(int height, int threads)
{
    if (threads <= 1)
        return height;
    // Every band keeps copies of the rows around it; many cores must not make that many MB.
    const int bands = std::min(threads * kBandsPerThread, kMaxBands);
    return std::max(kMinBandRows, (height + bands - 1) / bands);
}

} // namespace

void SetBandedPathSettings(const BandedPathSettings& settings)
{
    const std::lock_guard guard(g_lock);
    g_settings = {std::max(settings.threads, 0), std::max(settings.bandRows, 0), settings.kernels};
}

BandedPathSettings GetBandedPathSettings()
{
    const std::lock_guard guard(g_lock);
    return g_settings;
}

BandPlan PlanBands(const BandedPathSettings& settings, int width, int height)
{
    const int threads = ThreadsFor(settings, width, height);
    return {threads, settings.bandRows > 0 ? settings.bandRows : DefaultBandRows(height, threads)};
}

int PlannedThreads(int width, int height)
{
    return ThreadsFor(GetBandedPathSettings(), width, height);
}
