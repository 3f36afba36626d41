#include "FormatGuards.h"

#include "EnvSettings.h"
#include "MachineMemory.h"
#include "Reasons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace FormatGuards {

namespace {

// Above this the setting is surely a typing error; the default serves better.
constexpr double kMaxSettableMegapixels = 100000.0;

std::uint32_t ReadBigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

bool IsChunkType(const std::uint8_t* type)
{
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

bool TypeIs(const std::uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

} // namespace

std::int64_t DefaultMaxPixels()
{
    const std::uint64_t memory = MachineMemoryBytes();
    if (memory == 0)
        return std::int64_t(kFallbackMaxMegapixels * 1e6);
    const auto most = std::uint64_t(kMaxSettableMegapixels * 1e6);
    return std::int64_t(std::clamp<std::uint64_t>(memory / 4 / 4, 1, most));
}

namespace {

// "the default of 1611": the megapixels the default allows on this machine.
std::string DefaultBudgetText()
{
    return "the default of " + std::to_string(DefaultMaxPixels() / 1'000'000);
}

} // namespace

std::int64_t MaxDecodePixels()
{
    const char* setting = std::getenv("QUILLET_MAX_MEGAPIXELS");
    if (setting && *setting) {
        if (const auto megapixels = EnvSettings::ParsePositive(setting, kMaxSettableMegapixels)) {
            const auto pixels = std::int64_t(std::llround(*megapixels * 1e6));
            if (pixels >= 1)
                return pixels;
        }
        EnvSettings::WarnIgnored("QUILLET_MAX_MEGAPIXELS", setting,
                                 "a number of megapixels above 0 and up to 100000",
                                 DefaultBudgetText().c_str());
    }
    return DefaultMaxPixels();
}

namespace {

Limits g_limits;
std::once_flag g_limitsRead;

} // namespace

const Limits& LoadLimits()
{
    std::call_once(g_limitsRead, [] {
        if (g_limits.maxFileBytes == 0)
            ReadLoadLimits();
    });
    return g_limits;
}

void ReadLoadLimits()
{
    g_limits = Limits{MaxDecodePixels(), std::uint64_t(kMaxFileBytes)};
}

bool ExceedsPixelBudget(std::int64_t width, std::int64_t height, std::int64_t maxPixels)
{
    // Compared by division: two unsigned 32-bit header fields can overflow a 64-bit product.
    const std::int64_t w = width < 0 ? -width : width;
    const std::int64_t h = height < 0 ? -height : height;
    if (w == 0 || h == 0)
        return maxPixels < 0;
    return w > maxPixels / h;
}

std::optional<std::string> CheckFileSize(std::uint64_t size)
{
    if (size > std::uint64_t(kMaxFileBytes))
        return Reasons::English(Reason::FileTooLarge);
    return std::nullopt;
}

std::string TooLargeReason(std::int64_t width, std::int64_t height)
{
    return Reasons::English(Reason::PictureTooLarge, std::to_string(width), std::to_string(height));
}

std::optional<std::string> CheckPngChunk(const std::uint8_t* header, bool first,
                                         std::uint64_t after, std::uint64_t fileSize)
{
    const std::uint64_t length = ReadBigEndian32(header);
    const std::uint8_t* type = header + 4;
    if (length > 0x7FFFFFFFu)
        return Reasons::English(Reason::PngChunkLengthOutOfRange);
    if (!IsChunkType(type))
        return Reasons::English(Reason::PngBadChunk);
    if (first && !TypeIs(type, "IHDR"))
        return Reasons::English(Reason::PngNoHeaderChunk);
    // A file cut off inside its last image data: the decoder keeps what it can or refuses. A
    // claim beyond anything the file could have held is refused here.
    if (length + 4 > after && !(TypeIs(type, "IDAT") && length <= fileSize))
        return Reasons::English(Reason::PngChunkRunsPastEnd);
    return std::nullopt;
}

void JpegScanCounter::Feed(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* end = data + size;
    const std::uint8_t* p = data;
    while (p < end && m_state != State::Done) {
        switch (m_state) {
        case State::Start:
            // SOI first, or this is no JPEG and nothing is counted.
            if (m_startBytes == 0 && *p != 0xFF)
                m_state = State::Done;
            else if (m_startBytes == 1)
                m_state = *p == 0xD8 ? State::Junk : State::Done;
            ++m_startBytes;
            ++p;
            break;
        case State::Junk: {
            // Junk between segments is skipped the way decoders do.
            const void* found = std::memchr(p, 0xFF, std::size_t(end - p));
            p = found ? static_cast<const std::uint8_t*>(found) + 1 : end;
            if (found)
                m_state = State::Fill;
            break;
        }
        case State::Fill: // after 0xFF: fill bytes, then the marker
            if (*p != 0xFF)
                Marker(*p);
            ++p;
            break;
        case State::Length:
            m_length = m_length << 8 | *p++;
            if (++m_lengthBytes < 2)
                break;
            if (m_length < 2) {
                m_state = State::Done; // malformed; the decoder reports it
                break;
            }
            m_length -= 2;
            if (m_afterSkip == State::Entropy)
                ++m_scans;
            m_state = State::Skip;
            break;
        case State::Skip: {
            const std::size_t n = std::min<std::size_t>(m_length, std::size_t(end - p));
            p += n;
            m_length -= n;
            break;
        }
        case State::Entropy: {
            // Up to the next marker that is not a stuffed zero, a restart marker or a fill byte.
            // memchr: this walks every byte of a large photo.
            const void* found = std::memchr(p, 0xFF, std::size_t(end - p));
            p = found ? static_cast<const std::uint8_t*>(found) + 1 : end;
            if (found)
                m_state = State::EntropyMark;
            break;
        }
        case State::EntropyMark: {
            const std::uint8_t next = *p++;
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                m_state = State::Entropy;
            else if (next != 0xFF)
                Marker(next);
            break;
        }
        case State::Done:
            break;
        }
        if (m_state == State::Skip && m_length == 0)
            m_state = m_afterSkip;
    }
}

void JpegScanCounter::Marker(std::uint8_t marker)
{
    if (marker == 0xD9) { // end of picture
        m_state = State::Done;
        return;
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8) {
        m_state = State::Junk; // markers without a length
        return;
    }
    m_afterSkip = marker == 0xDA ? State::Entropy : State::Junk;
    m_length = 0;
    m_lengthBytes = 0;
    m_state = State::Length;
}

std::optional<std::string> JpegScanRefusal(int scans)
{
    if (scans > kMaxJpegScans)
        return Reasons::English(Reason::JpegTooManyScans, std::to_string(scans));
    return std::nullopt;
}

} // namespace FormatGuards
