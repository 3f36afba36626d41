// From the file the user chose to the picture on the screen: the document's LoadImageFile, then
// the view's paint, in a window of 1280 x 800 on the offscreen platform. Beside it the two parts
// alone: decoding, and making the picture ready for the screen.
//
//   QT_QPA_PLATFORM=offscreen bench_open_to_painted [--picture=PHOTO.jpg] [benchmark options]
//
// Without --picture a photo-like 6000x4000 JPEG is made in the temporary folder first.
#include "BenchPhoto.h"
#include "Image.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "ScreenImage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path g_picture;

std::map<std::string, double>& Results()
{
    static std::map<std::string, double> results;
    return results;
}

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A fresh document and window each time, as when the program has just started.
struct Window
{
    CQuilletDoc document;
    CQuilletView view{&document, nullptr};

    Window()
    {
        view.resize(1280, 800);
        view.show();
        // Painting only reaches a window the platform has exposed.
        while (!view.windowHandle() || !view.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        view.repaint();
    }
};

void BM_OpenToPainted(benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<Window>();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!window->document.LoadImageFile(QString::fromStdString(g_picture.string())))
            state.SkipWithError("cannot load");
        window->view.repaint();
        times.push_back(Since(start));
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    Results()["open to painted"] = Median(times);
}

void BM_Decode(benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Image image;
        if (image.Load(g_picture) < 0)
            state.SkipWithError("cannot load");
        times.push_back(Since(start));
    }
    Results()["decode"] = Median(times);
}

void BM_ScreenImage(benchmark::State& state)
{
    Image image;
    image.Load(g_picture);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ScreenImage::fromImage(image).constBits());
        times.push_back(Since(start));
    }
    Results()["screen image"] = Median(times);
}

// Painting again with nothing changed, as after an expose.
void BM_Repaint(benchmark::State& state)
{
    Window window;
    window.document.LoadImageFile(QString::fromStdString(g_picture.string()));
    window.view.repaint();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        window.view.repaint();
        times.push_back(Since(start));
    }
    Results()["repaint"] = Median(times);
}

fs::path MakePhoto()
{
    const fs::path path = fs::temp_directory_path() / "quillet-bench-window-photo.jpg";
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
    QApplication app(argc, argv);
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

    const struct
    {
        const char* name;
        void (*run)(benchmark::State&);
    } benches[] = {{"OpenToPainted", BM_OpenToPainted},
                   {"Decode", BM_Decode},
                   {"ScreenImage", BM_ScreenImage},
                   {"Repaint", BM_Repaint}};
    for (const auto& b : benches)
        benchmark::RegisterBenchmark(b.name, b.run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nSummary: median wall ms, window 1280 x 800\n");
    for (const auto& [name, ms] : Results())
        std::printf("%-16s %8.1f\n", name.c_str(), ms);
    std::printf("goal: open to painted <= 300 ms for a 24 MP JPEG\n");
    return 0;
}
