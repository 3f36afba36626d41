// Whole pixel operations on photo-like 24-bit pictures, beside the nearest OpenCV pipelines run
// on the same pictures with the same thread count. After the table, a summary prints the ratios
// and the peak memory that each run holds beyond the picture.
#include "BandedPath.h"
#include "BenchPhoto.h"
#include "PixelPath.h"

#include <benchmark/benchmark.h>

#if QUILLET_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// One photo per size for the whole program: making a 24-megapixel one takes a while.
Photo& PhotoOf(int width, int height)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Photo>> photos;
    auto& photo = photos[{width, height}];
    if (!photo)
        photo = std::make_unique<Photo>(width, height);
    return *photo;
}

long StatusKilobytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            long kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
    }
    return -1;
}

// Peak resident memory of one call beyond what the process held just before it, in MB; negative
// where the kernel cannot reset the peak.
double ExtraPeakMegabytes(const std::function<void()>& call)
{
    malloc_trim(0); // memory that earlier runs gave back must not hide this run's
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5"; // the peak starts again from the present size
        if (!clear.flush())
            return -1;
    }
    const long before = StatusKilobytes("VmRSS:");
    call();
    const long peak = StatusKilobytes("VmHWM:");
    return double(peak - before) / 1024.0;
}

enum class Task
{
    Outline,
    OutlineGauss,
    Opening,
    Closing
};

const char* TaskName(Task task)
{
    switch (task) {
    case Task::Outline:
        return "outline";
    case Task::OutlineGauss:
        return "outline+gauss";
    case Task::Opening:
        return "open";
    default:
        return "close";
    }
}

double CpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

// Median time of the timed runs of the last round of each benchmark, and its memory.
struct Measure
{
    double milliseconds = 0;    // wall clock
    double cpuMilliseconds = 0; // all threads of the process
    double extraMegabytes = 0;
};
using Key = std::tuple<Task, int, int, int, std::string>; // task, width, height, threads, who
std::map<Key, Measure>& Results()
{
    static std::map<Key, Measure> results;
    return results;
}

// Times `run` on a fresh copy of the photo each iteration and files the median.
void Measured(benchmark::State& state, Task task, const std::string& who,
              const std::function<void(Photo&)>& run)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const int threads = int(state.range(2));
    Photo& photo = PhotoOf(width, height);
    // One untimed run first: whatever a runner keeps from run to run is then in place.
    photo.restore();
    run(photo);
    std::vector<double> times, cpuTimes;
    for (auto _ : state) {
        state.PauseTiming();
        photo.restore(); // every run starts from the photo, not from the last result
        state.ResumeTiming();
        const double cpuStart = CpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        run(photo);
        benchmark::ClobberMemory();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        cpuTimes.push_back(CpuMilliseconds() - cpuStart);
    }
    photo.restore();
    const double extra = ExtraPeakMegabytes([&] { run(photo); });
    Results()[{task, width, height, threads, who}] = {Median(times), Median(cpuTimes), extra};

    const double megapixels = double(width) * height / 1e6;
    state.counters["MP/s"] =
        benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["extraMB"] = extra;
}

Operation OperationOf(Task task)
{
    return task == Task::Opening   ? Operation::Opening
           : task == Task::Closing ? Operation::Closing
                                   : Operation::Outline;
}

void BM_Quillet(benchmark::State& state, Task task)
{
    SetBandedPathSettings({int(state.range(2)), 0, KernelChoice::Best});
    state.SetLabel(ActiveKernelName());
    Measured(state, task, "quillet", [task](Photo& photo) {
        RunOperation(photo.view(), OperationOf(task), {50, task == Task::OutlineGauss});
    });
    SetBandedPathSettings({});
}

void BM_QuilletPortable(benchmark::State& state, Task task)
{
    SetBandedPathSettings({int(state.range(2)), 0, KernelChoice::Portable});
    Measured(state, task, "portable", [task](Photo& photo) {
        RunOperation(photo.view(), OperationOf(task), {50, task == Task::OutlineGauss});
    });
    SetBandedPathSettings({});
}

void BM_Reference(benchmark::State& state, Task task)
{
    Measured(state, task, "reference", [task](Photo& photo) {
        RunOperationReference(photo.view(), OperationOf(task), {50, task == Task::OutlineGauss});
    });
}

#if QUILLET_BENCH_OPENCV

// The nearest OpenCV pipeline to the outline: optional 3x3 Gaussian, Sobel x and y to 16 bits,
// the magnitude in float, the largest of the three channels, the threshold, and the black and
// white result written back into the picture.
class OpenCvOutline
{
public:
    void run(cv::Mat& picture, bool gauss)
    {
        const cv::Mat* source = &picture;
        if (gauss) {
            cv::GaussianBlur(picture, m_blurred, cv::Size(3, 3), 0, 0);
            source = &m_blurred;
        }
        cv::Sobel(*source, m_gx, CV_16S, 1, 0, 3);
        cv::Sobel(*source, m_gy, CV_16S, 0, 1, 3);
        m_gx.convertTo(m_fx, CV_32F);
        m_gy.convertTo(m_fy, CV_32F);
        cv::magnitude(m_fx, m_fy, m_magnitude);
        cv::split(m_magnitude, m_channels);
        cv::max(m_channels[0], m_channels[1], m_strongest);
        cv::max(m_strongest, m_channels[2], m_strongest);
        // The same line as ours at 50 per cent: black from a magnitude of 43.
        cv::compare(m_strongest, 43.0, m_mask, cv::CMP_LT);
        cv::cvtColor(m_mask, picture, cv::COLOR_GRAY2BGR);
    }

private:
    cv::Mat m_blurred, m_gx, m_gy, m_fx, m_fy, m_magnitude, m_channels[3], m_strongest, m_mask;
};

