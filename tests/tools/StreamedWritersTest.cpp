// Jobs streamed a band of rows at a time against the same jobs held whole: JPEG inputs of the
// shapes libjpeg-turbo's cjpeg makes, to each writer that takes rows, give the same bytes; a
// damaged input fails the same way and leaves nothing behind.
#include "BatchRunner.h"
#include "BatchStep.h"
#include "Image.h"
#include "ScopedEnv.h"
#include "StreamedJob.h"
#include "ToolsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kTestData = QUILLET_TEST_DATA_DIR;

// Streams every picture that can be, in bands of `rows`, for the life of the object.
class ScopedStreaming
{
public:
    explicit ScopedStreaming(const StreamSettings& settings) { SetStreamSettings(settings); }
    ~ScopedStreaming() { SetStreamSettings({}); }
    ScopedStreaming(const ScopedStreaming&) = delete;
    ScopedStreaming& operator=(const ScopedStreaming&) = delete;
};

// Rings and stripes, so that the outline has edges to find in every band; grey when `grey`.
void WriteNetpbm(const fs::path& path, int width, int height, bool grey)
{
    std::ofstream out(path, std::ios::binary);
    out << (grey ? "P5\n" : "P6\n") << width << ' ' << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = ((x * x + 2 * y * y) / 37) % 2 ? 220 : 35;
            if (grey) {
                out.put(char(v));
            } else {
                out.put(char(v));
                out.put(char((v + 7 * x) % 256));
                out.put(char((v + 11 * y) % 256));
            }
        }
}

struct Input
{
    const char* name;
    std::vector<std::string> cjpeg; // the options the file is made with
    int width;
    int height;
    bool grey;
    bool streams; // false: libjpeg holds it whole, and so does the job
};

const Input kInputs[] = {
    {"colour-420", {}, 37, 29, false, true},
    {"colour-444", {"-sample", "1x1"}, 37, 29, false, true},
    {"colour-422", {"-sample", "2x1"}, 37, 29, false, true},
    {"grey", {"-grayscale"}, 37, 29, true, true},
    {"restarts", {"-restart", "1B", "-optimize"}, 37, 29, false, true},
    {"profile", {"-icc", kTestData + "/cases/adobe-rgb.icc"}, 37, 29, false, true},
    {"tall", {"-quality", "60"}, 21, 70, false, true},
    {"one-pixel", {}, 1, 1, false, true},
    {"one-row", {"-grayscale"}, 3, 1, true, true},
    {"one-column", {}, 1, 3, false, true},
    {"two-by-two", {"-sample", "1x1"}, 2, 2, false, true},
    {"progressive", {"-progressive"}, 37, 29, false, false},
};

struct Steps
{
    const char* name;
    std::vector<BatchStep> steps;
    OutlineSettings outline;
};

const Steps kStepLists[] = {
    {"outline", {Operation::Outline}, {}},
    {"gauss-outline-open", {Operation::Outline, Operation::Opening}, {50, true}},
    {"open-outline-close",
     {Operation::Opening, Operation::Outline, Operation::Closing},
     {40, false}},
    {"outline-thicken", {Operation::Outline, BatchStep(LineControl::Thicken, 2)}, {}},
};

struct Output
{
    const char* extension;
    int jpegQuality;
};

const Output kOutputs[] = {{"png", 0}, {"jpg", 0}, {"jpg", 60}, {"bmp", 0}};

// Bands of one row (as many as its steps reach), a few, and one taller than any picture here.
const int kBandRows[] = {1, 2, 7, 1000};

class StreamedWriters : public ScratchFolderTest
{
protected:
    fs::path MakeJpeg(const Input& input)
    {
        const fs::path source = Path(std::string(input.name) + (input.grey ? ".pgm" : ".ppm"));
        const fs::path jpeg = Path(std::string(input.name) + ".jpg");
        WriteNetpbm(source, input.width, input.height, input.grey);
        std::vector<std::string> args = input.cjpeg;
        args.insert(args.end(), {"-outfile", jpeg.native(), source.native()});
        const Outcome made = RunTool("cjpeg", args);
        EXPECT_EQ(made.exitCode, 0) << input.name << ": " << made.err;
        return jpeg;
    }

    // Runs the job with the settings; whether it streamed (its worker Image left unused) too.
    std::optional<JobFailure> Run(const BatchJob& job, const Steps& steps,
                                  const StreamSettings& settings, bool& streamed)
    {
        const ScopedStreaming streaming(settings);
        Image worker;
        auto failure = RunJob(job, steps.steps, steps.outline, worker);
        streamed = worker.IsNull();
        return failure;
    }

