// Loading of Image, one pipeline for every format: open the file once, read its head, let the
// table of formats say which it is and what size its header declares, check the limits, and only
// then let the format's reader stream or read the rest.
#include "Image.h"

#include "FormatGuards.h"
#include "ImageFormats.h"
#include "ImageStreams.h"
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

// The pixel budget is for the pictures held whole; a streamed one is only held to what its file
// could hold.
enum class Held
{
    Whole,
    Streamed
};

std::optional<std::string> CheckPictureLimits(const ImageFormat& format,
                                              const FormatGuards::DeclaredSize& declared,
                                              std::uint64_t fileSize,
                                              const FormatGuards::Limits& limits, Held held)
{
    if (held == Held::Whole &&
        FormatGuards::ExceedsPixelBudget(declared.width, declared.height, limits.maxPixels))
        return FormatGuards::TooLargeReason(std::abs(declared.width), std::abs(declared.height));
    const auto pixels =
        std::uint64_t(std::abs(declared.width)) * std::uint64_t(std::abs(declared.height));
    if (format.mostPixelsPerByte != 0 && pixels / format.mostPixelsPerByte > fileSize)
        return Reasons::English(format.damaged);
    return std::nullopt;
}

struct Admitted
{
    const ImageFormat* format = nullptr;
    FormatGuards::DeclaredSize declared;
};

// Recognises the format and reads the size its header declares, within the limits; nothing,
// with `reason` set, for a file refused before its reader runs.
std::optional<Admitted> Admit(LoadSource& source, const FormatGuards::Limits& limits, Held held,
                              std::string& reason)
{
    if (auto refusal = CheckFileLimits(source.Size(), limits)) {
        reason = *refusal;
        return std::nullopt;
    }
    if (!source.ReadHead(reason))
        return std::nullopt;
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
            return std::nullopt;
        declared = format.declaredSize(whole, std::size_t(source.Size()));
    }
    if (!declared) {
        reason = Reasons::English(format.damaged);
        return std::nullopt;
    }
    if (auto refusal = CheckPictureLimits(format, *declared, source.Size(), limits, held)) {
        reason = *refusal;
        return std::nullopt;
    }
    return Admitted{&format, *declared};
}

bool LoadFrom(LoadSource& source, const FormatGuards::Limits& limits, Image& image,
              std::string& reason)
{
    const std::optional<Admitted> admitted = Admit(source, limits, Held::Whole, reason);
    return admitted && admitted->format->read(source, admitted->declared, image, reason);
}

// Opens the path by its own bytes (Qt's file-name decoding cannot spell every name) into `file`;
// `size` is the file's. False with `why` set.
bool OpenFile(const std::filesystem::path& path, QFile& file, std::uint64_t& size, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = OpenFailure(errno);
        return false;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        why = Reasons::English(Reason::NotAFile);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        why = Reasons::English(Reason::CannotOpenFile);
        return false;
    }
    size = std::uint64_t(status.st_size);
    return true;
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
        QFile file;
        std::uint64_t size = 0;
        if (!OpenFile(path, file, size, why))
            return false;
        LoadSource source(file, size);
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

RowInput::RowInput() = default;
RowInput::~RowInput() = default;

RowInput::Opened RowInput::open(const std::filesystem::path& path, std::int64_t minPixels,
                                std::string& reason)
{
    m_reader.reset();
    m_source.reset();
    m_file.close();
    try {
        std::uint64_t size = 0;
        if (!OpenFile(path, m_file, size, reason))
            return Opened::Failed;
        m_source = std::make_unique<LoadSource>(m_file, size);
        // A streamed file is never held whole, so the file-size limit does not apply either.
        FormatGuards::Limits limits = FormatGuards::LoadLimits();
        limits.maxFileBytes = ~std::uint64_t(0);
        const std::optional<Admitted> admitted = Admit(*m_source, limits, Held::Streamed, reason);
        if (!admitted)
            return Opened::Failed;
        if (!admitted->format->openRows)
            return Opened::NeedsWholePicture;
        const FormatGuards::DeclaredSize& declared = admitted->declared;
        if (!FormatGuards::ExceedsPixelBudget(declared.width, declared.height, minPixels - 1) &&
            !FormatGuards::ExceedsPixelBudget(declared.width, declared.height, limits.maxPixels))
            return Opened::NeedsWholePicture;
        reason.clear();
        m_reader = admitted->format->openRows(*m_source, admitted->declared, reason);
    } catch (const std::bad_alloc&) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return Opened::Failed;
    }
    if (m_reader)
        return Opened::Yes;
    return reason.empty() ? Opened::NeedsWholePicture : Opened::Failed;
}

const RowForm& RowInput::form() const
{
    return m_reader->form();
}

bool RowInput::read(std::uint8_t* rows, std::ptrdiff_t pitch, int count, std::string& reason)
{
    return m_reader->read(rows, pitch, count, reason);
}

bool RowInput::finish(std::string& reason)
{
    return m_reader->finish(reason);
}