cv::Mat MatOf(Photo& photo)
{
    // The rows upside down, which changes nothing for these filters.
    return cv::Mat(photo.height(), photo.width(), CV_8UC3, photo.storage(),
                   std::size_t(photo.pitch()));
}

void BM_OpenCv(benchmark::State& state, Task task)
{
    cv::setNumThreads(int(state.range(2)));
    // Intermediates stay allocated from one run to the next: OpenCV's best case.
    auto outline = std::make_shared<OpenCvOutline>();
    auto median = std::make_shared<cv::Mat>();
    Measured(state, task, "opencv", [task, outline, median](Photo& photo) {
        cv::Mat picture = MatOf(photo);
        if (task == Task::Opening || task == Task::Closing)
            cv::medianBlur(picture, *median, 3);
        else
            outline->run(picture, task == Task::OutlineGauss);
    });
    // Memory as a lone call pays it: every intermediate fresh.
    Photo& photo = PhotoOf(int(state.range(0)), int(state.range(1)));
    photo.restore();
    Results()[{task, photo.width(), photo.height(), int(state.range(2)), "opencv"}].extraMegabytes =
        ExtraPeakMegabytes([&] {
            cv::Mat picture = MatOf(photo);
            if (task == Task::Opening || task == Task::Closing) {
                cv::Mat out;
                cv::medianBlur(picture, out, 3);
            } else {
                OpenCvOutline fresh;
                fresh.run(picture, task == Task::OutlineGauss);
            }
        });
    cv::setNumThreads(-1);
}

#endif

const Task kTasks[] = {Task::Outline, Task::OutlineGauss, Task::Opening, Task::Closing};

int Cores()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void Register()
{
    const std::vector<std::pair<int, int>> sizes = {{1000, 1000}, {6000, 4000}};
    std::vector<int> threads = {1};
    if (Cores() > 1)
        threads.push_back(Cores());
    auto add = [&](const std::string& name, void (*fn)(benchmark::State&, Task), Task task,
                   bool large) {
        auto* b = benchmark::RegisterBenchmark((name + "/" + TaskName(task)).c_str(), fn, task);
        for (auto [w, h] : sizes)
            if (large || w * h <= 1000000)
                for (int t : threads)
                    b->Args({w, h, t});
        b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    for (Task task : kTasks) {
        add("Quillet", BM_Quillet, task, true);
#if QUILLET_BENCH_OPENCV
        add("OpenCV", BM_OpenCv, task, true);
#endif
    }
    for (Task task : kTasks) {
        add("QuilletPortable", BM_QuilletPortable, task, true);
        add("Reference", BM_Reference, task, false);
    }
}

void PrintSummary()
{
    std::printf("\nSummary: median ms per whole run, wall clock and CPU time of all threads; "
                "extra MB = peak\nresident memory beyond the picture (quillet, opencv, "
                "channel-buffer reference)\n");
    std::printf("%-14s %-10s %3s %8s %7s %6s %9s %8s %8s %7s %8s %7s %7s %7s\n", "task", "size",
                "thr", "quillet", "cpu", "MP/s", "portable", "opencv", "cpu", "ratio", "cpuRatio",
                "extra", "cvMB", "refMB");
    for (const auto& [key, mine] : Results()) {
        const auto& [task, w, h, threads, who] = key;
        if (who != "quillet")
            continue;
        auto other = [&, task = task, w = w, h = h, threads = threads](const char* name) {
            const auto it = Results().find({task, w, h, threads, name});
            return it == Results().end() ? Measure{-1, -1, -1} : it->second;
        };
        const Measure cv = other("opencv"), portable = other("portable"), ref = other("reference");
        const double goal = task == Task::Opening || task == Task::Closing ? 1.5 : 0.25;
        char ratio[32] = "-";
        if (cv.milliseconds > 0)
            std::snprintf(ratio, sizeof ratio, "%.3f%s", mine.milliseconds / cv.milliseconds,
                          mine.milliseconds / cv.milliseconds <= goal ? "" : "!");
        const double cpuRatio =
            cv.cpuMilliseconds > 0 ? mine.cpuMilliseconds / cv.cpuMilliseconds : -1.0;
        std::printf("%-14s %-10s %3d %8.2f %7.2f %6.0f %9.2f %8.2f %8.2f %7s %8.3f %7.2f %7.1f "
                    "%7.1f\n",
                    TaskName(task), (std::to_string(w) + "x" + std::to_string(h)).c_str(), threads,
                    mine.milliseconds, mine.cpuMilliseconds,
                    double(w) * h / 1e3 / mine.milliseconds, portable.milliseconds, cv.milliseconds,
                    cv.cpuMilliseconds, ratio, cpuRatio, mine.extraMegabytes, cv.extraMegabytes,
                    ref.extraMegabytes);
    }
    std::printf("ratio = quillet / opencv (wall); goals: outline <= 0.25, open and close <= 1.5 "
                "(vs medianBlur 3x3);\n'!' marks a miss; -1: not measured.\n");
}

} // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
