// The command line and the planning of results, without running the program.
#include "BatchOptions.h"
#include "BatchRunner.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Argument lists pass through this helper to ParseBatchCommand, and the ParsedCommand that comes
// back is checked for its action, its text and its options. The action comes first, with an ASSERT
// where options are read afterwards, because they are worth checking only after a Run. The plan
// test at the end skips parsing and fills a BatchOptions by hand for PlanJobs, so it does not
// depend on the command line rules. The tests share no state and can run in any order.
ParsedCommand Parse(const std::vector<const char*>& args)
{
    // The program name takes the first place, as in argv, so the tests list only what a user types
    // after it.
    QStringList list{"quillet-batch"};
    for (const char* arg : args)
        list << QString::fromUtf8(arg);
    return ParseBatchCommand(list);
}

} // namespace

TEST(BatchOptions, OperationsKeepTheirOrderAndRepeats)
{
    // Of the five flags before -t, --gauss is a setting of the outline and not a step, so four
    // operations are expected. The 30 belongs to -t, which leaves two bare names: the input, then
    // the output.
    const ParsedCommand c = Parse({"--close", "--outline", "--open", "--gauss", "--outline", "-t",
                                   "30", "in.jpg", "out.png"});
    ASSERT_EQ(c.action, ParsedCommand::Action::Run) << c.text;
    const std::vector<BatchStep> expected{Operation::Closing, Operation::Outline,
                                          Operation::Opening, Operation::Outline};
    EXPECT_EQ(c.options.operations, expected);
    EXPECT_EQ(c.options.outline.threshold, 30);
    EXPECT_TRUE(c.options.outline.gauss);
    EXPECT_EQ(c.options.inputs, std::vector<std::filesystem::path>{"in.jpg"});
    EXPECT_EQ(c.options.output, "out.png");
    EXPECT_FALSE(c.options.toFolder());
}

TEST(BatchOptions, NoOperationIsAPlainConversionWithDefaults)
{
    const ParsedCommand c = Parse({"in.jpg", "out.bmp"});
    ASSERT_EQ(c.action, ParsedCommand::Action::Run) << c.text;
    EXPECT_TRUE(c.options.operations.empty());
    EXPECT_EQ(c.options.outline.threshold, 50);
    EXPECT_FALSE(c.options.outline.gauss);
    // 0 means that --jobs was not given; an explicit 0 is refused as a usage error.
    EXPECT_EQ(c.options.jobs, 0);
}

TEST(BatchOptions, FolderForm)
{
    const ParsedCommand c =
        Parse({"--outline", "-d", "results", "-f", ".PNG", "-j", "3", "a.jpg", "b/c.d.bmp"});
    ASSERT_EQ(c.action, ParsedCommand::Action::Run) << c.text;
    EXPECT_EQ(c.options.outDir, "results");
    // The format loses its leading dot and its capitals: .PNG becomes png.
    EXPECT_EQ(c.options.format, "png");
    EXPECT_EQ(c.options.jobs, 3);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(c.options.inputs, (std::vector<std::filesystem::path>{"a.jpg", "b/c.d.bmp"}));

    const ParsedCommand plain = Parse({"--out-dir=results", "a.jpg"});
    ASSERT_EQ(plain.action, ParsedCommand::Action::Run) << plain.text;
    EXPECT_EQ(plain.options.format, "png");
}

TEST(BatchOptions, ThresholdMustBeAWholeNumberFrom0To100)
{
    const struct
    {
        const char* value;
        // -1 can mark a refusal because it lies outside the accepted range.
        int expected; // -1: refused
    } cases[] = {{"0", 0},    {"100", 100}, {"75", 75},  {"101", -1}, {"-1", -1}, {"abc", -1},
                 {"5.5", -1}, {"", -1},     {"50%", -1}, {" 5", -1},  {"+5", -1}};
    for (const auto& tc : cases) {
        const ParsedCommand c = Parse({"--outline", "--threshold", tc.value, "in.png", "out.png"});
        if (tc.expected < 0) {
            // The quotes make an empty value or a leading space visible in a failure message.
            EXPECT_EQ(c.action, ParsedCommand::Action::UsageError) << "'" << tc.value << "'";
        } else {
            ASSERT_EQ(c.action, ParsedCommand::Action::Run) << c.text;
            EXPECT_EQ(c.options.outline.threshold, tc.expected);
        }
    }
}

TEST(BatchOptions, UsageErrorsAreOneLine)
{
    const std::vector<std::vector<const char*>> cases{
        {},
        {"in.png"},
        {"a.png", "b.png", "c.png"},
        {"--bogus", "in.png", "out.png"},
        {"--threshold"},
        {"--jobs", "0", "in.png", "out.png"},
        {"--jobs", "many", "in.png", "out.png"},
        {"--format", "png", "in.png", "out.png"},
        {"--out-dir", "d"},
        {"--out-dir", "", "in.png"},
        {"--out-dir", "d", "--format", "xyz", "in.png"},
    };
    for (const auto& args : cases) {
        const ParsedCommand c = Parse(args);
        EXPECT_EQ(c.action, ParsedCommand::Action::UsageError) << c.text;
        // rfind from position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(c.text.rfind("quillet-batch: ", 0), 0u) << c.text;
        // Not even a closing newline is allowed here, unlike the version text, which ends with
        // one.
        EXPECT_EQ(c.text.find('\n'), std::string::npos) << c.text;
    }
}

