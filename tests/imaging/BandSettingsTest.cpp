// How a run shares out its rows: the settings as set, and the defaults by picture size.
#include "BandSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

struct PlanCase
{
    BandedPathSettings settings;
    int width;
    int height;
    int threads; // 0: one per hardware thread, at most 16
    int bandRows;
};

TEST(BandSettingsTest, PlanFollowsTheSettingsAndThePictureSize)
{
    const int hardware = std::clamp(int(std::thread::hardware_concurrency()), 1, 16);
    const PlanCase cases[] = {
        {{}, 64, 64, 1, 64},           // small: the calling thread alone, one band
        {{}, 511, 256, 1, 256},        // one pixel short of the limit
        {{0, 40}, 511, 256, 1, 40},    // rows as set, even alone
        {{3, 0}, 64, 64, 3, 16},       // threads as set; bands never under 16 rows
        {{3, 0}, 64, 1000, 3, 84},     // 12 bands
        {{20, 0}, 10, 10000, 20, 157}, // 64 bands at the most
        {{2, 5}, 9, 9, 2, 5},
    };
    for (const PlanCase& c : cases) {
        const BandPlan plan = PlanBands(c.settings, c.width, c.height);
        EXPECT_EQ(plan.threads, c.threads) << c.width << "x" << c.height;
        EXPECT_EQ(plan.bandRows, c.bandRows) << c.width << "x" << c.height;
    }
    // Past the limit, one thread per hardware thread.
    const BandPlan large = PlanBands({}, 512, 256);
    EXPECT_EQ(large.threads, hardware);
    // 256 rows in 4, 8 or 12 bands, or in 16 or more bands of 16 rows.
    const int rows[] = {256, 32, 22, 16};
    EXPECT_EQ(large.bandRows, rows[std::min(hardware, 4) - 1]);
}

TEST(BandSettingsTest, OneValueSetWholeWithNegativesReadAsDefaults)
{
    const BandedPathSettings saved = GetBandedPathSettings();
    SetBandedPathSettings({-3, -1, KernelChoice::Portable});
    const BandedPathSettings read = GetBandedPathSettings();
    EXPECT_EQ(read.threads, 0);
    EXPECT_EQ(read.bandRows, 0);
    EXPECT_EQ(read.kernels, KernelChoice::Portable);
    EXPECT_EQ(PlannedThreads(64, 64), 1);
    SetBandedPathSettings(saved);
}

} // namespace
