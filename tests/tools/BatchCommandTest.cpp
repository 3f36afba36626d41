// The built quillet-batch, driven as a user would: results, messages, exit codes and files.
#include "BatchRunner.h"
#include "DepthPictures.h"
#include "Image.h"
#include "LineDepth.h"
#include "PixelPath.h"
#include "StreamedJob.h"
#include "ToolsTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/capability.h>
#include <stdlib.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kSample = QUILLET_SAMPLE;
const std::string kCorpus = QUILLET_CORPUS_DIR;

// A decoded picture as plain values, row by row from y = 0. Equality compares the dimensions as
// well as the pixels, so a 2 x 3 picture differs from a 3 x 2 one with the same six colours.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    friend bool operator==(const Picture&, const Picture&) = default;
};

Picture Pixels(Image& image)
{
    Picture picture{image.GetWidth(), image.GetHeight(), {}};
    // The mask keeps the three colour bytes and drops the top one, so that byte cannot make equal
    // colours differ.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.push_back(image.GetPixel(x, y) & 0xFFFFFF);
    return picture;
}

// Reads a result back through the program's own loader. A negative return is a failure; it is
// recorded with the loader's reason and the function goes on, since a function that returns a
// value cannot use ASSERT.
Picture Decode(const fs::path& path)
{
    Image image;
    std::string reason;
    EXPECT_GE(image.Load(path, &reason), 0) << path << ": " << reason;
    return Pixels(image);
}

// What the command should produce: the same operations on the same decoded picture, in-process.
Picture Expected(const fs::path& input, const std::vector<Operation>& operations,
                 const OutlineSettings& settings)
{
    Image image;
    std::string reason;
    EXPECT_GE(image.Load(input, &reason), 0) << input << ": " << reason;
    // The operations run in list order on the same pixels, each on the result of the one before.
    for (Operation op : operations)
        RunOperation(image.view(), op, settings);
    return Pixels(image);
}

using BatchCommand = ScratchFolderTest;

// One line on stderr, "quillet-batch: FILE: reason".
void ExpectOneFailureLine(const Outcome& outcome, const std::string& file)
{
    const std::vector<std::string> lines = Lines(outcome.err);
    // ASSERT leaves this helper and not the calling test; it keeps lines[0] from being read when
    // there is no line.
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    const std::string prefix = "quillet-batch: " + file + ": ";
    // rfind from position 0 can match at the start alone, so this reads as "begins with".
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), prefix.size()) << "no reason given";
}

} // namespace

// Each case runs the command on a file, then the same operations in this process, and compares the
// decoded pixels. The reference uses the same library code, so the test covers what the command
// adds: option parsing, the order of operations and the settings handed on. The last case has no
// operations and is a plain conversion.
TEST_F(BatchCommand, ResultsMatchTheOperationsRunInProcess)
{
    const std::string jpeg = kCorpus + "/jpeg/pillow_hopper.jpg";
    const struct
    {
        // The arguments and the operations are written out separately. `--gauss` alone is expected
        // as {50, true}, which fixes 50 as the threshold when none is given, and `--threshold 20`
        // as {20, false}.
        std::vector<std::string> args;
        std::vector<Operation> operations;
        OutlineSettings settings;
        std::string input;
    } cases[] = {
        {{"--outline"}, {Operation::Outline}, {}, kSample},
        {{"--outline", "--open"}, {Operation::Outline, Operation::Opening}, {}, kSample},
        {{"--open", "--outline"}, {Operation::Opening, Operation::Outline}, {}, kSample},
        {{"--threshold", "20", "--outline", "--close", "--close"},
         {Operation::Outline, Operation::Closing, Operation::Closing},
         {20, false},
         kSample},
        {{"--gauss", "--outline", "-t", "85"}, {Operation::Outline}, {85, true}, kSample},
        {{"--gauss", "--outline", "--open"},
         {Operation::Outline, Operation::Opening},
         {50, true},
         jpeg},
        {{}, {}, {}, jpeg},
    };
    for (const auto& tc : cases) {
        std::vector<std::string> args = tc.args;
        args.push_back(tc.input);
        // The cases share one result file, each writing over the one before it.
        args.push_back(P("result.png"));
        const Outcome outcome = RunBatch(args);
        // ASSERT stops the test on a failed run, so a result left by the previous case is not
        // compared.
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_TRUE(Decode(Path("result.png")) == Expected(tc.input, tc.operations, tc.settings))
            << "for " << ::testing::PrintToString(tc.args);
    }

    // The cases above only prove something if order and settings change the picture.
    const std::vector<Operation> outlineOpen{Operation::Outline, Operation::Opening};
    const std::vector<Operation> openOutline{Operation::Opening, Operation::Outline};
    EXPECT_FALSE(Expected(kSample, outlineOpen, {}) == Expected(kSample, openOutline, {}));
    // The threshold is held at 85 here and the smoothing flag changes; the next check holds the
    // flag and changes the threshold. Each setting is thus shown to matter by itself.
    EXPECT_FALSE(Expected(kSample, {Operation::Outline}, {85, true}) ==
                 Expected(kSample, {Operation::Outline}, {85, false}));
    EXPECT_FALSE(Expected(kSample, {Operation::Outline}, {85, true}) ==
                 Expected(kSample, {Operation::Outline}, {50, true}));
}

