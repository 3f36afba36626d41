/*
 * Builds the byte-exact inputs and the surroundings that the platform tests run in. PNG files are
 * grown by appending to one caller-owned buffer, signature first and then chunk by chunk, with
 * each full chunk's check sum taken over its type and data. The EXIF helper splices a hand-made
 * block into an encoded JPEG through Join. Scratch folders are opened to other users so that a
 * child process which has given up root can still reach them. The orientation reference uses none
 * of the turning code, so that it can serve as an independent check.
 */
#include "PlatformTestSupport.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Serves as both the user and the group id in RunInChild.
constexpr uid_t kNobody = 65534;

void PushBigEndian32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

} // namespace

ScratchDir::ScratchDir()
{
    std::string pattern = (fs::path(testing::TempDir()) / "quillet-platform-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the path may be stored only after the
    // call. It creates the folder for its owner alone, which is why the permissions are widened
    // below.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch folder");
    m_path = pattern;
    // Traversable by the unprivileged user of RunInChild.
    fs::permissions(m_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir()
{
    // The error_code overloads keep filesystem failures from throwing out of the destructor. The
    // walk descends into a folder only on the increment, after that folder's permissions have been
    // restored.
    std::error_code error;
    // Folders made read-only by a test must be writable again before they can be emptied.
    for (auto it = fs::recursive_directory_iterator(m_path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    // The walk visits what is inside the folder but not the folder itself.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(m_path, error);
}

Bytes Join(std::initializer_list<Bytes> pieces)
{
    std::size_t total = 0;
    for (const Bytes& piece : pieces)
        total += piece.size();
    Bytes out(total);
    std::size_t at = 0;
    for (const Bytes& piece : pieces) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!piece.empty())
            std::memcpy(out.data() + at, piece.data(), piece.size());
        at += piece.size();
    }
    return out;
}

Bytes ReadBytes(const fs::path& path)
{
    // A file that cannot be opened gives an empty result, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Encode(const QImage& image, const char* format, int quality)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // An empty result means that Qt could not write the picture in this format.
    if (!writer.write(image))
        return {};
    return Bytes(data.begin(), data.end());
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    // Built once, on the first call. Each entry is what eight shift steps make of one byte: 128
    // shifts down to 1 in seven steps, and the eighth turns it into 0xEDB88320.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count. With no data the final inversion
    // gives 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void AppendChunk(Bytes& png, const char* type, const Bytes& data)
{
    PushBigEndian32(png, std::uint32_t(data.size()));
    // The check sum covers type and data but not the length, so these two are joined first. The
    // type must have at least four characters. An empty chunk still takes 12 bytes.
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    PushBigEndian32(png, Crc32(typed.data(), typed.size()));
}

void AppendChunkHeader(Bytes& png, const char* type, std::uint32_t claimedLength)
{
    PushBigEndian32(png, claimedLength);
    png.insert(png.end(), type, type + 4);
}

Bytes PngSignature()
{
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

Bytes IhdrData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
               std::uint8_t colourType)
{
    Bytes d;
    PushBigEndian32(d, width);
    PushBigEndian32(d, height);
    d.push_back(bitDepth);
    d.push_back(colourType);
    d.push_back(0); // compression
    d.push_back(0); // filter
    d.push_back(0); // interlace
    return d;
}

Bytes WithExifOrientation(const Bytes& jpeg, int orientation)
{
    // Little-endian TIFF block with one IFD entry: tag 0x0112, SHORT, count 1.
    const Bytes tiff = {'I',  'I',  0x2A, 0, 8, 0, 0, 0, // header, first IFD at 8
                        1,    0,                         // one entry
                        0x12, 0x01, 3,    0, 1, 0, 0, 0, std::uint8_t(orientation),
                        0,    0,    0,    0, 0, 0, 0}; // no next IFD
    // The segment length counts its own two bytes and the Exif prefix but not the FF E1 marker: 2
    // + 6 + 26 = 34.
    const std::size_t length = 2 + 6 + tiff.size();
    const Bytes app1 = {
        0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
    // The first two bytes are the start marker, so the input must hold at least those.
    return Join(
        {Bytes(jpeg.begin(), jpeg.begin() + 2), app1, tiff, Bytes(jpeg.begin() + 2, jpeg.end())});
}

bool RunningAsRoot()
{
    return geteuid() == 0;
}

int RunInChild(const std::function<int()>& body, bool dropPrivileges)
{
    // The child works on a copy of the memory, so the body can report to the parent only through
    // its return value, of which the low eight bits arrive.
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (dropPrivileges && geteuid() == 0) {
            // Groups go first, because after setuid the process no longer has the right to change
            // them. Status 100 marks a failed drop, so a body should not return it for anything
            // else.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(100);
        }
        // _exit skips exit handlers and the flushing of inherited stdio buffers, which would
        // otherwise run or print a second time in the child.
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::pair<int, int> StoredPoint(int orientation, int w, int h, int x, int y)
{
    // Here w and h are the stored size, so for 5 to 8 x runs below h and y below w. With
    // orientation 6 and a stored 3x2 picture, upright (0, 0) comes from (0, 1), the bottom left
    // corner.
    switch (orientation) {
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, h - 1 - x};
    case 7:
        return {w - 1 - y, h - 1 - x};
    case 8:
        return {w - 1 - y, x};
    default:
        return {x, y};
    }
}
