// Tracing a 24-megapixel line picture into SVG: the goal is under 2 s. The line pictures are
// outlines, as a user would save them: of a real photo repeated to 6000 x 4000 (opened, or
// smoothed first and left dense), and of a synthetic photo with sensor noise at the same size.
// "faults" counts the page faults of a trace: potrace's memory is new to the process each time.
#include "BenchPhoto.h"
#include "Image.h"
#include "PixelPath.h"
#include "SvgWriter.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/resource.h>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// The outline of the synthetic photo, in an Image as the document holds it.
const Image& SyntheticLines(int threshold)
{
    static Image image;
    static int made = -1;
    if (made != threshold) {
        Photo photo(kWidth, kHeight);
        if (!image.CreateEx(kWidth, kHeight, 24))
            throw std::bad_alloc();
        const RasterView source = photo.view();
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(image.GetBits() + std::ptrdiff_t(y) * image.GetPitch(),
                        source.bits + std::ptrdiff_t(y) * source.pitch, std::size_t(kWidth) * 3);
        RunOperation(image.view(), Operation::Outline, OutlineSettings{threshold, true});
        made = threshold;
    }
    return image;
}

// A real photo repeated, mirrored so that no seams show, and outlined: the lines of a camera
// picture at its own scale. Either opened, as the user cleans specks and thin strokes off before
// saving, or smoothed before the outline and saved as it is: the densest lines.
const Image& PhotoLines(int threshold, bool gauss)
{
    static Image image;
    static std::pair<int, bool> made{-1, false};
    if (made != std::pair{threshold, gauss}) {
        Image photo;
        std::string reason;
        if (photo.Load(QUILLET_BENCH_PHOTO, &reason) != Image::kOk || photo.GetBPP() != 24)
            throw std::runtime_error("cannot load the photo: " + reason);
        if (!image.CreateEx(kWidth, kHeight, 24))
            throw std::bad_alloc();
        const int pw = photo.GetWidth();
        const int ph = photo.GetHeight();
        for (int y = 0; y < kHeight; ++y) {
            const int sy = (y / ph) % 2 ? ph - 1 - y % ph : y % ph;
            const std::uint8_t* src = photo.GetBits() + std::ptrdiff_t(sy) * photo.GetPitch();
            std::uint8_t* dst = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
            for (int x = 0; x < kWidth; ++x) {
                const int sx = (x / pw) % 2 ? pw - 1 - x % pw : x % pw;
                std::memcpy(dst + 3 * x, src + 3 * sx, 3);
            }
        }
        RunOperation(image.view(), Operation::Outline, OutlineSettings{threshold, gauss});
        if (!gauss)
            RunOperation(image.view(), Operation::Opening);
        made = {threshold, gauss};
    }
    return image;
}

// Page faults of the whole process so far: fresh memory costs one for each page first touched.
long PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

void Trace(benchmark::State& state, const Image& picture)
{
    std::size_t bytes = 0;
    const long faultsBefore = PageFaults();
    for (auto _ : state) {
        QByteArray svg;
        QBuffer buffer(&svg);
        buffer.open(QIODevice::WriteOnly);
        std::string reason;
        if (!SvgTracer::WriteSvg(picture, buffer, reason))
            state.SkipWithError(reason.c_str());
        bytes = std::size_t(svg.size());
        benchmark::DoNotOptimize(svg.data());
    }
    state.counters["faults"] =
        benchmark::Counter(double(PageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
    const auto black = SvgTracer::BlackPixels(picture);
    std::size_t blackCount = 0;
    for (bool b : black)
        blackCount += b;
    state.counters["svg_MB"] = double(bytes) / 1e6;
    state.counters["black_pct"] = 100.0 * double(blackCount) / double(black.size());
    state.counters["MPix/s"] =
        benchmark::Counter(double(picture.GetWidth()) * double(picture.GetHeight()) / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TracePhotoLines(benchmark::State& state)
{
    Trace(state, PhotoLines(int(state.range(0)), false));
}

void BM_TraceSmoothedPhotoLines(benchmark::State& state)
{
    Trace(state, PhotoLines(int(state.range(0)), true));
}

void BM_TraceNoisyLines(benchmark::State& state)
{
    Trace(state, SyntheticLines(int(state.range(0))));
}

} // namespace

// The default threshold and a higher one that gives more lines (and, on the noisy picture,
// many specks).
BENCHMARK(BM_TracePhotoLines)->Arg(50)->Arg(70)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TraceSmoothedPhotoLines)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TraceNoisyLines)->Arg(50)->Arg(70)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
