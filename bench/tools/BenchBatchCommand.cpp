// The whole batch command beside its peers, each run as a process of its own on the same files:
//   quillet-batch --gauss --outline photo.jpg lines.png   JPEG in, line picture out as PNG
//   quillet-batch --gauss --outline photo.bmp lines.bmp   BMP in and out
//   vips sobel photo.jpg out.png                           libvips
//   convert photo.jpg -edge 1 out.png                      ImageMagick
//   djpeg -outfile /dev/null photo.jpg                     the JPEG decode alone, a floor
// Wall time and peak resident memory of each process; a summary prints the ratios. Peers that
// are not installed are skipped with a note.
//
//   bench_batch_command [--picture=PHOTO.jpg] [--before=OLD/quillet-batch] [benchmark options]
//
// Without --picture a photo-like 6000x4000 JPEG is made in the temporary folder first. --before
// runs another build of the command beside this one on the same files, to compare versions.
#include "BenchPhotoFile.h"
#include "BenchStats.h"
#include "Image.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path g_picture;
fs::path g_bitmap;
std::string g_before;

fs::path TempPath(const std::string& name)
{
    return fs::temp_directory_path() / ("quillet-bench-" + name);
}

std::optional<fs::path> OnPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return fs::exists(name) ? std::optional<fs::path>(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

struct Outcome
{
    double milliseconds = -1;
    double cpuMilliseconds = -1; // user and system time of all its threads
    double peakMegabytes = -1;
    int status = -1;
};

// Runs the command with its output streams on /dev/null and waits for it.
Outcome RunProcess(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome outcome;
    if (child < 0)
        return outcome;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return outcome;
    outcome.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    outcome.cpuMilliseconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    outcome.peakMegabytes = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

struct Measure
{
    double milliseconds = -1;
    double cpuMilliseconds = -1;
    double peakMegabytes = -1;
    double fastestMilliseconds = -1; // the least wall time of the runs
    double fastestCpuMilliseconds = -1;
};

std::map<std::string, Measure>& Results()
{
    static std::map<std::string, Measure> results;
    return results;
}

void BM_Process(benchmark::State& state, const std::string& name,
                const std::vector<std::string>& command)
{
    std::vector<double> times, cpuTimes;
    double peak = 0;
    for (auto _ : state) {
        const Outcome outcome = RunProcess(command);
        if (outcome.status != 0) {
            state.SkipWithError(("exit status " + std::to_string(outcome.status)).c_str());
            return;
        }
        state.SetIterationTime(outcome.milliseconds / 1e3);
        times.push_back(outcome.milliseconds);
        cpuTimes.push_back(outcome.cpuMilliseconds);
        peak = std::max(peak, outcome.peakMegabytes);
    }
    Results()[name] = {Median(times), Median(cpuTimes), peak,
                       *std::min_element(times.begin(), times.end()),
                       *std::min_element(cpuTimes.begin(), cpuTimes.end())};
    state.counters["peakMB"] = peak;
}

void Register()
{
    struct Entry
    {
        std::string name;
        std::vector<std::string> command; // the program first, by name or path
        int iterations;
    };
    const std::string jpeg = g_picture.string(), bmp = g_bitmap.string();
    const std::vector<Entry> entries = {
        {"quillet jpg->png",
         {QUILLET_BATCH, "--gauss", "--outline", jpeg, TempPath("lines.png").string()},
         10},
        {"quillet bmp->bmp",
         {QUILLET_BATCH, "--gauss", "--outline", bmp, TempPath("lines.bmp").string()},
         10},
        {"before jpg->png",
         {g_before, "--gauss", "--outline", jpeg, TempPath("before.png").string()},
         5},
        {"before bmp->bmp",
         {g_before, "--gauss", "--outline", bmp, TempPath("before.bmp").string()},
         5},
        {"djpeg", {"djpeg", "-outfile", "/dev/null", jpeg}, 10},
        {"vips sobel", {"vips", "sobel", jpeg, TempPath("vips.png").string()}, 3},
        // ImageMagick 7 first, then 6 by its own name, then whatever `convert` is.
        {"magick -edge", {"magick", jpeg, "-edge", "1", TempPath("magick.png").string()}, 3},
        {"convert -edge",
         {"convert-im6.q16", jpeg, "-edge", "1", TempPath("convert.png").string()},
         3},
        {"convert -edge", {"convert", jpeg, "-edge", "1", TempPath("convert.png").string()}, 3},
    };
    std::vector<std::string> registered;
    for (Entry entry : entries) {
        if (entry.command.front().empty())
            continue; // no other build given
        if (std::find(registered.begin(), registered.end(), entry.name) != registered.end())
            continue;
        const auto program = OnPath(entry.command.front());
        if (!program) {
            std::printf("note: %s not found, %s skipped\n", entry.command.front().c_str(),
                        entry.name.c_str());
            continue;
        }
        entry.command.front() = program->string();
        registered.push_back(entry.name);
        benchmark::RegisterBenchmark(
            entry.name.c_str(), [name = entry.name, command = entry.command](
                                    benchmark::State& state) { BM_Process(state, name, command); })
            ->Iterations(entry.iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

void PrintSummary()
{
    const auto ours = Results().find("quillet jpg->png");
    std::printf("\nSummary: median wall ms per whole process, its CPU ms (all threads), the least "
                "of each, peak\nresident MB; ratio = that process / quillet jpg->png, wall\n");
    std::printf("%-18s %9s %9s %9s %9s %8s %8s\n", "process", "ms", "cpu", "min ms", "min cpu",
                "peakMB", "ratio");
    for (const auto& [name, measure] : Results()) {
        const double ratio = ours != Results().end() && ours->second.milliseconds > 0
                                 ? measure.milliseconds / ours->second.milliseconds
                                 : -1;
        std::printf("%-18s %9.0f %9.0f %9.0f %9.0f %8.1f %8.2f\n", name.c_str(),
                    measure.milliseconds, measure.cpuMilliseconds, measure.fastestMilliseconds,
                    measure.fastestCpuMilliseconds, measure.peakMegabytes, ratio);
    }
    std::printf("goals: quillet jpg->png <= 300 ms and <= 110 MB, vips sobel >= 15x it; "
                "quillet bmp->bmp <= 200 ms\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--picture=", 10) == 0)
            g_picture = argv[i] + 10;
        else if (std::strncmp(argv[i], "--before=", 9) == 0)
            g_before = argv[i] + 9;
        else
            rest.push_back(argv[i]);
    }
    if (g_picture.empty())
        g_picture = WriteBenchPhoto(TempPath("command-photo.jpg"));
    {
        Image photo;
        std::string reason;
        g_bitmap = TempPath("command-photo.bmp");
        if (photo.Load(g_picture, &reason) < 0 || photo.Save(g_bitmap, &reason) < 0) {
            std::fprintf(stderr, "cannot make the bitmap from %s: %s\n", g_picture.c_str(),
                         reason.c_str());
            return 1;
        }
    }
    int restCount = int(rest.size());

    Register();
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    for (const char* name : {"command-photo.bmp", "lines.png", "lines.bmp", "before.png",
                             "before.bmp", "vips.png", "magick.png", "convert.png"})
        fs::remove(TempPath(name));
    return 0;
}