// After an outline the runner tells the PNG writer the picture is black and white instead of
// letting it look; the files must be those the look gives, for every depth, and with one
// worker's memory passing from picture to picture of other sizes and depths.
TEST_F(BatchCommand, KnownLinesWriteTheBytesALookWouldChoose)
{
    std::vector<std::string> inputs{kCorpus + "/jpeg/pillow_hopper.jpg", kSample};
    int i = 0;
    for (const DepthCase& c : DepthCases()) {
        // Widths go through 30, 37 and 44 and heights through 20, 25, 30 and 35, so neighbouring
        // pictures differ in both and a size pair comes back after twelve cases.
        const auto picture = MakeDepthPicture(c, 30 + 7 * (i % 3), 20 + 5 * (i % 4));
        ASSERT_TRUE(picture);
        // Results are looked up by file stem further down, so each input needs a stem of its own.
        inputs.push_back(P(std::string(c.name) + ".bmp"));
        ASSERT_EQ(picture->Save(inputs.back()), Image::kOk);
        ++i;
    }
    const struct
    {
        std::string name;
        std::vector<std::string> args;
        std::vector<Operation> operations;
        OutlineSettings settings;
        // Whether the picture should be marked as black and white after the run: true where an
        // outline is among the operations, even when others come before or after it, false for a
        // closing alone.
        bool known;
    } runs[] = {
        {"outline", {"--outline"}, {Operation::Outline}, {}, true},
        {"gauss_outline_open",
         {"--gauss", "--outline", "--open"},
         {Operation::Outline, Operation::Opening},
         {50, true},
         true},
        {"outline_close_close",
         {"-t", "30", "--outline", "--close", "--close"},
         {Operation::Outline, Operation::Closing, Operation::Closing},
         {30, false},
         true},
        {"open_outline",
         {"--open", "--outline"},
         {Operation::Opening, Operation::Outline},
         {},
         true},
        {"close", {"--close"}, {Operation::Closing}, {}, false},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        // Each run has its own folder, because the inputs and so the result names are the same in
        // all of them.
        fs::create_directory(Path(run.name));
        std::vector<std::string> args = run.args;
        // With one job a single worker takes all the inputs, which is what makes it reuse its
        // memory across sizes and depths.
        args.insert(args.end(), {"--jobs", "1", "-f", "png", "-d", P(run.name)});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Outcome outcome = RunBatch(args);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        for (const std::string& input : inputs) {
            // The reference starts from a fresh image for each input, so nothing is carried over
            // from the picture before.
            Image image;
            ASSERT_EQ(image.Load(input), Image::kOk) << input;
            ASSERT_TRUE(PromoteForLines(image));
            for (Operation op : run.operations)
                RunOperation(image.view(), op, run.settings);
            QByteArray looked;
            ASSERT_EQ(image.SaveToMemory("png", looked), Image::kOk);
            // The command names a result after its input: pillow_hopper.jpg in the run "outline"
            // becomes outline/pillow_hopper.png.
            const fs::path result = Path(run.name) / (fs::path(input).stem().native() + ".png");
            // Bytes are compared, not pixels: a PNG stored in another pixel layout would decode to
            // the same picture and still fail here.
            EXPECT_TRUE(ReadBytes(result) == looked.toStdString()) << input;

            // The promise is made only where it holds, by the path that holds the picture.
            SetStreamSettings({INT64_MAX, 0});
            // The job runs again in this process because the mark on the worker's image cannot be
            // seen from outside the command.
            BatchJob job;
            job.input = input;
            job.output = Path("in-process.png");
            job.format = "png";
            const std::vector<BatchStep> steps(run.operations.begin(), run.operations.end());
            Image worker;
            // RunJob's result tests false on success. The worker image is passed in and keeps its
            // state afterwards, so the next line can ask it.
            ASSERT_FALSE(RunJob(job, steps, run.settings, worker)) << input;
            EXPECT_EQ(worker.IsKnownBlackAndWhite(), run.known) << input;
            // The settings belong to no object and outlive this job; the defaults are put back
            // before the next input and the tests that follow.
            SetStreamSettings({});
        }
    }
}