    // The names in the scratch folder.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("")))
            names.push_back(entry.path().filename().native());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StreamedWriters, EveryBandHeightWritesTheWholePicturesBytes)
{
    for (const Input& input : kInputs) {
        const fs::path jpeg = MakeJpeg(input);
        for (const Steps& steps : kStepLists)
            for (const Output& output : kOutputs) {
                const std::string what = std::string(input.name) + " " + steps.name + " " +
                                         output.extension + " q" +
                                         std::to_string(output.jpegQuality);
                BatchJob job;
                job.input = jpeg;
                job.output = Path(std::string("whole.") + output.extension);
                job.jpegQuality = output.jpegQuality;
                bool streamed = true;
                ASSERT_FALSE(Run(job, steps, {INT64_MAX, 0}, streamed)) << what;
                EXPECT_FALSE(streamed) << what;
                const std::string whole = ReadBytes(job.output);
                ASSERT_FALSE(whole.empty()) << what;

                for (int rows : kBandRows) {
                    job.output = Path("streamed-" + std::to_string(rows) + "." + output.extension);
                    ASSERT_FALSE(Run(job, steps, {0, rows}, streamed)) << what << " " << rows;
                    EXPECT_EQ(streamed, input.streams) << what << " " << rows;
                    EXPECT_TRUE(ReadBytes(job.output) == whole) << what << " bands of " << rows;
                }
            }
    }
}

TEST_F(StreamedWriters, DamagedInputFailsAsWholeAndLeavesNothing)
{
    // Many bands before the cut.
    const Input& tall = *std::find_if(std::begin(kInputs), std::end(kInputs),
                                      [](const Input& i) { return std::string(i.name) == "tall"; });
    const fs::path made = MakeJpeg(tall);
    const std::string bytes = ReadBytes(made);
    fs::remove(made);
    fs::remove(Path(std::string(tall.name) + ".ppm"));
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut-in-the-scan", bytes.substr(0, bytes.size() * 3 / 5)},
        {"cut-in-the-header", bytes.substr(0, 40)},
        {"cut-half", ReadBytes(kTestData + "/odd/jpeg-cut-half.jpg")},
    };
    for (const auto& c : cases) {
        const fs::path input = Path(std::string(c.name) + ".jpg");
        WriteBytes(input, c.bytes);
        for (const Output& output : kOutputs) {
            const std::string what = std::string(c.name) + " to " + output.extension;
            BatchJob job;
            job.input = input;
            job.output = Path(std::string("out.") + output.extension);
            job.jpegQuality = output.jpegQuality;
            bool streamed = false;
            const auto whole = Run(job, kStepLists[1], {INT64_MAX, 0}, streamed);
            ASSERT_TRUE(whole) << what;
            for (int rows : {1, 7}) {
                const auto failure = Run(job, kStepLists[1], {0, rows}, streamed);
                ASSERT_TRUE(failure) << what;
                EXPECT_EQ(FailureLine(*failure), FailureLine(*whole)) << what;
                EXPECT_EQ(FailureLine(*failure).find('\n'), std::string::npos) << what;
                EXPECT_EQ(Files(), std::vector<std::string>{input.filename().native()}) << what;
            }
        }
        fs::remove(input);
    }
}

// The built command, streaming, into a file the system stops short: one line with the system's
// reason, the existing file as it was and no temporary file beside it.
TEST_F(StreamedWriters, FileCutShortByTheSystemLeavesTheOldOne)
{
    const Input big{"big", {}, 200, 300, false, true};
    const fs::path input = MakeJpeg(big);
    fs::remove(Path("big.ppm"));
    constexpr rlim_t kLimit = 4096;
    const ScopedEnv streamAll("QUILLET_STREAM_MEGAPIXELS", "0.001");
    for (const char* extension : {"bmp", "jpg"}) {
        const fs::path folder = Path(extension);
        fs::create_directory(folder);
        const fs::path output = folder / (std::string("out.") + extension);
        const Outcome unlimited = RunBatch({"--outline", input.native(), output.native()});
        ASSERT_EQ(unlimited.exitCode, 0) << unlimited.err;
        ASSERT_GT(fs::file_size(output), kLimit) << extension;
        WriteBytes(output, "existing");

        const Outcome outcome = RunBatch({"--outline", input.native(), output.native()}, [] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{kLimit, kLimit};
            setrlimit(RLIMIT_FSIZE, &size);
        });
        EXPECT_EQ(outcome.exitCode, 1) << extension;
        EXPECT_EQ(outcome.err,
                  "quillet-batch: " + output.native() + ": cannot write file (File too large)\n");
        EXPECT_EQ(ReadBytes(output), "existing") << extension;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().native());
        EXPECT_EQ(names, std::vector<std::string>{output.filename().native()}) << extension;
    }
}

} // namespace
