// quillet-batch on what a careless or hostile user hands it: pictures of every depth, formats
// that would change the picture, a full disk, names that are not text, an output that is its own
// input, settings that make no sense.
#include "DepthPictures.h"
#include "FolderNames.h"
#include "FormatGuards.h"
#include "Image.h"
#include "SaveFormats.h"
#include "ToolsTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <fcntl.h>

namespace fs = std::filesystem;

namespace {

// Runs the built program with its arguments as they are, byte for byte (QProcess would pass them
// through Qt's lossy file-name encoding), the environment changed by `env`.
Outcome RunCommand(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env = {},
                   const std::function<void()>& inChild = {})
{
    // Both output streams go to files and not to pipes, so a child that prints a lot cannot block
    // on a full pipe while the parent sits in waitpid. The folder goes away on return, which is
    // why its contents are copied into the Outcome first.
    QTemporaryDir scratch;
    const std::string out = scratch.filePath("out").toStdString();
    const std::string err = scratch.filePath("err").toStdString();
    std::vector<std::string> all{QUILLET_BATCH_EXE};
    all.insert(all.end(), args.begin(), args.end());
    // argv holds pointers into the strings of `all`, so `all` has to be complete before the first
    // one is taken: a later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t pid = fork();
    // The child leaves this block only through execv or _exit. Returning, or calling exit, would
    // run the parent's destructors and buffered output a second time, and delete the scratch
    // folder under the parent.
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 98 means the redirection failed and 97 that the program could not be started.
        // The tests here expect 0, 1 or 2, so neither can pass for an answer of the program.
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(98);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // The hook runs in the child just before execv: resource limits and ignored signals carry
        // over into the new program, while the test process keeps its own.
        if (inChild)
            inChild();
        execv(argv[0], argv.data());
        _exit(97);
    }
    Outcome outcome;
    int status = 0;
    // The order of the checks matters: after a failed fork pid is -1, and waitpid(-1) would wait
    // for any child at all. A child ended by a signal also lands here, with exitCode left as
    // Outcome sets it up.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        outcome.err = "did not finish normally";
        return outcome;
    }
    outcome.exitCode = WEXITSTATUS(status);
    // Read only after waitpid, when the child has ended and both files are complete.
    outcome.out = ReadBytes(out);
    outcome.err = ReadBytes(err);
    return outcome;
}

using BatchTrust = ScratchFolderTest;

} // namespace

// Every depth the loader produces, through BMP (which keeps them all) and, for the colour
// tables, palette PNG: outlines come out pure black and white, open and close add no colour but
// pure black and white.
TEST_F(BatchTrust, LinesArePureBlackAndWhiteAtEveryDepth)
{
    // An input as the loader sees it: depth and colours are taken after loading, so that a change
    // made by the file format or the reader is not blamed on the operation under test.
    struct Input
    {
        std::string file;
        int bpp;
        std::set<COLORREF> colours;
    };
    std::vector<Input> inputs;
    for (const DepthCase& c : DepthCases()) {
        const auto picture = MakeDepthPicture(c);
        ASSERT_TRUE(picture);
        std::vector<std::string> extensions{"bmp"};
        if (c.bpp == 1 || c.bpp == 8)
            extensions.push_back("png");
        for (const std::string& ext : extensions) {
            // The extension is also part of the name, since results are named after the input's
            // stem. A case called `a` gives a_bmp.bmp and a_png.png, whose results a_bmp.png and
            // a_png.png do not collide in one folder.
            const std::string file = P(std::string(c.name) + "_" + ext + "." + ext);
            ASSERT_EQ(picture->Save(file), Image::kOk) << file;
            Image loaded;
            ASSERT_EQ(loaded.Load(file), Image::kOk) << file;
            // Qt's reader widens 4-bit files to 8 bits and 16-bit ones to 24.
            const int expected = c.bpp == 4 ? 8 : c.bpp == 16 ? 24 : c.bpp;
            EXPECT_EQ(loaded.GetBPP(), expected) << file << ": the loader's depth";
            inputs.push_back({file, loaded.GetBPP(), ColoursOf(loaded)});
        }
    }

    const std::vector<std::pair<std::string, std::vector<std::string>>> runs{
        {"outline", {"--outline"}},
        {"outline_gauss", {"--gauss", "--outline"}},
        {"open", {"--open"}},
        {"close", {"--close"}}};
    for (const auto& [name, options] : runs) {
        SCOPED_TRACE(name);
        // One folder per run, because the four runs produce the same result names.
        fs::create_directory(Path(name));
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--out-dir", P(name)});
        for (const Input& input : inputs)
            args.push_back(input.file);
        // All inputs go through a single process, so pictures of different depths follow each
        // other in the same run. Without --format the results are expected as PNG.
        const Outcome outcome = RunCommand(args);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        for (const Input& input : inputs) {
            const fs::path result = Path(name) / fs::path(input.file).stem();
            Image image;
            ASSERT_EQ(image.Load(result.native() + ".png"), Image::kOk) << result;
            // rfind with position 0 is a starts-with test, true for both "outline" and
            // "outline_gauss". Outlines are judged on their own, while open and close are judged
            // against the colours their input already had.
            const bool outline = name.rfind("outline", 0) == 0;
            const std::string stray =
                outline ? StrayOutlineColour(image) : AddedColour(input.colours, image);
            EXPECT_EQ(stray, "") << input.file << " (" << input.bpp << " bits)";
            std::printf("[ depth ] %-40s %2d bits  %-14s %s\n",
                        fs::path(input.file).filename().c_str(), input.bpp, name.c_str(),
                        stray.empty() ? (outline ? "pure black and white" : "no colour added")
                                      : stray.c_str());
        }
    }
}