// Checks the first bytes of each file, not its name, so a file with the right extension and the
// wrong content fails. The mixed-case names show that the case of the extension does not matter.
TEST_F(BatchCommand, OutputFormatFollowsTheExtension)
{
    const struct
    {
        const char* name;
        std::string magic;
    } cases[] = {{"r.png", "\x89PNG"},
                 {"r.BMP", "BM"},
                 {"r.jpg", "\xFF\xD8\xFF"},
                 {"r.Jpeg", "\xFF\xD8\xFF"}};
    for (const auto& tc : cases) {
        const Outcome outcome = RunBatch({"--outline", kSample, P(tc.name)});
        ASSERT_EQ(outcome.exitCode, 0) << tc.name << ": " << outcome.err;
        EXPECT_EQ(ReadBytes(Path(tc.name)).substr(0, tc.magic.size()), tc.magic) << tc.name;
    }
}

// Five inputs, of which two succeed and three fail, show that one bad file does not stop the rest
// and that the exit code still reports it.
TEST_F(BatchCommand, SeveralInputsGoOnPastFailures)
{
    const std::string jpeg = kCorpus + "/jpeg/pillow_hopper.jpg";
    fs::create_directory(Path("out"));
    fs::create_directory(Path("other"));
    fs::copy_file(kSample, Path("sample.png"));
    // This has the same name as the first input in another folder, so both would become
    // out/sample.bmp. The first one keeps the name and this one is expected as a failure.
    fs::copy_file(kSample, Path("other/sample.png"));
    WriteBytes(Path("broken.png"), "not a picture at all");

    const Outcome outcome =
        RunBatch({"--outline", "--open", "--jobs", "2", "--out-dir", P("out"), "--format", "bmp",
                  P("sample.png"), P("broken.png"), jpeg, P("other/sample.png"), P("missing.jpg")});
    EXPECT_EQ(outcome.exitCode, 1);

    const std::vector<Operation> ops{Operation::Outline, Operation::Opening};
    EXPECT_TRUE(Decode(Path("out/sample.bmp")) == Expected(kSample, ops, {}));
    EXPECT_TRUE(Decode(Path("out/pillow_hopper.bmp")) == Expected(jpeg, ops, {}));
    // The input was a PNG, so the BMP signature shows that `--format` chose the content and not
    // just the extension.
    EXPECT_EQ(ReadBytes(Path("out/sample.bmp")).substr(0, 2), "BM");
    EXPECT_FALSE(fs::exists(Path("out/broken.bmp")));
    EXPECT_FALSE(fs::exists(Path("out/missing.bmp")));

    // One line per failure, each naming its input; no progress when stderr is not a terminal.
    std::vector<std::string> lines = Lines(outcome.err);
    // Two jobs may finish in any order. Sorting brings the lines into the order of their names:
    // broken, missing, other.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 3u) << outcome.err;
    EXPECT_EQ(lines[0].rfind("quillet-batch: " + P("broken.png") + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("quillet-batch: " + P("missing.jpg") + ": ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("quillet-batch: " + P("other/sample.png") + ": ", 0), 0u) << lines[2];
}

TEST_F(BatchCommand, ResultNeverReplacesItsOwnInput)
{
    fs::copy_file(kSample, Path("photo.png"));
    const std::string before = ReadBytes(Path("photo.png"));
    // The output folder is the input's own and no format is given, so the result would be
    // photo.png itself. It has to be refused with the file's bytes unchanged.
    const Outcome outcome = RunBatch({"--outline", "--out-dir", P(""), P("photo.png")});
    EXPECT_EQ(outcome.exitCode, 1);
    ExpectOneFailureLine(outcome, P("photo.png"));
    EXPECT_EQ(ReadBytes(Path("photo.png")), before);
}

// Gives the command a pseudo-terminal as its stderr, since progress is left out when stderr is
// something else. The test holds the master end and reads from it what a user would have seen.
TEST_F(BatchCommand, ProgressIsShownOnATerminal)
{
    fs::create_directory(Path("out"));
    fs::copy_file(kSample, Path("one.png"));
    fs::copy_file(kSample, Path("two.png"));

    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Access has to be granted and the pair unlocked before the slave end can be opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    // The callback has to take effect in the child: there it puts the terminal in the place of
    // stderr, and the test's own stderr is untouched.
    const Outcome outcome = RunBatch({"--outline", "-d", P("out"), P("one.png"), P("two.png")},
                                     [slave] { dup2(slave, STDERR_FILENO); });
    EXPECT_EQ(outcome.exitCode, 0);

    // The slave is still open in this process, so a blocking read would wait forever once the
    // output is used up. Without blocking, read returns -1 and the loop ends.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, std::size_t(n));
    close(slave);
    close(master);
    // The counter is checked without a file name beside it, because either picture may be the
    // first to finish.
    EXPECT_NE(shown.find("[1/2] "), std::string::npos) << shown;
    EXPECT_NE(shown.find("[2/2] "), std::string::npos) << shown;
    EXPECT_NE(shown.find(".png"), std::string::npos) << shown;
    // The progress line is cleared at the end, so that the prompt starts on a clean line.
    const std::string clear = "\r\033[K";
    // Guards the subtraction below, which would wrap around if less than the clearing sequence had
    // been shown.
    ASSERT_GE(shown.size(), clear.size());
    EXPECT_EQ(shown.substr(shown.size() - clear.size()), clear) << shown;
}

// Each case fails at a different stage, from the choice of format to the writing of the result.
// Whatever the stage, there is exit code 1, one line naming the file at fault, and an output path
// left as it was: the earlier file unchanged, or still no file.
TEST_F(BatchCommand, FailuresLeaveAnExistingOutputAlone)
{
    const std::string existing = "an earlier result that must survive";
    // A valid PNG signature with nothing usable after it, so the file is taken for a PNG and fails
    // in decoding.
    WriteBytes(Path("garbage.png"), "\x89PNG\r\n\x1a\n but nothing more");
    fs::create_directory(Path("locked"));
    fs::create_directory(Path("plain"));

    const std::string truncated = kCorpus + "/png/imagepng_x_unexpected_eof.png";
    // Their decoders complain on stderr themselves, which must not reach the user.
    const std::string damagedJpeg = kCorpus + "/jpeg/jpegdecoder_missing-sos.jpg";
    const std::string damagedPng = kCorpus + "/png/imagepng_x_issue-214.png";
    // Its header claims far more pixels than the budget allows: refused before decoding.
    const std::string oversize = kCorpus + "/bombs/bmpsuite_b_reallybig.bmp";
    const struct
    {
        const char* name;
        std::string input;
        std::string output;
        // A reading failure names the input and a writing failure the output. In the first case
        // both files are bad, and the output is named because it is checked first.
        std::string blamed; // the file the message must name
    } cases[] = {
        // The format is checked before the (broken) input is decoded.
        {"unknown extension", P("garbage.png"), P("plain/out.xyz"), P("plain/out.xyz")},
        {"no extension", kSample, P("plain/out"), P("plain/out")},
        {"undecodable input", P("garbage.png"), P("plain/out.png"), P("garbage.png")},
        {"truncated input", truncated, P("plain/out.png"), truncated},
        {"damaged JPEG", damagedJpeg, P("plain/out.png"), damagedJpeg},
        {"damaged PNG", damagedPng, P("plain/out.png"), damagedPng},
        {"oversize picture", oversize, P("plain/out.png"), oversize},
        {"missing input", P("nothing.png"), P("plain/out.png"), P("nothing.png")},
        {"missing folder", kSample, P("nowhere/out.png"), P("nowhere/out.png")},
        {"read-only folder", kSample, P("locked/out.png"), P("locked/out.png")},
    };

    // A read-only folder stops only a writer without the right to override permissions. When the
    // tests run as root the command runs as root without that right: another user (nobody) could
    // not even reach the program in a clone kept in root's own folder.
    std::function<void()> unprivileged;
    if (geteuid() == 0)
        unprivileged = [] {
            // A capability dropped from the bounding set is not regained when root executes a
            // program, so the command starts as root but is held to the permission bits like
            // anyone else.
            for (int right : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                if (prctl(PR_CAPBSET_DROP, right, 0, 0, 0) != 0)
                    _exit(99); // not allowed to give up rights: nothing here is tested
        };

    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // False for the "missing folder" case alone, where no earlier file can be put in place and
        // none may appear.
        const bool outputFolderExists = fs::exists(fs::path(tc.output).parent_path());
        if (outputFolderExists) {
            // The folder is opened for a moment so that the earlier result can be written into it,
            // then closed again before the command runs.
            fs::permissions(Path("locked"), fs::perms::owner_all | fs::perms::others_all);
            WriteBytes(tc.output, existing);
            // Read and enter, but no write, for everyone: nothing in the folder can be created,
            // renamed or removed. The file inside keeps its own permissions, so a program that
            // wrote straight into out.png would succeed and fail this test.
            fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                                fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
        }
        const Outcome outcome = RunBatch({"--outline", tc.input, tc.output}, unprivileged);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
        ExpectOneFailureLine(outcome, tc.blamed);
        if (outputFolderExists)
            EXPECT_EQ(ReadBytes(tc.output), existing);
        else
            EXPECT_FALSE(fs::exists(tc.output));
        // The folder is empty until the last case puts out.png there. Any other name would be a
        // temporary file left by a failed write.
        for (const fs::directory_entry& entry : fs::directory_iterator(Path("locked")))
            EXPECT_EQ(entry.path(), Path("locked/out.png")) << "stray file";
    }
    // Write permission is needed again to delete what the folder holds.
    fs::permissions(Path("locked"), fs::perms::owner_all);
}

// A mistake in the command line gives exit code 2, apart from the 1 of a picture that failed, and
// is found before any output is touched.
TEST_F(BatchCommand, UsageErrorsExitWith2AndTouchNothing)
{
    const std::string existing = "keep me";
    WriteBytes(Path("out.png"), existing);
    // Besides bad values, the list holds combinations: a format together with a named output file,
    // no output at all, and two inputs for one output. An unknown `--format` is a usage error,
    // while an unknown extension on an output name fails with 1, as the test above has it.
    const std::vector<std::vector<std::string>> cases{
        {"--bogus", kSample, P("out.png")},
        {"--outline", "--threshold", "101", kSample, P("out.png")},
        {"--outline", "--threshold", "-1", kSample, P("out.png")},
        {"--outline", "--threshold", "fifty", kSample, P("out.png")},
        {"--outline", "--jobs", "0", kSample, P("out.png")},
        {"--outline", "--format", "png", kSample, P("out.png")},
        {"--outline", kSample},
        {"--outline", kSample, kSample, P("out.png")},
        {"--outline", "--out-dir", P(""), "--format", "xyz", kSample},
        {},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome outcome = RunBatch(args);
        EXPECT_EQ(outcome.exitCode, 2);
        // Nothing goes to stdout, so a program further down a pipe is not handed an error text as
        // data.
        EXPECT_EQ(outcome.out, "");
        const std::vector<std::string> lines = Lines(outcome.err);
        ASSERT_EQ(lines.size(), 1u) << outcome.err;
        EXPECT_EQ(lines[0].rfind("quillet-batch: ", 0), 0u) << lines[0];
        // Checked after each case, so the command line that damaged the file is the one reported.
        EXPECT_EQ(ReadBytes(Path("out.png")), existing);
    }
}

// Help and version are answers, not errors: they go to stdout, leave stderr empty and exit with 0.
// The help is searched for the words it must contain, so its wording can change; the version line
// is compared whole.
TEST_F(BatchCommand, HelpAndVersion)
{
    for (const char* flag : {"--help", "-h"}) {
        const Outcome help = RunBatch({flag});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("Usage: quillet-batch", 0), 0u) << help.out;
        for (const char* option :
             {"--outline", "--open", "--close", "--threshold", "--gauss", "--output", "--out-dir",
              "--format", "--quality", "--jobs", "--version"})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
        // Every format in and out, and the limits.
        for (const char* text :
             {"PNG", "JPEG", "BMP", "GIF", "WebP", "TIFF", "HEIC", "AVIF", "png, jpg, jpeg, jpe,",
              "svg", "QUILLET_MAX_MEGAPIXELS", "1 GiB", "100", "scans"})
            EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const Outcome version = RunBatch({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "quillet-batch 1.0.0.1\n");
    EXPECT_EQ(version.err, "");
}

namespace {

// Runs a shell command line with the built program as $QB, from the scratch folder.
Outcome RunShell(const std::string& commandLine, const std::string& folder)
{
    QProcess process;
    process.setProgram("/bin/sh");
    process.setArguments({"-c", QString::fromStdString(commandLine)});
    process.setWorkingDirectory(QString::fromStdString(folder));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program's path travels in the environment, so command lines can write "$QB" in quotes
    // and a path with spaces stays one word.
    env.insert("QB", QStringLiteral(QUILLET_BATCH_EXE));
    // AddressSanitizer exits with 1 by default, which is also the code for a failed picture. With
    // 86 a memory error cannot pass for an expected failure; a setting from the caller is kept.
    if (!env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", "exitcode=86");
    process.setProcessEnvironment(env);
    // The exit code is that of the shell, which for a pipeline is the code of its last command.
    return Finish(process);
}

const std::string kFormats = QUILLET_TEST_DATA_DIR "/formats";

} // namespace

// The pipe forms of the help text and the README, run by a shell as a user would type them.
TEST_F(BatchCommand, PipeExamples)
{
    const std::string jpeg = kCorpus + "/jpeg/pillow_hopper.jpg";
    fs::copy_file(jpeg, Path("photo.jpg"));
    fs::copy_file(kFormats + "/sample.heic", Path("phone.heic"));
    const std::vector<Operation> outline{Operation::Outline};

    {
        SCOPED_TRACE("stdin to stdout");
        const Outcome o =
            RunShell("cat photo.jpg | \"$QB\" --outline - --format png - > lines.png", P(""));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(Decode(Path("lines.png")) == Expected(jpeg, outline, {}));
    }
    {
        SCOPED_TRACE("stdin a file another program has begun to read: the rest is the picture");
        std::ofstream prefixed(Path("prefixed.jpg"), std::ios::binary);
        // "junk!" is five bytes, just what dd takes with bs=5 count=1. Both commands in the braces
        // share one open file and its position, so the picture starts where dd stopped; a program
        // that went back to the start of the file would read the junk.
        prefixed << "junk!" << std::ifstream(jpeg, std::ios::binary).rdbuf();
        // Closing writes out what is still buffered before the shell opens the file.
        prefixed.close();
        const Outcome o =
            RunShell("{ dd bs=5 count=1 of=/dev/null 2>/dev/null; \"$QB\" --outline - "
                     "--format png - > rest.png; } < prefixed.jpg",
                     P(""));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_TRUE(Decode(Path("rest.png")) == Expected(jpeg, outline, {}));
    }
    {
        SCOPED_TRACE("stdin to a named file, phone photo");
        // The output has a name here, so its extension chooses BMP and no format is needed.
        const Outcome o = RunShell("\"$QB\" --outline --open - -o lines.bmp < phone.heic", P(""));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_TRUE(Decode(Path("lines.bmp")) ==
                    Expected(Path("phone.heic"), {Operation::Outline, Operation::Opening}, {}));
    }
    {
        SCOPED_TRACE("file to stdout as SVG, through another program");
        const Outcome o =
            RunShell("\"$QB\" --outline photo.jpg -o - -f svg | rsvg-convert -o traced.png", P(""));
        // This is the exit code of rsvg-convert, the last in the pipe. It fails on input it cannot
        // parse, so the SVG is checked by a reader that is not our own.
        ASSERT_EQ(o.exitCode, 0) << o.err;
        Image traced;
        ASSERT_EQ(traced.Load(Path("traced.png")), Image::kOk);
        // The traced picture comes out at 128 x 128, so the size survives the way through SVG.
        EXPECT_EQ(traced.GetWidth(), 128);
        EXPECT_EQ(traced.GetHeight(), 128);
    }
    {
        SCOPED_TRACE("JPEG quality");
        // The same photo at quality 20, at 98 and with no quality given. The files must grow in
        // the order 20, default, 98, which also puts the default strictly between the two.
        const Outcome low = RunShell("\"$QB\" - -f jpg -q 20 - < photo.jpg > low.jpg", P(""));
        const Outcome high = RunShell("\"$QB\" photo.jpg --quality 98 -o high.jpg", P(""));
        const Outcome plain = RunShell("\"$QB\" photo.jpg plain.jpg", P(""));
        ASSERT_EQ(low.exitCode, 0) << low.err;
        ASSERT_EQ(high.exitCode, 0) << high.err;
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        const auto lowSize = fs::file_size(Path("low.jpg"));
        const auto plainSize = fs::file_size(Path("plain.jpg"));
        const auto highSize = fs::file_size(Path("high.jpg"));
        EXPECT_LT(lowSize, plainSize);
        EXPECT_LT(plainSize, highSize);
    }
    {
        SCOPED_TRACE("a damaged picture on stdin writes nothing to stdout");
        // The first 300 bytes are not a whole picture. An empty stdout shows that nothing is sent
        // before the input has been decoded.
        const Outcome o = RunShell("head -c 300 phone.heic | \"$QB\" --outline - -f png -", P(""));
        EXPECT_EQ(o.exitCode, 1) << o.err;
        EXPECT_EQ(o.out, "");
        // A picture from stdin has no name, so the message gives the dash from the command line.
        ExpectOneFailureLine(o, "-");
    }
    {
        SCOPED_TRACE("text is not a picture");
        const Outcome o = RunShell("echo hello | \"$QB\" --outline - -f png - > never.png", P(""));
        EXPECT_EQ(o.exitCode, 1);
        // The lines are counted first, so that taking the first one below is valid.
        ASSERT_EQ(Lines(o.err).size(), 1u) << o.err;
        EXPECT_EQ(Lines(o.err)[0], "quillet-batch: -: unsupported format");
        // The shell creates never.png for the redirection before the command starts, so the file
        // exists and the test asks for it to be empty.
        EXPECT_EQ(fs::file_size(Path("never.png")), 0u);
    }
}

TEST_F(BatchCommand, PhoneAndWebFormatsInAndSvgOut)
{
    for (const char* name : {"sample.webp", "sample-alpha.webp", "sample.tif", "sample-tiled.tif",
                             "sample.heic", "sample.avif", "sample-alpha.avif"}) {
        SCOPED_TRACE(name);
        const std::string input = kFormats + "/" + name;
        // The whole input name is kept in front of ".png" because several samples differ in their
        // extension alone: sample.webp gives sample.webp.png and sample.tif gives sample.tif.png.
        const std::string result = P(std::string(name) + ".png");
        const Outcome outcome = RunBatch({"--outline", "--close", input, result});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_TRUE(Decode(result) ==
                    Expected(input, {Operation::Outline, Operation::Closing}, {}));
    }

    // The upper-case extension has to be recognised for SVG too.
    const Outcome svg = RunBatch({"--outline", kFormats + "/sample.avif", P("lines.SVG")});
    ASSERT_EQ(svg.exitCode, 0) << svg.err;
    const std::string text = ReadBytes(Path("lines.SVG"));
    // The drawing carries the picture's size in pixels, 16 x 12.
    EXPECT_NE(text.find("width=\"16\" height=\"12\""), std::string::npos) << text;

    // A cut-off phone photo is damage, named as such.
    WriteBytes(Path("cut.heic"), ReadBytes(kFormats + "/sample.heic").substr(0, 400));
    const Outcome cut = RunBatch({"--outline", P("cut.heic"), P("cut.png")});
    EXPECT_EQ(cut.exitCode, 1);
    ExpectOneFailureLine(cut, P("cut.heic"));
    EXPECT_NE(cut.err.find("damaged HEIF file"), std::string::npos) << cut.err;
    EXPECT_FALSE(fs::exists(Path("cut.png")));
}

// Names and reasons print on one line each, whatever a name holds and whatever a library had to
// say about a damaged file.
TEST_F(BatchCommand, EveryFailureIsOneLine)
{
    const std::string heic = ReadBytes(kFormats + "/sample.heic");
    std::string brand = heic; // a brand no reader knows; libheif's words end in a line break
    // XOR with a value other than zero changes each of these eight bytes. The file's length and
    // all its other bytes stay the same.
    for (std::size_t i = 18; i < 26; ++i)
        brand[i] = char(brand[i] ^ 0x5A);
    WriteBytes(Path("brand.heic"), brand);
    WriteBytes(Path("cut.heic"), heic.substr(0, 459));
    // The line break is part of the file's name, which Linux allows.
    WriteBytes(Path("two\nlines.png"), "not a picture at all");
    fs::create_directory(Path("out"));

    // The last name holds an escape sequence that would clear a terminal if it were printed raw.
    // No such file exists, so the name appears in the message and nowhere else.
    const Outcome outcome = RunBatch({"--outline", "-d", P("out"), P("brand.heic"), P("cut.heic"),
                                      P("two\nlines.png"), P("gone\x1b[2J.png")});
    EXPECT_EQ(outcome.exitCode, 1);
    std::vector<std::string> lines = Lines(outcome.err);
    std::sort(lines.begin(), lines.end());
    // Four inputs, four lines: a line break let through from a name or from a library's message
    // would raise the count.
    ASSERT_EQ(lines.size(), 4u) << outcome.err;
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("quillet-batch: " + P(""), 0), 0u) << line;
    // The sorted order is brand, cut, gone, two, so the two names with control characters come
    // last. The escape byte is shown as the four characters \x1b and the line break as \n.
    EXPECT_EQ(lines[2], "quillet-batch: " + P("gone\\x1b[2J.png") + ": file not found");
    EXPECT_EQ(lines[3], "quillet-batch: " + P("two\\nlines.png") + ": unsupported format");
    EXPECT_TRUE(fs::is_empty(Path("out")));
}

// A missing output folder is found before any input is read, so there is one line and exit code 2
// instead of a failure for each picture. The folder is not created.
TEST_F(BatchCommand, MissingOutputFolderIsAUsageError)
{
    const Outcome outcome = RunBatch({"--outline", "-d", P("nowhere"), kSample});
    EXPECT_EQ(outcome.exitCode, 2);
    const std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    EXPECT_EQ(lines[0], "quillet-batch: " + P("nowhere") + ": no such folder");
    EXPECT_FALSE(fs::exists(Path("nowhere")));
}

// A folder behind one that cannot be entered is not said to be missing: the system's reason is
// given. Run without the rights to override permissions, as a user would be.
TEST_F(BatchCommand, OutputFolderBehindAClosedOneSaysWhy)
{
    fs::create_directories(Path("closed/out"));
    // With no permissions at all on the outer folder, looking up the inner one is refused,
    // although it exists.
    fs::permissions(Path("closed"), fs::perms::none);
    const Outcome outcome = RunBatch({"--outline", "-d", P("closed/out"), kSample}, [] {
        for (int right : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            if (prctl(PR_CAPBSET_DROP, right, 0, 0, 0) != 0)
                _exit(99);
    });
    // Opened again before the checks, so that a failed ASSERT does not leave a folder that cannot
    // be removed. The last check also has to look inside.
    fs::permissions(Path("closed"), fs::perms::owner_all);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
    const std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    // The reason is taken from strerror, because the wording of EACCES is the system's and not the
    // program's.
    EXPECT_EQ(lines[0], "quillet-batch: " + P("closed/out") + ": cannot open folder (" +
                            std::strerror(EACCES) + ")");
    EXPECT_TRUE(fs::is_empty(Path("closed/out")));
}
