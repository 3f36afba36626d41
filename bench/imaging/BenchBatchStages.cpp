// Where the time of `quillet-batch --gauss --outline IN.jpg OUT.png` goes: decoding, the run and
// encoding, each timed alone on the same picture, and the PNG encoder at other settings for line
// pictures (counter "MB": the size of the file).
//
//   bench_batch_stages [--picture=PHOTO.jpg] [benchmark options]
//
// Without --picture a photo-like 6000x4000 JPEG is made in the temporary folder first.
#include "BandedPath.h"
#include "BenchPhoto.h"
#include "Image.h"
#include "PixelPath.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path g_picture;

// The decoded picture and its outline, made once.
struct Pictures
{
    Image decoded;
    std::vector<std::uint8_t> pristine; // the decoded rows, to start each run afresh
    Image outlined;
};

void CopyRows(Image& to, const std::uint8_t* from)
{
    const RasterView view = to.view();
    const std::size_t rowBytes = std::size_t(view.width) * std::size_t(view.bitsPerPixel) / 8;
    for (int y = 0; y < view.height; ++y)
        std::memcpy(view.row(y), from + std::size_t(y) * rowBytes, rowBytes);
}

std::vector<std::uint8_t> RowsOf(Image& image)
{
    const RasterView view = image.view();
    const std::size_t rowBytes = std::size_t(view.width) * std::size_t(view.bitsPerPixel) / 8;
    std::vector<std::uint8_t> rows(rowBytes * std::size_t(view.height));
    for (int y = 0; y < view.height; ++y)
        std::memcpy(rows.data() + std::size_t(y) * rowBytes, view.row(y), rowBytes);
    return rows;
}

Pictures& Shared()
{
    static const std::unique_ptr<Pictures> pictures = [] {
        auto p = std::make_unique<Pictures>();
        if (p->decoded.Load(g_picture) < 0) {
            std::fprintf(stderr, "cannot load %s\n", g_picture.string().c_str());
            std::exit(1);
        }
        p->pristine = RowsOf(p->decoded);
        p->outlined.CreateEx(p->decoded.GetWidth(), p->decoded.GetHeight(), p->decoded.GetBPP());
        CopyRows(p->outlined, p->pristine.data());
        RunOperation(p->outlined.view(), Operation::Outline, {50, true});
        return p;
    }();
    return *pictures;
}

void Megapixels(benchmark::State& state, const Image& image)
{
    const double megapixels = double(image.GetWidth()) * image.GetHeight() / 1e6;
    state.counters["MP/s"] =
        benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state)
{
    for (auto _ : state) {
        Image image;
        benchmark::DoNotOptimize(image.Load(g_picture));
    }
    Megapixels(state, Shared().decoded);
}

void BM_Outline(benchmark::State& state)
{
    Pictures& p = Shared();
    Image work;
    work.CreateEx(p.decoded.GetWidth(), p.decoded.GetHeight(), p.decoded.GetBPP());
    for (auto _ : state) {
        state.PauseTiming();
        CopyRows(work, p.pristine.data());
        state.ResumeTiming();
        RunOperation(work.view(), Operation::Outline, {50, true});
    }
    Megapixels(state, work);
    state.SetLabel(std::to_string(PlannedThreads(work.GetWidth(), work.GetHeight())) +
                   " threads, " + ActiveKernelName());
}

// The program's own PNG writer, to a file as the batch command writes it.
void BM_SavePng(benchmark::State& state)
{
    Pictures& p = Shared();
    const fs::path out = fs::temp_directory_path() / "quillet-bench-stage.png";
    for (auto _ : state)
        benchmark::DoNotOptimize(p.outlined.Save(out));
    state.counters["MB"] = double(fs::file_size(out)) / 1e6;
    fs::remove(out);
    Megapixels(state, p.outlined);
}

enum class Depth
{
    Rgb,  // as the program writes 24-bit pictures now
    Grey, // 8-bit grey
    Mono  // 1 bit with a black and white table
};

QImage AsQImage(Image& image, Depth depth)
{
    const RasterView view = image.view();
    QImage rgb(view.width, view.height, QImage::Format_RGB888);
    for (int y = 0; y < view.height; ++y) {
        const std::uint8_t* s = view.row(y);
        std::uint8_t* d = rgb.scanLine(y);
        for (int x = 0; x < view.width; ++x) {
            d[3 * x] = s[3 * x + 2];
            d[3 * x + 1] = s[3 * x + 1];
            d[3 * x + 2] = s[3 * x];
        }
    }
    switch (depth) {
    case Depth::Grey:
        return rgb.convertToFormat(QImage::Format_Grayscale8);
    case Depth::Mono:
        return rgb.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    default:
        return rgb;
    }
}

// Qt's PNG writer on the outline at a compression setting, into memory.
void BM_EncodePng(benchmark::State& state)
{
    const auto depth = Depth(state.range(0));
    const int compression = int(state.range(1));
    const QImage picture = AsQImage(Shared().outlined, depth);
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setCompression(compression);
        writer.write(picture);
        bytes = data.size();
    }
    state.counters["MB"] = double(bytes) / 1e6;
    Megapixels(state, Shared().outlined);
}

fs::path MakePhoto()
{
    const fs::path path = fs::temp_directory_path() / "quillet-bench-photo.jpg";
    Photo photo(6000, 4000);
    Image image;
    image.CreateEx(6000, 4000, 24);
    const RasterView from = photo.view(), to = image.view();
    for (int y = 0; y < to.height; ++y)
        std::memcpy(to.row(y), from.row(y), std::size_t(to.width) * 3);
    image.Save(path);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--picture=", 10) == 0)
            g_picture = argv[i] + 10;
        else
            rest.push_back(argv[i]);
    }
    if (g_picture.empty())
        g_picture = MakePhoto();
    int restCount = int(rest.size());

    benchmark::RegisterBenchmark("Decode", BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("OutlineGauss", BM_Outline)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SavePng", BM_SavePng)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    auto* encode = benchmark::RegisterBenchmark("EncodePng", BM_EncodePng);
    // Qt takes 0 .. 100 here and hands zlib a ninth of it: 50 is level 4, below 12 none at all.
    for (int compression : {0, 12, 34, 50, 67, 100})
        encode->Args({int(Depth::Rgb), compression});
    for (int compression : {12, 50})
        encode->Args({int(Depth::Grey), compression});
    for (int compression : {12, 50, 100})
        encode->Args({int(Depth::Mono), compression});
    encode->ArgNames({"depth", "compression"})->Unit(benchmark::kMillisecond)->UseRealTime();

    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
