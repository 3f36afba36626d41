// The line controls and --transparent through the built quillet-batch.
#include "BatchStep.h"
#include "Image.h"
#include "LineDepth.h"
#include "ToolsTestSupport.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kSample = QUILLET_SAMPLE;

// Reads row by row from the top left. The mask drops the top byte of each COLORREF, so two
// pictures are compared by their three colour bytes alone.
std::vector<COLORREF> PixelsOf(const Image& image)
{
    std::vector<COLORREF> pixels;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            pixels.push_back(image.GetPixel(x, y) & 0xFFFFFF);
    return pixels;
}

class BatchLines : public ScratchFolderTest
{
};

TEST_F(BatchLines, ControlsRunInTheOrderGivenAsInProcess)
{
    const Outcome run = RunBatch({"--outline", "--thicken", "2", "--despeckle", "40", "--thin", "1",
                                  "--fill-holes", "9", kSample, P("lines.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The expected picture is built in process: load, promote once, then run the same five steps
    // on the same pixels, each working on what the one before left. The list must keep the order
    // of the options above, or the comparison fails.
    Image expected;
    ASSERT_GE(expected.Load(kSample), 0);
    ASSERT_TRUE(PromoteForLines(expected));
    for (const BatchStep& step :
         {BatchStep(Operation::Outline), BatchStep(LineControl::Thicken, 2),
          BatchStep(LineControl::Despeckle, 40), BatchStep(LineControl::Thin, 1),
          BatchStep(LineControl::FillHoles, 9)})
        RunStep(expected.view(), step, {});
    Image result;
    ASSERT_GE(result.Load(Path("lines.png")), 0);
    EXPECT_EQ(PixelsOf(result), PixelsOf(expected));

    // Another order is another picture: thinning first removes lines that thickening then cannot
    // bring back.
    ASSERT_EQ(
        RunBatch({"--outline", "--thin", "1", "--thicken", "2", kSample, P("other.png")}).exitCode,
        0);
    EXPECT_NE(ReadBytes(Path("other.png")), ReadBytes(Path("lines.png")));
}

TEST_F(BatchLines, AmountsOutOfRangeAreMistakesOnTheCommandLine)
{
    // Each case pairs the options with the middle of the expected message, which quotes the amount
    // as typed. 0 and 21 lie just outside 1 to 20. The last case repeats an option: a valid first
    // amount does not excuse a bad second one.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--thicken", "0"}, "thicken '0' is not a whole number from 1 to 20"},
        {{"--thin", "21"}, "thin '21' is not a whole number from 1 to 20"},
        {{"--thicken", "2.5"}, "thicken '2.5' is not a whole number from 1 to 20"},
        {{"--despeckle", "0"}, "despeckle '0' is not a whole number of at least 1"},
        {{"--fill-holes", "-3"}, "fill-holes '-3' is not a whole number of at least 1"},
        {{"--thicken", "2", "--thicken", "x"}, "thicken 'x' is not a whole number from 1 to 20"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args = options;
        // The input and output follow the options, so the command line is complete and the amount
        // is the one thing left to reject.
        args.insert(args.end(), {kSample, P("out.png")});
        const Outcome run = RunBatch(args);
        EXPECT_EQ(run.exitCode, 2) << message;
        EXPECT_EQ(run.err, "quillet-batch: " + message + " (see --help)\n");
        // The cases share one output name, so a file written by one would also fail those after
        // it.
        EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
    }
}

TEST_F(BatchLines, TransparentPngIsATwoColourPaletteWithClearWhite)
{
    ASSERT_EQ(RunBatch({"--outline", "--transparent", kSample, P("clear.png")}).exitCode, 0);
    const std::string bytes = ReadBytes(Path("clear.png"));
    // The PNG signature takes 8 bytes and the IHDR chunk 25, together 33. Within them, width and
    // height fill bytes 16 to 23, which puts the bit depth at 24 and the colour type at 25.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes[24], 1) << "bit depth";
    EXPECT_EQ(bytes[25], 3) << "colour type: palette";
    const std::size_t plte = bytes.find("PLTE");
    const std::size_t trns = bytes.find("tRNS");
    ASSERT_NE(plte, std::string::npos);
    ASSERT_NE(trns, std::string::npos);
    // The chunk's data starts right after its four-letter name. The explicit length is needed
    // because the expected bytes contain zeros, where a plain literal would end.
    EXPECT_EQ(bytes.substr(plte + 4, 6), std::string("\0\0\0\xff\xff\xff", 6));
    // tRNS holds one alpha byte per palette entry: entry 0, black, gets 255 and entry 1, white,
    // gets 0.
    EXPECT_EQ(bytes.substr(trns + 4, 2), std::string("\xff\0", 2));

    // Qt's own reader sees black opaque and white clear, where the lines are.
    ASSERT_EQ(RunBatch({"--outline", kSample, P("opaque.png")}).exitCode, 0);
    const QImage clear(QString::fromStdString(P("clear.png")));
    const QImage opaque(QString::fromStdString(P("opaque.png")));
    ASSERT_EQ(clear.size(), opaque.size());
    int black = 0, white = 0;
    for (int y = 0; y < clear.height(); ++y)
        for (int x = 0; x < clear.width(); ++x) {
            const QRgb c = clear.pixel(x, y);
            // The opaque picture serves as the map of the lines: red 0 marks a line pixel,
            // anything else is background.
            if (qRed(opaque.pixel(x, y)) == 0) {
                ++black;
                ASSERT_EQ(c, qRgba(0, 0, 0, 255)) << x << "," << y;
            } else {
                ++white;
                ASSERT_EQ(qAlpha(c), 0) << x << "," << y;
            }
        }
    // Without these counts, a picture of one colour would pass having tested only one branch.
    EXPECT_GT(black, 0);
    EXPECT_GT(white, 0);
}

TEST_F(BatchLines, TransparentSvgHasNoBackgroundAndJpegRefusesIt)
{
    ASSERT_EQ(RunBatch({"--outline", kSample, P("plain.svg")}).exitCode, 0);
    ASSERT_EQ(RunBatch({"--outline", "--transparent", kSample, P("clear.svg")}).exitCode, 0);
    const std::string background = R"(<rect width="100%" height="100%" fill="#fff"/>)";
    // Finding the background in the plain file shows that the option is what removes it. The clear
    // file is then searched for any rect at all, and for a path to prove that the drawing is still
    // there.
    EXPECT_NE(ReadBytes(Path("plain.svg")).find(background), std::string::npos);
    const std::string clear = ReadBytes(Path("clear.svg"));
    EXPECT_EQ(clear.find("<rect"), std::string::npos);
    EXPECT_NE(clear.find("<path"), std::string::npos);

    // The text stands in for an earlier result: a refused save must leave it byte for byte as it
    // was.
    WriteBytes(Path("kept.jpg"), "an existing file");
    const Outcome run = RunBatch({"--outline", "--transparent", kSample, P("kept.jpg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quillet-batch: " + P("kept.jpg") +
                           ": cannot save as .jpg with transparency: the format has none\n");
    EXPECT_EQ(ReadBytes(Path("kept.jpg")), "an existing file");
}

} // namespace
