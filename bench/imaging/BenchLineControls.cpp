// The line controls on the outline of a 24-megapixel photo-like picture, beside OpenCV's dilate,
// erode and connectedComponentsWithStats on the same lines (a one-byte mask, the same threads).
// Prints the median of several runs of each, in milliseconds.
//
//   bench_line_controls [RUNS]
#include "BenchPhoto.h"
#include "LineControls.h"
#include "PixelPath.h"

#if QUILLET_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Every control starts from one outline, kept as a byte copy, because RunLineControl works on the
// photo's own pixels. The OpenCV calls read a mask made once from the same lines and write to
// separate outputs, so they need no restoring between runs. Both sides are timed by MedianMs and
// end up in one row per control.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// `before` runs ahead of the clock, so putting the picture back is not counted. `runs` must be at
// least 1, or the last line would index an empty vector.
double MedianMs(int runs, const std::function<void()>& before, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        before();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 7 runs this is index 3, the exact middle; with 6 it is also index 3, the upper of the
    // two middle times.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 and, like a negative count, becomes one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    Photo photo(kWidth, kHeight);
    RunOperation(photo.view(), Operation::Outline, {50, false});
    // A row is 6000 x 3 = 18000 bytes, already a multiple of four, so the copy holds 72,000,000
    // bytes.
    const std::vector<std::uint8_t> lines(photo.storage(),
                                          photo.storage() + photo.pitch() * kHeight);
    const auto restore = [&] { std::copy(lines.begin(), lines.end(), photo.storage()); };

    struct Case
    {
        const char* name;
        LineControl control;
        int amount;
    };
    const Case cases[] = {
        {"thicken 1", LineControl::Thicken, 1},
        {"thicken 20", LineControl::Thicken, 20},
        {"thin 1", LineControl::Thin, 1},
        {"thin 20", LineControl::Thin, 20},
        {"despeckle 50", LineControl::Despeckle, 50},
        {"fill-holes 50", LineControl::FillHoles, 50},
    };
    std::printf("%d x %d outline, median of %d runs, ms\n", kWidth, kHeight, runs);
    std::printf("%-16s %10s %12s\n", "control", "quillet", "opencv");

#if QUILLET_BENCH_OPENCV
    cv::Mat mask(kHeight, kWidth, CV_8U);
    const auto makeMask = [&] {
        restore();
        const RasterView view = photo.view();
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* p = view.row(y);
            std::uint8_t* out = mask.ptr<std::uint8_t>(y);
            // Pixels lie blue, green, red, hence the reversed indices. Lines become 255 because
            // dilate grows bright areas and the labelling takes nonzero pixels as foreground.
            for (int x = 0; x < kWidth; ++x)
                out[x] = IsDark(p[3 * x + 2], p[3 * x + 1], p[3 * x]) ? 255 : 0;
        }
    };
    makeMask();
    cv::Mat result, labels, stats, centroids;
#endif

    // The helper threads start on the first run; that is no part of any control's cost.
    RunLineControl(photo.view(), LineControl::Thicken, 1);
    for (const Case& c : cases) {
        const double ours =
            MedianMs(runs, restore, [&] { RunLineControl(photo.view(), c.control, c.amount); });
        // Stays negative in a build without OpenCV, which selects the text column below.
        double peer = -1;
#if QUILLET_BENCH_OPENCV
        // Amount 1 gives a 3 x 3 disc, amount 20 one of 41 x 41.
        const int size = 2 * c.amount + 1;
        const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size));
        switch (c.control) {
        case LineControl::Thicken:
            peer = MedianMs(
                runs, [] {}, [&] { cv::dilate(mask, result, disc); });
            break;
        case LineControl::Thin:
            peer = MedianMs(
                runs, [] {}, [&] { cv::erode(mask, result, disc); });
            break;
        case LineControl::Despeckle:
            peer = MedianMs(
                runs, [] {},
                [&] {
                    cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
                });
            break;
        case LineControl::FillHoles:
            peer = MedianMs(
                runs, [] {},
                [&] {
                    // Holes are background, so black and white swap first, inside the timed span.
                    // Joining by 4 neighbours keeps a hole from leaking out through a diagonal
                    // line.
                    cv::Mat white = 255 - mask;
                    cv::connectedComponentsWithStats(white, labels, stats, centroids, 4, CV_32S);
                });
            break;
        }
#endif
        if (peer >= 0)
            std::printf("%-16s %10.1f %12.1f\n", c.name, ours, peer);
        else
            std::printf("%-16s %10.1f %12s\n", c.name, ours, "(no OpenCV)");
    }
#if QUILLET_BENCH_OPENCV
    std::printf("opencv: labels and statistics only, the small regions not yet removed; the "
                "threads: %d\n",
                cv::getNumThreads());
#endif
    return 0;
}