// An unsuitable format can be asked for in two ways, by the output's extension and by --format.
// The first is expected to end with 1 and a message naming the file, the second with 2.
TEST_F(BatchTrust, OnlyFormatsThatKeepThePictureAreWritten)
{
    const fs::path input = Path("in.bmp");
    ASSERT_EQ(MakeDepthPicture(DepthCases()[8])->Save(input), Image::kOk);
    for (const char* ext : {"ico", "pbm", "pgm", "ppm", "xbm", "xpm", "cur", "tif", "webp"}) {
        const std::string output = P(std::string("out.") + ext);
        const Outcome outcome = RunCommand({"--outline", input.native(), output});
        EXPECT_EQ(outcome.exitCode, 1) << ext;
        // An ASSERT, so that extra lines are reported as such before the exact text is compared.
        ASSERT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
        EXPECT_EQ(outcome.err, "quillet-batch: " + output + ": cannot save as ." + ext +
                                   ": not one of png, bmp, dib, jpg, jpeg, jpe, jfif, svg, pdf\n");
        EXPECT_FALSE(fs::exists(output));

        // P("") is the scratch folder itself, which exists, so the format is the only thing wrong
        // with this command.
        const Outcome folder = RunCommand({"--out-dir", P(""), "--format", ext, input.native()});
        EXPECT_EQ(folder.exitCode, 2) << ext;
    }
    // This loop follows the program's own list, so a new format is tried here without an edit. The
    // list is also spelled out in the error text above and the help text below, and those two have
    // to be changed by hand, order included.
    for (const std::string& ext : SaveFormats::Extensions()) {
        const Outcome outcome = RunCommand({"--outline", input.native(), P("ok." + ext)});
        EXPECT_EQ(outcome.exitCode, 0) << ext << ": " << outcome.err;
    }
    // The text searched for contains the line break after "one of", so wrapping the help
    // differently fails this check.
    const Outcome help = RunCommand({"--help"});
    EXPECT_NE(help.out.find("one of\npng, bmp, dib, jpg, jpeg, jpe, jfif, svg, pdf;"),
              std::string::npos)
        << help.out;
}

