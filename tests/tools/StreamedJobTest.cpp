// The streamed path against the whole-picture path: the same file, byte for byte, whatever the
// band height and the order of the steps, and the same refusal with nothing left behind.
#include "StreamedJob.h"
#include "BatchRunner.h"
#include "Image.h"
#include "ToolsTestSupport.h"

#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Ends in a slash, so a file name can be appended directly.
const std::string kCases = std::string(QUILLET_TEST_DATA_DIR) + "/cases/";

// Edges in every direction and at every scale, so that each step changes something.
bool MakePicture(int width, int height, int bpp, const fs::path& path)
{
    Image image;
    if (!image.CreateEx(width, height, bpp))
        return false;
    // Entry i of the table is the grey (i, i, i), which makes the 8-bit picture a grey one. The
    // table is in place before the first pixel is set.
    if (bpp == 8) {
        RgbQuad grey[256];
        for (int i = 0; i < 256; ++i)
            grey[i] = RgbQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
        image.SetColorTable(0, 256, grey);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A checkerboard of cells 5 wide and 3 high, with a different pattern in each kind of
            // cell. At x=7, y=4 the sum is 1+1, so it is a block: v = (259+44) % 256 = 47, green =
            // (49+12) % 256 = 61, blue = 250.
            const bool block = ((x / 5) + (y / 3)) % 2 == 0;
            const int v = block ? (x * 37 + y * 11) % 256 : ((x ^ y) * 5) % 256;
            image.SetPixel(x, y, RGB(v, (x * x + y * 3) % 256, block ? 250 : 10));
        }
    // The path's extension picks the format. The tests save as JPEG, which is lossy, so results
    // are compared with each other and not with the colours drawn here.
    return image.Save(path) == Image::kOk;
}

class StreamedJob : public testing::Test
{
protected:
    // The stream settings belong to the whole process. Resetting them here keeps one test's
    // settings out of the next, also when an ASSERT ends a test early.
    void TearDown() override { SetStreamSettings({}); }

    fs::path P(const std::string& name) const
    {
        return fs::path(m_dir.path().toStdString()) / name;
    }

    std::string Run(const fs::path& input, const std::vector<BatchStep>& steps,
                    const OutlineSettings& outline, const StreamSettings& settings,
                    const std::string& name, std::string* failure = nullptr)
    {
        // The settings stay in force after Run returns, until the next call or TearDown.
        SetStreamSettings(settings);
        BatchJob job;
        job.input = input;
        job.output = P(name);
        job.format = "png";
        const std::optional<JobFailure> result = RunJob(job, steps, outline);
        // Cleared on success as well, so a caller's string never keeps the reason of an earlier
        // run.
        if (failure)
            *failure = result ? result->reason : std::string();
        // A failed job gives an empty string even when a file of that name exists. Two failures
        // would thus compare equal, so callers check that the whole-picture run succeeded before
        // comparing.
        return result ? std::string() : ReadBytes(job.output);
    }

    QTemporaryDir m_dir;
};

// The first value is set beyond the reach of any picture, which keeps the job on the whole-picture
// path. The tests pass 0 there to have everything streamed that can be.
const StreamSettings kWhole{INT64_MAX, 0};

} // namespace

TEST_F(StreamedJob, WritesTheWholePathsBytesAtEveryBandHeight)
{
    // Single pixels, rows and columns put every edge case into one band. 61x47 is a multiple of
    // neither 8 nor 16, so the JPEG blocks at the right and bottom edges are partly filled.
    struct Picture
    {
        int width, height, bpp;
    };
    std::vector<fs::path> inputs;
    for (const Picture& p : {Picture{1, 1, 24},
                             {2, 2, 24},
                             {3, 1, 24},
                             {1, 3, 24},
                             {61, 47, 24},
                             {40, 29, 8},
                             {300, 70, 24}}) {
        inputs.push_back(P(std::to_string(p.width) + "x" + std::to_string(p.height) + "-" +
                           std::to_string(p.bpp) + ".jpg"));
        ASSERT_TRUE(MakePicture(p.width, p.height, p.bpp, inputs.back()));
    }
    // One with a colour profile; ones the reader leaves to the whole path: a turn to apply, a
    // progressive file.
    inputs.push_back(kCases + "icc-display-p3.jpg");
    inputs.push_back(kCases + "jpeg-exif-long.jpg");
    inputs.push_back(P("progressive.jpg"));
    {
        // The picture drawn above as 300x70-24.jpg is encoded again with progressive scans, to the
        // path just pushed. Such a file refines the whole picture scan by scan, so its top rows
        // are not final until late in the file.
        const QImage photo(QString::fromStdString(P("300x70-24.jpg").string()));
        QImageWriter writer(QString::fromStdString(inputs.back().string()), "jpeg");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(photo));
    }

    // These steps look at neighbouring rows, so a row at the edge of a band depends on rows of the
    // next one, and several steps in a chain reach further than one. The orders differ to test
    // that reach.
    const struct
    {
        const char* name;
        std::vector<BatchStep> steps;
        OutlineSettings outline;
    } orders[] = {
        {"outline", {Operation::Outline}, {}},
        {"gauss outline open", {Operation::Outline, Operation::Opening}, {50, true}},
        {"open outline close", {Operation::Opening, Operation::Outline, Operation::Closing}, {30}},
        {"outline thicken thin",
         {Operation::Outline, BatchStep(LineControl::Thicken, 2), BatchStep(LineControl::Thin, 1)},
         {70, true}},
    };
    for (const fs::path& input : inputs)
        for (const auto& order : orders) {
            SCOPED_TRACE(input.filename().string() + ": " + order.name);
            const std::string whole = Run(input, order.steps, order.outline, kWhole, "whole.png");
            ASSERT_FALSE(whole.empty());
            // Bands of 1 and 2 rows are lower than the steps' surroundings, 7 leaves a short last
            // band (47 = 6*7 + 5), and 1000 holds any picture drawn here in one band.
            for (int band : {1, 2, 7, 1000}) {
                SCOPED_TRACE(band);
                // Compared inside EXPECT_TRUE, since EXPECT_EQ would print two binary PNG files on
                // failure.
                EXPECT_TRUE(Run(input, order.steps, order.outline, {0, band}, "streamed.png") ==
                            whole);
            }
        }
}

