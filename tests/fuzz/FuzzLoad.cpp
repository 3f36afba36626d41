// Feeds arbitrary bytes to the loader and, when they make a picture, runs every operation on it
// and saves it. Crashes, sanitizer reports, slow inputs and pictures that do not survive a
// lossless save and load are all failures.
#include "Image.h"
#include "ImageLimits.h"
#include "PixelPath.h"
#include "Reasons.h"
#include "SnapshotStack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The operations are linear in the pixels; beyond this they only slow the search down.
constexpr std::int64_t kMaxOperationPixels = 1 << 18;
// The fast paths are held to the reference on pictures small enough to run both.
constexpr std::int64_t kMaxComparedPixels = 64 * 64;

class TempFolder
{
public:
    TempFolder()
    {
        // Memory-backed when the machine has it: every save ends in a sync to disk, which on a
        // real disk costs more than the rest of the run.
        std::error_code error;
        fs::path base = "/dev/shm";
        if (!fs::is_directory(base, error) || access(base.c_str(), W_OK) != 0)
            base = fs::temp_directory_path(error);
        std::string pattern = (base / "quillet-fuzz-XXXXXX").string();
        if (error || !mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::unique_ptr<TempFolder> g_folder;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool SamePixels(const Image& a, const Image& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return false;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y))
                return false;
    return true;
}

bool SameBytes(const Image& a, const Image& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
        a.GetPitch() != b.GetPitch())
        return false;
    const auto rowBytes = std::size_t(std::abs(a.GetPitch()));
    for (int y = 0; y < a.GetHeight(); ++y)
        if (std::memcmp(a.GetBits() + y * a.GetPitch(), b.GetBits() + y * b.GetPitch(), rowBytes) !=
            0)
            return false;
    return true;
}

// PNG and BMP are lossless for every depth the loader produces.
void SaveAndReload(const Image& picture, const char* name)
{
    const fs::path path = g_folder->path() / name;
    std::string reason;
    Check(picture.Save(path, &reason) == Image::kOk && reason.empty());
    Image reloaded;
    Check(reloaded.Load(path, &reason) == Image::kOk);
    Check(SamePixels(picture, reloaded));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Pictures up to the real budget are legitimate but take seconds to decode under the
    // sanitizers; a smaller one keeps the search on the decoders' logic. The budget check
    // itself is the same code whatever the number.
    setenv("QUILLET_MAX_MEGAPIXELS", "4", 1);
    InitImageLimits();
    g_folder = std::make_unique<TempFolder>();
    std::atexit([] { g_folder.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Image picture;
    std::string reason;
    if (picture.LoadFromMemory(data, size, &reason) != Image::kOk) {
        // Every refusal is one of the named reasons, never a library's own words.
        Check(picture.IsNull() && Reasons::Identify(reason).has_value());
        return 0;
    }
    Check(!picture.IsNull() && reason.empty());
    const std::int64_t pixels = std::int64_t(picture.GetWidth()) * picture.GetHeight();
    Check(pixels > 0 && pixels <= 4'000'000);
    if (pixels > kMaxOperationPixels)
        return 0;

    // The input's last byte picks the settings, so that the search can steer them too.
    const std::uint8_t knob = size > 0 ? data[size - 1] : 0;
    const OutlineSettings plain{knob % 101, false};
    const OutlineSettings smoothed{knob % 101, true};

    struct Step
    {
        Operation op;
        OutlineSettings settings;
    };
    const Step steps[] = {{Operation::Outline, plain},
                          {Operation::Outline, smoothed},
                          {Operation::Opening, plain},
                          {Operation::Closing, plain}};
    std::unique_ptr<Image> last;
    for (const Step& step : steps) {
        std::unique_ptr<Image> result = CloneImage(picture);
        RunOperation(result->view(), step.op, step.settings);
        if (pixels <= kMaxComparedPixels) {
            std::unique_ptr<Image> expected = CloneImage(picture);
            RunOperationReference(expected->view(), step.op, step.settings);
            Check(SameBytes(*result, *expected));
        }
        last = std::move(result);
    }

    SaveAndReload(picture, "decoded.png");
    SaveAndReload(*last, "result.bmp");
    return 0;
}