// The write fails part way; the message names the cause and the file that was there survives.
TEST_F(BatchTrust, FullDiskIsNamedAndLeavesTheExistingFileAlone)
{
    const fs::path input = Path("noise.bmp");
    WriteNoise(input, 300, 300); // 270 KB in any format
    // 3000 bytes fit well within the 64 KB that each case allows, so the old file can be put in
    // place, while the new picture cannot be written in full.
    const std::string existing(3000, 'x');

    struct Case
    {
        // With `tmpfs` set the folder is a 64 KB file system of its own and the write ends in
        // ENOSPC; otherwise a limit on file size makes it end in EFBIG. `cause` is the system's
        // text for that error.
        const char* name;
        std::string extension;
        bool tmpfs;
        std::string cause;
    };
    const Case cases[] = {
        {"tmpfs png", "png", true, "No space left on device"},
        {"tmpfs bmp", "bmp", true, "No space left on device"},
        {"tmpfs jpg", "jpg", true, "No space left on device"},
        {"size limit png", "png", false, "File too large"},
        {"size limit bmp", "bmp", false, "File too large"},
    };
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The suffix keeps the two kinds apart: disk_png_t for the mounted folder, disk_png_l for
        // the limited one.
        const fs::path folder = Path(std::string("disk_") + c.extension + (c.tmpfs ? "_t" : "_l"));
        fs::create_directory(folder);
        if (c.tmpfs) {
            if (!root) {
                std::printf("[ SKIPPED ] %s: mounting a small tmpfs needs root\n", c.name);
                continue;
            }
            // Only EPERM counts as a reason to skip. Any other error fails the test, so a wrong
            // mount call does not pass unnoticed as a skipped case.
            if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
                // Root in a container without the right to mount: say so, do not pretend.
                ASSERT_EQ(errno, EPERM) << "cannot mount a tmpfs: " << std::strerror(errno);
                std::printf("[ SKIPPED ] %s: mounting a tmpfs is not permitted here\n", c.name);
                continue;
            }
        }
        const fs::path output = folder / ("out." + c.extension);
        // Written after the mount, because mounting hides whatever the folder held before.
        WriteBytes(output, existing);

        std::function<void()> limit;
        if (!c.tmpfs)
            limit = [] {
                // Going past the limit raises SIGXFSZ, which ends a process by default. With the
                // signal ignored, the write returns EFBIG instead and the program gets the chance
                // to report it.
                std::signal(SIGXFSZ, SIG_IGN);
                // The limit holds for each file the child writes, its captured output included,
                // but those messages stay far below 65536 bytes.
                const rlimit size{65536, 65536};
                setrlimit(RLIMIT_FSIZE, &size);
            };
        // For a tmpfs case `limit` is still an empty function, which RunCommand tests for and
        // skips.
        const Outcome outcome = RunCommand({input.native(), output.native()}, {}, limit);
        // Names and content are fetched before umount, since a tmpfs loses its files with it. The
        // checks on them wait until after, and no ASSERT stands in between, because leaving early
        // would leave the folder mounted.
        const std::vector<std::string> names = ListNames(folder);
        const std::string kept = ReadBytes(output);
        if (c.tmpfs) {
            EXPECT_EQ(umount(folder.c_str()), 0) << std::strerror(errno);
        }

        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err,
                  "quillet-batch: " + output.native() + ": cannot write file (" + c.cause + ")\n");
        EXPECT_EQ(kept, existing);
        // The old file has to be the only entry, so a half-written temporary file left beside it
        // would be found.
        EXPECT_EQ(names, std::vector<std::string>{"out." + c.extension}) << "stray file";
    }
}

// Linux names are bytes: 0xFF is no UTF-8 at all, yet such files are found and written under
// exactly the name given.
TEST_F(BatchTrust, NamesThatAreNotTextAreKeptByteForByte)
{
    // A hex escape in a literal takes in every hex digit that follows. The dot ends it here; a
    // name going on with a digit or a letter from a to f would need the literal split.
    const std::string in = P("in\xFF\xFE.bmp");
    ASSERT_EQ(MakeDepthPicture(DepthCases()[8])->Save(in), Image::kOk);
    ASSERT_TRUE(fs::exists(in));

    const std::string out = P("out\xFF.png");
    const Outcome one = RunCommand({"--outline", in, out});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(fs::exists(out));

    // With --out-dir the program makes up the result's name itself. Asking for bmp keeps the
    // extension too, so the expected name is exactly the input's, byte for byte.
    fs::create_directory(Path("dir\xFF"));
    const Outcome folder =
        RunCommand({"--outline", "--out-dir", P("dir\xFF"), "--format", "bmp", in});
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_EQ(ListNames(Path("dir\xFF")), std::vector<std::string>{"in\xFF\xFE.bmp"});

    // A missing one is named in the message as given.
    const std::string missing = P("gone\xFF.png");
    const Outcome failed = RunCommand({missing, out});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, "quillet-batch: " + missing + ": file not found\n");

    // Qt's clean-up of the scratch folder cannot spell these names.
    fs::remove_all(Path("dir\xFF"));
    fs::remove(in);
    fs::remove(out);
}

