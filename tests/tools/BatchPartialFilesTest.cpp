// The built quillet-batch on files cut off or odd: a partial picture is never passed off as
// whole, and no result depends on memory that a decoder did not write.
#include "ToolsTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kData = QUILLET_TEST_DATA_DIR;

Outcome Batch(const QStringList& args)
{
    QProcess process;
    process.setProgram(QStringLiteral(QUILLET_BATCH_EXE));
    process.setArguments(args);
    return Finish(process);
}

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

using BatchPartialFiles = ScratchFolderTest;

// Per format, a whole file cut at a few lengths inside its pixel data: refused with one line that
// names the input and says why, exit 1, no output written and an existing output untouched.
TEST_F(BatchPartialFiles, CutOffPicturesAreRefused)
{
    const struct
    {
        const char* source;
        std::vector<double> cuts; // fractions of the whole length
    } files[] = {
        {"corpus/jpeg/pillow_hopper.jpg", {0.3, 0.6, 0.95}},
        {"corpus/jpeg/pillow_hopper_gray.jpg", {0.5, 0.9}},
        {"corpus/bmp/bmpsuite_g_rgb24.bmp", {0.3, 0.6, 0.99}},
        {"corpus/bmp/bmpsuite_g_pal8rle.bmp", {0.5, 0.95}},
        {"corpus/bmp/bmpsuite_g_pal1.bmp", {0.5}},
        {"corpus/png/pillow_hopper.png", {0.3, 0.6, 0.95}},
        {"odd/gif-sound-literals.gif", {0.8, 0.9}},
    };
    const std::string existing = "an earlier result";
    for (const auto& file : files) {
        const std::string whole = ReadBytes(kData / file.source);
        ASSERT_GT(whole.size(), 40u) << file.source;
        for (double cut : file.cuts) {
            const auto length = std::size_t(double(whole.size()) * cut);
            SCOPED_TRACE(std::string(file.source) + " cut to " + std::to_string(length));
            const fs::path input = Path("cut" + fs::path(file.source).extension().string());
            WriteBytes(input, whole.substr(0, length));
            WriteBytes(Path("kept.png"), existing);

            for (const char* output : {"kept.png", "new.png"}) {
                const Outcome run = Batch({"--outline", Q(input), Q(Path(output))});
                EXPECT_EQ(run.exitCode, 1) << run.err;
                const std::string prefix = "quillet-batch: " + input.string() + ": ";
                EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
                EXPECT_GT(run.err.size(), prefix.size() + 1) << "no reason given";
                EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
            }
            EXPECT_EQ(ReadBytes(Path("kept.png")), existing);
            EXPECT_FALSE(fs::exists(Path("new.png")));
        }
    }
}

// A file complete but for its end marker (JPEG) or trailer (GIF) still loads.
TEST_F(BatchPartialFiles, OnlyTheEndMarkerMissingStillLoads)
{
    for (const char* source : {"corpus/jpeg/pillow_hopper.jpg", "odd/gif-sound-literals.gif"}) {
        SCOPED_TRACE(source);
        const std::string whole = ReadBytes(kData / source);
        const std::size_t marker = whole.back() == ';' ? 1 : 2; // GIF trailer, JPEG end marker
        const fs::path input =
            Path(std::string("nomarker") + fs::path(source).extension().string());
        WriteBytes(input, whole.substr(0, whole.size() - marker));
        const Outcome run = Batch({Q(input), Q(Path("out.bmp"))});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const Outcome reference = Batch({Q(kData / source), Q(Path("whole.bmp"))});
        EXPECT_EQ(reference.exitCode, 0) << reference.err;
        EXPECT_EQ(ReadBytes(Path("out.bmp")), ReadBytes(Path("whole.bmp")));
    }
}

// The odd files (tests/data/odd: offsets past the end, RLE skips and early ends, bad LZW codes,
// cut-off files) converted in two separate processes: the same bytes both times, or refused both
// times.
TEST_F(BatchPartialFiles, OddFilesGiveTheSameBytesInEveryProcess)
{
    int files = 0;
    for (const auto& entry : fs::directory_iterator(kData / "odd")) {
        if (entry.path().extension() == ".py")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        fs::remove(Path("first.bmp"));
        fs::remove(Path("second.bmp"));
        const Outcome first = Batch({Q(entry.path()), Q(Path("first.bmp"))});
        const Outcome second = Batch({Q(entry.path()), Q(Path("second.bmp"))});
        ASSERT_EQ(first.exitCode, second.exitCode) << first.err << second.err;
        if (first.exitCode == 0) {
            EXPECT_FALSE(ReadBytes(Path("first.bmp")).empty());
            EXPECT_EQ(ReadBytes(Path("first.bmp")), ReadBytes(Path("second.bmp")));
        } else {
            EXPECT_EQ(first.exitCode, 1) << first.err;
            EXPECT_EQ(first.err, second.err);
            EXPECT_FALSE(fs::exists(Path("first.bmp")));
            EXPECT_FALSE(fs::exists(Path("second.bmp")));
        }
    }
    EXPECT_GE(files, 10) << "the odd files are missing";
}

} // namespace
