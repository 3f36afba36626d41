// Cheap checks made on a file's bytes before any decoder sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace FormatGuards {

// Files above this size are refused before they are read.
constexpr std::int64_t kMaxFileBytes = std::int64_t(1) << 30;

// Pixel budget when the environment does not set one: pictures of 4 bytes a pixel in a quarter of
// the machine's memory, or this many megapixels when the system does not say how much it has.
std::int64_t DefaultMaxPixels();
constexpr double kFallbackMaxMegapixels = 150.0;

// Progressive JPEGs need a dozen scans or so; thousands only serve to stall the decoder.
constexpr int kMaxJpegScans = 100;

// The largest picture, in pixels, that loading holds whole: QUILLET_MAX_MEGAPIXELS (a positive
// number of megapixels) when set and sensible, otherwise the default. Streamed jobs have no such
// limit.
std::int64_t MaxDecodePixels();

// The limits every load is held to, read from the environment once: by InitImageLimits at a
// program's start, or the first time they are asked for.
struct Limits
{
    std::int64_t maxPixels = 0;
    std::uint64_t maxFileBytes = 0;
};
const Limits& LoadLimits();
// Reads them again (MaxDecodePixels, kMaxFileBytes); for start-up, before any decoding thread.
void ReadLoadLimits();

// True when a picture of that size (either sign, as some headers report it) exceeds the budget.
bool ExceedsPixelBudget(std::int64_t width, std::int64_t height, std::int64_t maxPixels);

// "file too large" when a file (or bytes standing for one) of `size` bytes is over the limit;
// nothing otherwise.
std::optional<std::string> CheckFileSize(std::uint64_t size);

// "picture too large (W x H)": the one wording for a picture over the budget, wherever found.
std::string TooLargeReason(std::int64_t width, std::int64_t height);

// The same rules for one chunk, whose 8-byte header (length and type) is at `header`, `first` in
// the file, with `after` bytes of the file after its header, `fileSize` in all. Nothing when the
// chunk passes (a cut-off image-data chunk of plausible length does).
std::optional<std::string> CheckPngChunk(const std::uint8_t* header, bool first,
                                         std::uint64_t after, std::uint64_t fileSize);

// The scans (start-of-scan markers) of a JPEG before the end of its first picture, counted by
// walking the marker segments as the bytes arrive, in pieces of any size. None for bytes that do
// not start like a JPEG.
class JpegScanCounter
{
public:
    void Feed(const std::uint8_t* data, std::size_t size);
    int scans() const { return m_scans; }

private:
    enum class State
    {
        Start,
        Junk,
        Fill,
        Length,
        Skip,
        Entropy,
        EntropyMark,
        Done
    };
    void Marker(std::uint8_t marker);

    State m_state = State::Start;
    State m_afterSkip = State::Junk;
    int m_startBytes = 0;
    std::uint32_t m_length = 0;
    int m_lengthBytes = 0;
    int m_scans = 0;
};

// "damaged JPEG file (N scans)" for more scans than a JPEG needs; nothing otherwise.
std::optional<std::string> JpegScanRefusal(int scans);

// Width and height as a header states them (a BMP's height may be negative), read without any
// decoder (FormatHeads): some decoders refuse large sizes as damage, and the user should be told
// the picture is too large instead.
struct DeclaredSize
{
    std::int64_t width = 0;
    std::int64_t height = 0;
};

} // namespace FormatGuards