TEST_F(StreamedJob, RefusesADamagedFileAsTheWholePathDoesAndLeavesNothing)
{
    const fs::path picture = P("picture.jpg");
    ASSERT_TRUE(MakePicture(300, 200, 24, picture));
    const std::string bytes = ReadBytes(picture);
    // The second case ends with FF D9, the JPEG end marker, so the file looks finished and only
    // the missing picture data gives it away.
    const struct
    {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"cut in the data", bytes.substr(0, bytes.size() * 2 / 3)},
        {"cut, end marker put back", bytes.substr(0, bytes.size() / 2) + "\xFF\xD9"},
        {"header only", bytes.substr(0, 700)},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        const fs::path input = P("damaged.jpg");
        WriteBytes(input, c.bytes);
        std::string wholeReason, streamedReason;
        Run(input, {Operation::Outline}, {}, kWhole, "whole.png", &wholeReason);
        ASSERT_FALSE(wholeReason.empty());
        // An output is already there before the streamed run. Damage may show only after many
        // bands of 7 rows are done, and even then this file has to stay as it was.
        WriteBytes(P("streamed.png"), "kept");
        Run(input, {Operation::Outline}, {}, {0, 7}, "streamed.png", &streamedReason);
        EXPECT_EQ(streamedReason, wholeReason);
        EXPECT_EQ(ReadBytes(P("streamed.png")), "kept");
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(P("")))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no particular order. The sorted list also shows that the failed
    // whole-picture runs left no whole.png.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"damaged.jpg", "picture.jpg", "streamed.png"}));
}

TEST_F(StreamedJob, AWorkerStartingEachNextInputEarlyWritesWhatJobsOneByOneWrite)
{
    // Pictures, a damaged one and one whose input cannot be found, for one worker and for two:
    // each next input is opened and decoding before the job before it ends.
    std::vector<BatchJob> jobs;
    // Every picture has its own size, from 90x70 for i=0 to 168x244 for i=6, so a result written
    // for the wrong job cannot match. Input 3 is never created, and input 4 is written in full and
    // then cut to 900 bytes.
    for (int i = 0; i < 7; ++i) {
        BatchJob job;
        job.input = P("in" + std::to_string(i) + ".jpg");
        job.output = P("out" + std::to_string(i) + ".png");
        job.format = "png";
        if (i == 3)
            job.input = P("missing.jpg");
        else
            ASSERT_TRUE(MakePicture(90 + 13 * i, 70 + 29 * i, i == 5 ? 8 : 24, job.input));
        if (i == 4)
            WriteBytes(job.input, ReadBytes(job.input).substr(0, 900));
        jobs.push_back(job);
    }
    const std::vector<BatchStep> steps{Operation::Outline, Operation::Opening};
    const OutlineSettings outline{40, true};
    std::vector<std::string> expected, reasons;
    // The reference: each job alone, one after the other, with the default settings. The outputs
    // are removed so that the files found later must come from RunJobs.
    for (const BatchJob& job : jobs) {
        const std::optional<JobFailure> failure = RunJob(job, steps, outline);
        reasons.push_back(failure ? failure->reason : std::string());
        expected.push_back(failure ? std::string() : ReadBytes(job.output));
        fs::remove(job.output);
    }
    // If these two jobs did not fail, the comparison below would no longer cover a failure between
    // good inputs.
    ASSERT_FALSE(reasons[3].empty());
    ASSERT_FALSE(reasons[4].empty());
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        SetStreamSettings({0, 16});
        // An entry that no callback fills stays empty and reads as success. Comparing the output
        // bytes as well catches a good job that was never run.
        std::vector<std::string> got(jobs.size());
        RunJobs(jobs, steps, outline, workers,
                [&](const BatchJob& job, std::size_t, const std::optional<JobFailure>& failure) {
                    // The index comes from the job's address, which works only while RunJobs hands
                    // back references to the elements of `jobs` and not to copies. Each job writes
                    // its own entry, so two workers do not share a string.
                    const std::size_t i = std::size_t(&job - jobs.data());
                    got[i] = failure ? failure->reason : std::string();
                });
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(got[i], reasons[i]) << i;
            EXPECT_TRUE((reasons[i].empty() ? ReadBytes(jobs[i].output) : std::string()) ==
                        expected[i])
                << i;
            // Cleared for the round with two workers; removing a file that does not exist is no
            // error.
            fs::remove(jobs[i].output);
        }
    }
}
