// What a run of the built quillet-batch loads: the libraries of a format (and Qt Gui with Qt's own
// readers) only when a file of that format is read or written, and then only those.
#include "FormatModules.h"
#include "ToolsTestSupport.h"

#include <QImage>
#include <QtGlobal>

#include <algorithm>
#include <ostream>
#include <set>

namespace fs = std::filesystem;

namespace {

const fs::path kFormats = fs::path(QUILLET_TEST_DATA_DIR) / "formats";

// The libraries each module brings in, the module first.
struct Family
{
    const char* name;
    std::vector<std::string> libraries;
};

const std::vector<Family> kFamilies = {
    {"heif", {"libquillet-heif.so", "libheif.so"}},
    {"avif", {"libquillet-avif.so", "libavif.so"}},
    {"tiff", {"libquillet-tiff.so", "libtiff.so"}},
    {"webp", {"libquillet-webp.so", "libwebp.so"}},
    {"svg", {"libquillet-svg.so", "libpotrace.so"}},
    {"pdf", {"libquillet-pdf.so", "libcairo.so"}},
    {"qt", {"libquillet-qt.so", "libQt6Gui.so", "/qt6/plugins/"}},
};

// Sets a variable for the processes started while it lives.
class ChildEnvironment
{
public:
    ChildEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~ChildEnvironment() { qunsetenv(m_name); }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

private:
    const char* m_name;
};

class BatchLoading : public ScratchFolderTest
{
protected:
    // Runs the command and gives every shared object its process initialised, as the dynamic
    // linker logs them (to a file: the command silences its own standard error).
    std::vector<std::string> LoadedBy(const std::vector<std::string>& args, Outcome& outcome)
    {
        const fs::path logs = Path("ld");
        fs::create_directory(logs);
        {
            const ChildEnvironment debug("LD_DEBUG", "libs");
            const ChildEnvironment output("LD_DEBUG_OUTPUT", (logs / "log").native());
            outcome = RunBatch(args);
        }
        std::vector<std::string> loaded;
        for (const auto& entry : fs::directory_iterator(logs))
            for (const std::string& line : Lines(ReadBytes(entry.path())))
                if (const auto at = line.find("calling init: "); at != std::string::npos)
                    loaded.push_back(line.substr(at + 14));
        return loaded;
    }
};

bool Holds(const std::vector<std::string>& loaded, const std::string& library)
{
    return std::any_of(loaded.begin(), loaded.end(), [&](const std::string& path) {
        return path.find(library) != std::string::npos;
    });
}

struct LoadCase
{
    const char* name;
    std::vector<std::string> args; // "IN/" names a test file, "OUT/" a result in the scratch folder
    const char* family;            // the only module the run needs; null for none
};

void PrintTo(const LoadCase& c, std::ostream* out)
{
    *out << c.name;
}

class BatchLoadsOnDemand : public BatchLoading, public testing::WithParamInterface<LoadCase>
{
};

TEST_P(BatchLoadsOnDemand, OnlyTheFormatsItMeets)
{
    // A JPEG and a picture only Qt's readers know, made here by the platform's and Qt's writers.
    Image sample;
    ASSERT_EQ(sample.Load(QUILLET_SAMPLE), Image::kOk);
    ASSERT_EQ(sample.Save(Path("sample.jpg")), Image::kOk);
    ASSERT_TRUE(
        QImage(QStringLiteral(QUILLET_SAMPLE)).save(QString::fromStdString(P("sample.ppm"))));

    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        if (arg.rfind("IN/", 0) == 0)
            args.push_back(fs::exists(Path(arg.substr(3))) ? P(arg.substr(3))
                                                           : (kFormats / arg.substr(3)).native());
        else if (arg.rfind("OUT/", 0) == 0)
            args.push_back(P(arg.substr(4)));
        else
            args.push_back(arg);
    }
    Outcome outcome;
    const std::vector<std::string> loaded = LoadedBy(args, outcome);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    ASSERT_TRUE(Holds(loaded, "libQt6Core.so")) << "no log of the libraries";
    // The other modules stay out. Their libraries do too where no module is needed; a module's
    // own library may bring in another's (libtiff links libwebp), and Qt's readers load every
    // image plugin.
    const std::string wanted = GetParam().family ? GetParam().family : "";
    for (const Family& family : kFamilies) {
        for (const std::string& library : family.libraries) {
            if (family.name == wanted) {
                EXPECT_TRUE(Holds(loaded, library)) << library;
            } else if (wanted.empty() || library.rfind("libquillet-", 0) == 0) {
                EXPECT_FALSE(Holds(loaded, library)) << library;
            }
        }
    }
    if (args.size() > 1 && args.back().rfind(temp.path().toStdString(), 0) == 0) {
        EXPECT_GT(fs::file_size(args.back()), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BatchLoadsOnDemand,
    testing::Values(LoadCase{"Version", {"--version"}, nullptr},
                    LoadCase{"Help", {"--help"}, nullptr},
                    LoadCase{"JpegToPng", {"--outline", "IN/sample.jpg", "OUT/l.png"}, nullptr},
                    LoadCase{"JpegToJpeg", {"--outline", "IN/sample.jpg", "OUT/l.jpg"}, nullptr},
                    LoadCase{"Heif", {"--outline", "IN/sample.heic", "OUT/l.png"}, "heif"},
                    LoadCase{"Avif", {"--outline", "IN/sample.avif", "OUT/l.png"}, "avif"},
                    LoadCase{"Tiff", {"--outline", "IN/sample-tiled.tif", "OUT/l.png"}, "tiff"},
                    LoadCase{"Webp", {"--outline", "IN/sample.webp", "OUT/l.png"}, "webp"},
                    LoadCase{"Svg", {"--outline", "IN/sample.jpg", "OUT/l.svg"}, "svg"},
                    LoadCase{"Pdf", {"--outline", "IN/sample.jpg", "OUT/l.pdf"}, "pdf"},
                    LoadCase{"JpegToBmp", {"--outline", "IN/sample.jpg", "OUT/l.bmp"}, nullptr},
                    LoadCase{"QtReaders", {"--outline", "IN/sample.ppm", "OUT/l.png"}, "qt"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(FormatModules, AMissingModuleIsAOneLineReasonNamingTheFormatAndTheFile)
{
    std::string reason;
    EXPECT_EQ(FormatModules::Load("libquillet-none.so", "NONE", reason), nullptr);
    EXPECT_EQ(reason, "no NONE support in this installation (libquillet-none.so is missing or "
                      "unusable)");
    // Asked again, the same answer, and nothing counts as loaded.
    std::string again;
    EXPECT_EQ(FormatModules::Load("libquillet-none.so", "NONE", again), nullptr);
    EXPECT_EQ(again, reason);
    EXPECT_EQ(FormatModules::Loaded("libquillet-none.so"), nullptr);
}

TEST(FormatModules, AModuleIsFoundBesideTheProgramAndLoadedOnce)
{
    std::string reason;
    const void* table = FormatModules::Load("libquillet-webp.so", "WebP", reason);
    ASSERT_NE(table, nullptr) << reason;
    EXPECT_EQ(*static_cast<const int*>(table), FormatModules::kInterface);
    EXPECT_EQ(FormatModules::Load("libquillet-webp.so", "WebP", reason), table);
    EXPECT_EQ(FormatModules::Loaded("libquillet-webp.so"), table);
}

} // namespace