// The five outputs are different spellings of one file. Comparing path texts would catch only the
// first, so the program has to ask whether two names lead to the same file.
TEST_F(BatchTrust, OutputThatIsTheInputIsRefused)
{
    const std::string in = P("photo.bmp");
    ASSERT_EQ(MakeDepthPicture(DepthCases()[8])->Save(in), Image::kOk);
    const std::string before = ReadBytes(in);
    fs::create_symlink(in, Path("soft.bmp"));
    // A hard link is a second name of equal standing: resolving links and dots does not lead from
    // one to the other, only the file's identity does.
    fs::create_hard_link(in, Path("hard.bmp"));
    // `sub` has to exist, or the system could not resolve sub/../photo.bmp.
    fs::create_directory(Path("sub"));

    for (const std::string& output :
         {in, P("soft.bmp"), P("hard.bmp"), P("sub/../photo.bmp"), P("./photo.bmp")}) {
        const Outcome outcome = RunCommand({"--outline", in, output});
        EXPECT_EQ(outcome.exitCode, 1) << output;
        EXPECT_EQ(outcome.err,
                  "quillet-batch: " + in + ": result " + output + " would replace this input\n");
        // The exit code alone would not show an input that was overwritten first and refused
        // afterwards.
        EXPECT_EQ(ReadBytes(in), before) << output;
    }
    // The input named through the link is the same file too.
    const Outcome viaLink = RunCommand({"--outline", P("hard.bmp"), in});
    EXPECT_EQ(viaLink.exitCode, 1);
    EXPECT_EQ(ReadBytes(in), before);
}

// A setting that makes no sense is reported once, and the default used.
TEST_F(BatchTrust, NonsenseDecodeBudgetWarnsOnceAndUsesTheDefault)
{
    const std::string in = P("in.bmp");
    ASSERT_EQ(MakeDepthPicture(DepthCases()[8])->Save(in), Image::kOk);
    // One value for each way to be wrong: zero, negative, not a number, and a number far above the
    // upper bound of 100000.
    for (const char* value : {"0", "-1", "lots", "1e300"}) {
        // The same input is given twice with two jobs, so the setting matters to more than one
        // picture in the run, and still a single warning may appear.
        const Outcome outcome =
            RunCommand({"--jobs", "2", "--out-dir", P(""), "--format", "png", in, in},
                       {{"QUILLET_MAX_MEGAPIXELS", value}});
        EXPECT_EQ(outcome.exitCode, 1) << value; // the second input's result is the first's
        const std::vector<std::string> lines = Lines(outcome.err);
        // Two lines are expected: the warning first, then the refusal of the second input.
        ASSERT_EQ(lines.size(), 2u) << outcome.err;
        // The default is kept in pixels and shown in megapixels, hence the division by a million.
        EXPECT_EQ(lines[0], std::string("quillet.settings: QUILLET_MAX_MEGAPIXELS=\"") + value +
                                "\" ignored: a number of megapixels above 0 and up to 100000 "
                                "expected; using the default of " +
                                std::to_string(FormatGuards::DefaultMaxPixels() / 1'000'000));
        EXPECT_TRUE(fs::exists(Path("in.png"))) << value;
        // Removed so that finding the file in the next round proves that round wrote it.
        fs::remove(Path("in.png"));
    }
    // A sensible value has to pass in silence: an empty error output shows that the warning is not
    // printed just because the variable is set.
    const Outcome good = RunCommand({in, P("fine.png")}, {{"QUILLET_MAX_MEGAPIXELS", "2"}});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.err, "");
}