TEST(BatchOptions, OutputFileStreamsAndQuality)
{
    // With -o naming the result, the bare name is an input and need not come before an output
    // name.
    const ParsedCommand named = Parse({"--outline", "in.jpg", "-o", "out.png"});
    ASSERT_EQ(named.action, ParsedCommand::Action::Run) << named.text;
    EXPECT_EQ(named.options.inputs, std::vector<std::filesystem::path>{"in.jpg"});
    EXPECT_EQ(named.options.output, "out.png");
    // 0 stands for no --quality, which cannot be confused with a given value since those start at
    // 1.
    EXPECT_EQ(named.options.jpegQuality, 0);

    const ParsedCommand longName = Parse({"--output=out.jpg", "--quality", "35", "in.png"});
    ASSERT_EQ(longName.action, ParsedCommand::Action::Run) << longName.text;
    EXPECT_EQ(longName.options.output, "out.jpg");
    EXPECT_EQ(longName.options.jpegQuality, 35);

    // The first dash is the input and the last the output, the same order as for file names. A
    // dash has no extension to choose a format from, hence --format.
    const ParsedCommand pipe = Parse({"--outline", "-", "--format", "svg", "-"});
    ASSERT_EQ(pipe.action, ParsedCommand::Action::Run) << pipe.text;
    EXPECT_EQ(pipe.options.inputs, std::vector<std::filesystem::path>{"-"});
    EXPECT_EQ(pipe.options.output, "-");
    EXPECT_EQ(pipe.options.format, "svg");

    const ParsedCommand shortPipe = Parse({"-", "-o", "-", "-f", "JPG", "-q", "100"});
    ASSERT_EQ(shortPipe.action, ParsedCommand::Action::Run) << shortPipe.text;
    EXPECT_EQ(shortPipe.options.format, "jpg");
    EXPECT_EQ(shortPipe.options.jpegQuality, 100);

    const ParsedCommand folder = Parse({"-d", "out", "-f", "svg", "a.png", "b.png"});
    ASSERT_EQ(folder.action, ParsedCommand::Action::Run) << folder.text;
    EXPECT_EQ(folder.options.outDir, "out");
    EXPECT_EQ(folder.options.format, "svg");
}

TEST(BatchOptions, StreamAndQualityMistakesAreUsageErrors)
{
    const std::vector<std::vector<const char*>> cases{
        {"-", "-"},                              // standard output needs --format
        {"in.png", "-o", "-"},                   // the same through -o
        {"--quality", "0", "in.png", "out.jpg"}, // 1 to 100
        {"--quality", "101", "in.png", "out.jpg"},
        {"--quality", "high", "in.png", "out.jpg"},
        {"-d", "out", "-"},                     // standard input has no name for a result
        {"-d", "out", "-o", "x.png", "in.png"}, // a file and a folder
        {"-o", "x.png"},                        // no INPUT
        {"a.png", "b.png", "-o", "x.png"},      // two INPUTs and a file
        {"-o", "", "in.png"},
        {"-f", "png", "in.png", "-o", "out.png"}, // the name chooses the format
        {"-", "-f", "xyz", "-"},
    };
    for (const auto& args : cases) {
        const ParsedCommand c = Parse(args);
        // The arguments are printed because the text may say nothing useful if a case is wrongly
        // accepted.
        EXPECT_EQ(c.action, ParsedCommand::Action::UsageError) << ::testing::PrintToString(args);
        EXPECT_EQ(c.text.rfind("quillet-batch: ", 0), 0u) << c.text;
        EXPECT_EQ(c.text.find('\n'), std::string::npos) << c.text;
    }
}

TEST(BatchOptions, HelpAndVersionWin)
{
    // Without --help this line would lack its files and be a usage error, so help must be answered
    // before that check.
    EXPECT_EQ(Parse({"--outline", "--help"}).action, ParsedCommand::Action::Help);
    EXPECT_EQ(Parse({"-h"}).action, ParsedCommand::Action::Help);
    const ParsedCommand v = Parse({"--version"});
    EXPECT_EQ(v.action, ParsedCommand::Action::Version);
    EXPECT_EQ(v.text, "quillet-batch 1.0.0.1\n");
}

TEST(BatchPlan, ResultsAreNamedAfterTheirInputsAndNeverCollide)
{
    BatchOptions options;
    options.outDir = "out";
    options.format = "bmp";
    options.inputs = {"a/photo.jpg", "b/photo.png", "c/d.e.png", "a/../a/photo.jpg", "out/x.bmp"};
    // Each input gets a job at its own index, refused ones included, so the checks below can go by
    // position.
    const std::vector<BatchJob> jobs = PlanJobs(options);
    ASSERT_EQ(jobs.size(), 5u);

    EXPECT_EQ(jobs[0].output, "out/photo.bmp");
    EXPECT_TRUE(jobs[0].refusal.empty());
    // The same result name, however the input is spelled, is refused after its first use.
    EXPECT_EQ(jobs[1].output, "out/photo.bmp");
    // The refusal names the earlier input that took the result name.
    EXPECT_NE(jobs[1].refusal.find("a/photo.jpg"), std::string::npos) << jobs[1].refusal;
    // Only the last extension is replaced, so d.e.png keeps its inner dot.
    EXPECT_EQ(jobs[2].output, "out/d.e.bmp");
    EXPECT_TRUE(jobs[2].refusal.empty());
    // This is the first input spelled another way, and it leads to out/photo.bmp again.
    EXPECT_FALSE(jobs[3].refusal.empty());
    // A result would overwrite the picture it came from.
    EXPECT_EQ(jobs[4].output, "out/x.bmp");
    EXPECT_NE(jobs[4].refusal.find("replace"), std::string::npos) << jobs[4].refusal;
}
