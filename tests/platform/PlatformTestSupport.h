// Helpers shared by the platform tests: scratch folders, byte files and hand-made pictures.
#pragma once

#include "FolderNames.h"
#include "FormatGuards.h"
#include "ScopedEnv.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A pixel budget (QUILLET_MAX_MEGAPIXELS) for one scope, read again as a program reads it at
// start-up; the one before is back when the scope ends.
class ScopedBudget
{
public:
    explicit ScopedBudget(const char* megapixels)
    {
        m_env.emplace("QUILLET_MAX_MEGAPIXELS", megapixels);
        FormatGuards::ReadLoadLimits();
    }
    ~ScopedBudget()
    {
        m_env.reset();
        FormatGuards::ReadLoadLimits();
    }
    ScopedBudget(const ScopedBudget&) = delete;
    ScopedBudget& operator=(const ScopedBudget&) = delete;

    void set(const char* megapixels)
    {
        m_env->set(megapixels);
        FormatGuards::ReadLoadLimits();
    }

private:
    std::optional<ScopedEnv> m_env;
};

// A fresh folder under the test temporary directory, removed with everything in it.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The pieces one after another.
Bytes Join(std::initializer_list<Bytes> pieces);

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

// The picture encoded by Qt in the given format.
Bytes Encode(const QImage& image, const char* format, int quality = -1);

// PNG pieces with correct check sums.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);
void AppendChunk(Bytes& png, const char* type, const Bytes& data);
// Chunk header with any length claim and no data or check sum behind it.
void AppendChunkHeader(Bytes& png, const char* type, std::uint32_t claimedLength);
Bytes PngSignature();
Bytes IhdrData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth = 8,
               std::uint8_t colourType = 2);

// Where upright pixel (x, y) lies in the stored w x h picture, written out for each EXIF
// orientation: the reference the turning code is held to.
std::pair<int, int> StoredPoint(int orientation, int w, int h, int x, int y);

// Inserts an EXIF block with an orientation tag right after the JPEG's start marker.
Bytes WithExifOrientation(const Bytes& jpeg, int orientation);

// Runs `body` in a forked child and returns its exit status (or -1 when it did not exit). When
// the tests run as root the child first drops to an unprivileged user, so that permissions apply.
int RunInChild(const std::function<int()>& body, bool dropPrivileges);
bool RunningAsRoot();
