// Loading of Image, one pipeline for every format: open the file once, read its head, let the
// table of formats say which it is and what size its header declares, check the limits, and only
// then let the format's reader stream or read the rest.
#include "Image.h"

#include "FormatGuards.h"
#include "ImageFormats.h"
#include "LoadSource.h"
#include "Reasons.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a path cannot be opened for reading, in the words the user needs: missing, a folder on
// the way that cannot be entered, not a file, or the system's own reason.
std::string OpenFailure(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Reasons::English(Reason::FileNotFound);
    case EISDIR:
        return Reasons::English(Reason::NotAFile);
    default:
        return Reasons::English(Reason::CannotOpenFileBecause, Reasons::SystemText(error));
    }
}

// Where the limits are checked, once for every load: the file's size before anything is read,
// then the declared picture before any reader runs. Nothing for a file within them.
std::optional<std::string> CheckFileLimits(std::uint64_t size, const FormatGuards::Limits& limits)
{
    if (size > limits.maxFileBytes)
        return Reasons::English(Reason::FileTooLarge);
    if (size == 0)
        return Reasons::English(Reason::EmptyFile);
    return std::nullopt;
}

std::optional<std::string> CheckPictureLimits(const ImageFormat& format,
                                              const FormatGuards::DeclaredSize& declared,
                                              std::uint64_t fileSize,
                                              const FormatGuards::Limits& limits)
{
    if (FormatGuards::ExceedsPixelBudget(declared.width, declared.height, limits.maxPixels))
        return FormatGuards::TooLargeReason(std::abs(declared.width), std::abs(declared.height));
    // Within the budget, so the product fits.
    const auto pixels =
        std::uint64_t(std::abs(declared.width)) * std::uint64_t(std::abs(declared.height));
    if (format.mostPixelsPerByte != 0 && pixels / format.mostPixelsPerByte > fileSize)
        return Reasons::English(format.damaged);
    return std::nullopt;
}

bool LoadFrom(LoadSource& source, const FormatGuards::Limits& limits, Image& image,
              std::string& reason)
{
    if (auto refusal = CheckFileLimits(source.Size(), limits)) {
        reason = *refusal;
        return false;
    }
    if (!source.ReadHead(reason))
        return false;
    const std::span<const std::uint8_t> head = source.Head();
    const ImageFormat& format = FormatOfHead(head.data(), head.size());

    auto declared = format.declaredSize(head.data(), head.size());
    if (!declared && !source.HasAll() && format.declaredSizeAt) {
        // A directory at the end: only its entries are read.
        declared = format.declaredSizeAt(source);
    } else if (!declared && !source.HasAll()) {
        // A header behind a long EXIF block or colour profile.
        const std::uint8_t* whole = source.Whole(reason);
        if (!whole)
            return false;
        declared = format.declaredSize(whole, std::size_t(source.Size()));
    }
    if (!declared) {
        reason = Reasons::English(format.damaged);
        return false;
    }
    if (auto refusal = CheckPictureLimits(format, *declared, source.Size(), limits)) {
        reason = *refusal;
        return false;
    }
    return format.read(source, *declared, image, reason);
}

// Runs the pipeline: on failure the Image is empty and `reason` says why.
template <typename Open> long LoadWith(Image& image, std::string* reason, Open&& open)
{
    image.Destroy();
    std::string why;
    bool loaded = false;
    try {
        loaded = open(why);
    } catch (const std::bad_alloc&) {
        why = Reasons::English(Reason::NotEnoughMemory);
    }
    if (!loaded) {
        image.Destroy();
        if (reason)
            *reason = why;
        return Image::kFail;
    }
    if (reason)
        reason->clear();
    return Image::kOk;
}

} // namespace

long Image::Load(const std::filesystem::path& path, std::string* reason)
{
    return LoadWith(*this, reason, [&](std::string& why) {
        // Opened by the path's own bytes: Qt's file-name decoding cannot spell every name.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = OpenFailure(errno);
            return false;
        }
        QFile file;
        struct stat status = {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            why = Reasons::English(Reason::NotAFile);
            return false;
        }
        if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            why = Reasons::English(Reason::CannotOpenFile);
            return false;
        }
        LoadSource source(file, std::uint64_t(status.st_size));
        return LoadFrom(source, FormatGuards::LoadLimits(), *this, why);
    });
}

long Image::LoadFromMemory(const std::uint8_t* data, std::size_t size, std::string* reason)
{
    return LoadWith(*this, reason, [&](std::string& why) {
        if (!data)
            size = 0;
        LoadSource source(data, size);
        return LoadFrom(source, FormatGuards::LoadLimits(), *this, why);
    });
}
