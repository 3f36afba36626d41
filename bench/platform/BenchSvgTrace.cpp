// Tracing a 24-megapixel line picture into SVG: the goal is under 2 s and 500 MB, in no more
// bytes than `potrace -s` writes for the same bitmap. The line pictures are outlines, as a user
// would save them: of a real photo repeated to 6000 x 4000 (opened, or smoothed first and left
// dense), and of a synthetic photo with sensor noise at the same size. "faults" counts the page
// faults of a trace.
// The dense outline of a 6000 x 4000 ImageMagick plasma at the default threshold is also traced
// by `potrace -s` from the same bitmap in the same run, for its time, peak memory and size.
#include "BenchPhoto.h"
#include "Image.h"
#include "PixelPath.h"
#include "SvgWriter.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// ImageMagick's plasma, seeded so that runs compare, made once and kept in the temporary folder
// (making it takes seconds), outlined at the default threshold: black lines almost everywhere.
const Image& PlasmaLines()
{
    static Image image;
    if (image.IsNull()) {
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path jpeg =
            std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "quillet-bench-plasma-seed1.jpg";
        if (!std::filesystem::exists(jpeg)) {
            const std::string make =
                "convert -seed 1 -size 6000x4000 plasma:fractal '" + jpeg.string() + "'";
            if (std::system(make.c_str()) != 0)
                throw std::runtime_error("cannot make the plasma with ImageMagick's convert");
        }
        std::string reason;
        if (image.Load(jpeg, &reason) != Image::kOk)
            throw std::runtime_error("cannot load the plasma: " + reason);
        RunOperation(image.view(), Operation::Outline, OutlineSettings{50, false});
    }
    return image;
}

struct Peer
{
    double seconds = 0;
    double peakMB = 0;
    double svgMB = 0;
};

// `potrace -s` on the same black pixels, as a PBM file; nothing when potrace is not installed.
std::optional<Peer> PotraceOf(const Image& picture)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string pbm = (dir / "quillet-bench-trace.pbm").string();
    const std::string svg = (dir / "quillet-bench-trace.svg").string();
    {
        const auto black = SvgTracer::BlackPixels(picture);
        std::FILE* file = std::fopen(pbm.c_str(), "wb");
        if (!file)
            return std::nullopt;
        const int w = picture.GetWidth();
        std::fprintf(file, "P4\n%d %d\n", w, picture.GetHeight());
        std::vector<unsigned char> row(std::size_t(w + 7) / 8);
        for (int y = 0; y < picture.GetHeight(); ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < w; ++x)
                if (black[std::size_t(y) * std::size_t(w) + std::size_t(x)])
                    row[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
            std::fwrite(row.data(), 1, row.size(), file);
        }
        std::fclose(file);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execlp("potrace", "potrace", "-s", pbm.c_str(), "-o", svg.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    Peer peer;
    peer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peer.peakMB = double(usage.ru_maxrss) / 1024;
    peer.svgMB = double(std::filesystem::file_size(svg)) / 1e6;
    std::filesystem::remove(pbm);
    std::filesystem::remove(svg);
    return peer;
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

// Ours with the process's peak memory (the picture included), beside potrace -s.
void BM_TracePlasmaLines(benchmark::State& state)
{
    const Image& picture = PlasmaLines();
    Trace(state, picture);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024;
    if (const std::optional<Peer> peer = PotraceOf(picture)) {
        state.counters["potrace_s"] = peer->seconds;
        state.counters["potrace_peak_MB"] = peer->peakMB;
        state.counters["potrace_svg_MB"] = peer->svgMB;
    } else {
        std::fprintf(stderr, "potrace is not installed: no peer figure\n");
    }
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
BENCHMARK(BM_TracePlasmaLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TracePhotoLines)->Arg(50)->Arg(70)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TraceSmoothedPhotoLines)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TraceNoisyLines)->Arg(50)->Arg(70)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
