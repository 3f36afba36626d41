// From the file the user chose to the picture on the screen: the document's LoadImageFile, then
// the view's first paint, in a fresh window of 1280 x 800 on the offscreen platform; each part
// alone; what converting the whole picture for the screen (the way the first paint went before)
// costs; and a repaint with nothing changed.
//
//   QT_QPA_PLATFORM=offscreen bench_open_to_painted [--picture=PHOTO.jpg] [benchmark options]
//
// Without --picture a photo-like 6000x4000 JPEG is made in the temporary folder first.
#include "BenchPhotoFile.h"
#include "BenchStats.h"
#include "Image.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "ScreenImage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>

#include <time.h>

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

struct Measure
{
    double milliseconds = 0;    // wall clock
    double cpuMilliseconds = 0; // all threads of the process
};

std::map<std::string, Measure>& Results()
{
    static std::map<std::string, Measure> results;
    return results;
}

double CpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall and CPU time of the runs of one part; the median of each is filed.
class Times
{
public:
    struct Mark
    {
        std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
        double cpu = CpuMilliseconds();
    };

    void add(const Mark& from, const Mark& to)
    {
        m_wall.push_back(std::chrono::duration<double, std::milli>(to.wall - from.wall).count());
        m_cpu.push_back(to.cpu - from.cpu);
    }
    void file(const std::string& name) const
    {
        if (!m_wall.empty())
            Results()[name] = {Median(m_wall), Median(m_cpu)};
    }

private:
    std::vector<double> m_wall, m_cpu;
};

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
    Times whole, load, paint;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<Window>();
        state.ResumeTiming();
        const Times::Mark start;
        if (!window->document.LoadImageFile(QString::fromStdString(g_picture.string())))
            state.SkipWithError("cannot load");
        const Times::Mark loaded;
        window->view.repaint();
        const Times::Mark painted;
        whole.add(start, painted);
        load.add(start, loaded);
        paint.add(loaded, painted);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    whole.file("1 open to painted");
    load.file("2   of which loading");
    paint.file("3   of which the first paint");
}

// What the first paint cost before: the whole picture converted for the screen.
void BM_WholeConversion(benchmark::State& state)
{
    Image image;
    image.Load(g_picture);
    Times times;
    for (auto _ : state) {
        const Times::Mark start;
        benchmark::DoNotOptimize(ScreenImage::fromImage(image).constBits());
        times.add(start, Times::Mark());
    }
    times.file("4 whole picture converted (before)");
}

// Painting after the picture changed in place, as after each operation: the memory is kept, the
// tiles in view are converted again.
void BM_RepaintAfterChange(benchmark::State& state)
{
    Window window;
    window.document.LoadImageFile(QString::fromStdString(g_picture.string()));
    window.view.repaint();
    Times times;
    for (auto _ : state) {
        const Times::Mark start;
        window.document.UpdateAllViews();
        window.view.repaint();
        times.add(start, Times::Mark());
    }
    times.file("5 repaint after a change");
}

// Painting again with nothing changed, as after an expose.
void BM_Repaint(benchmark::State& state)
{
    Window window;
    window.document.LoadImageFile(QString::fromStdString(g_picture.string()));
    window.view.repaint();
    Times times;
    for (auto _ : state) {
        const Times::Mark start;
        window.view.repaint();
        times.add(start, Times::Mark());
    }
    times.file("6 repaint, nothing changed");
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
        g_picture = WriteBenchPhoto(fs::temp_directory_path() / "quillet-bench-window-photo.jpg");
    int restCount = int(rest.size());

    benchmark::RegisterBenchmark("OpenToPainted", BM_OpenToPainted)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(7);
    benchmark::RegisterBenchmark("WholeConversion", BM_WholeConversion)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(7);
    benchmark::RegisterBenchmark("RepaintAfterChange", BM_RepaintAfterChange)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Repaint", BM_Repaint)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nSummary: median ms, window 1280 x 800, picture %s\n", g_picture.c_str());
    std::printf("%-36s %8s %8s\n", "", "wall", "cpu");
    for (const auto& [name, measure] : Results())
        std::printf("%-36s %8.1f %8.1f\n", name.c_str() + 2, measure.milliseconds,
                    measure.cpuMilliseconds);
    std::printf("goal: open to painted <= 300 ms for a 24 MP JPEG\n");
    return 0;
}
