// The native side of the page's benchmark (bench/web/bench_web.py): RunOperation on the RGBA
// pixels that the page works on, read from a raw file, timed on one thread with each kernel set
// and on all threads, as the desktop program runs it.
//
//   bench_web_native RGBA_FILE WIDTH HEIGHT OP THRESHOLD GAUSS REPEATS [RESULT_FILE]
//
// Prints one line per setting: "name milliseconds" (the median of the repeats). RESULT_FILE gets
// the result's RGBA rows, for the driver to check against the page's.
#include "BandSettings.h"
#include "BandedPath.h"
#include "PixelPath.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

double MedianMilliseconds(std::vector<std::uint8_t>& pixels,
                          const std::vector<std::uint8_t>& source, int width, int height,
                          Operation op, const OutlineSettings& settings, int repeats)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        pixels = source;
        const RasterView view{width,         height,  32, std::ptrdiff_t(width) * 4,
                              pixels.data(), nullptr, 0};
        const auto start = std::chrono::steady_clock::now();
        RunOperation(view, op, settings);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 8) {
        std::fprintf(stderr, "usage: bench_web_native RGBA_FILE WIDTH HEIGHT OP THRESHOLD GAUSS "
                             "REPEATS [RESULT_FILE]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> source{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const auto op = Operation(std::atoi(argv[4]));
    const OutlineSettings settings{std::atoi(argv[5]), std::atoi(argv[6]) != 0};
    const int repeats = std::max(1, std::atoi(argv[7]));
    if (width <= 0 || height <= 0 || source.size() != std::size_t(width) * height * 4) {
        std::fprintf(stderr, "bench_web_native: %s does not hold %d x %d RGBA pixels\n", argv[1],
                     width, height);
        return 1;
    }

    std::vector<std::uint8_t> pixels;
    const struct
    {
        const char* name;
        BandedPathSettings band;
    } runs[] = {{"native-1-thread-portable", {1, 0, KernelChoice::Portable}},
                {"native-1-thread-best", {1, 0, KernelChoice::Best}},
                {"native-all-threads", {0, 0, KernelChoice::Best}}};
    for (const auto& run : runs) {
        SetBandedPathSettings(run.band);
        const double ms = MedianMilliseconds(pixels, source, width, height, op, settings, repeats);
        std::printf("%s %.1f %s\n", run.name, ms,
                    run.band.kernels == KernelChoice::Portable ? "portable" : ActiveKernelName());
    }
    if (argc > 8) {
        std::ofstream out(argv[8], std::ios::binary);
        out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    }
    return 0;
}
