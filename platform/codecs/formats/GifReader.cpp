#include "GifReader.h"

#include "QtReader.h"
#include "Reasons.h"

#include <array>
#include <cstring>

namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

const Reason kCut = Reason::GifEndsEarly;

// Skips a chain of data sub-blocks; false when the file ends inside it.
bool SkipSubBlocks(const std::uint8_t* data, std::size_t size, std::size_t& pos)
{
    while (pos < size) {
        const std::size_t length = data[pos++];
        if (length == 0)
            return true;
        if (size - pos < length)
            return false;
        pos += length;
    }
    return false;
}

} // namespace

bool LooksLikeGif(const std::uint8_t* data, std::size_t size)
{
    return size >= 6 &&
           (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

std::optional<std::string> CheckGifFirstFrame(const std::uint8_t* data, std::size_t size)
{
    if (!LooksLikeGif(data, size))
        return std::nullopt;
    std::size_t pos = 6;
    if (size - pos < 7)
        return Reasons::English(kCut);
    const std::uint8_t screenFlags = data[pos + 4];
    pos += 7;
    if (screenFlags & 0x80)
        pos += 3u << ((screenFlags & 7) + 1);

    // Extensions up to the first image descriptor.
    for (;;) {
        if (pos >= size)
            return Reasons::English(kCut);
        const std::uint8_t block = data[pos++];
        if (block == 0x3B)
            return std::nullopt; // no frame at all
        if (block == 0x21) {
            if (pos >= size)
                return Reasons::English(kCut);
            ++pos; // label
            if (!SkipSubBlocks(data, size, pos))
                return Reasons::English(kCut);
            continue;
        }
        if (block == 0x2C)
            break;
        return Reasons::English(Reason::GifUnknownBlock);
    }

    if (size - pos < 9)
        return Reasons::English(kCut);
    const std::uint64_t width = data[pos + 4] | (data[pos + 5] << 8);
    const std::uint64_t height = data[pos + 6] | (data[pos + 7] << 8);
    const std::uint8_t frameFlags = data[pos + 8];
    pos += 9;
    if (frameFlags & 0x80)
        pos += 3u << ((frameFlags & 7) + 1);
    if (pos >= size)
        return Reasons::English(kCut);
    const int minCodeBits = data[pos++];
    if (minCodeBits < 1 || minCodeBits > kMaxCodeBits - 1)
        return Reasons::English(Reason::GifCodeSize);

    // The LZW codes, read across the sub-blocks, with each table entry's string length.
    const int clear = 1 << minCodeBits;
    const int end = clear + 1;
    std::array<std::uint32_t, kTableSize> length{};
    for (int i = 0; i < clear; ++i)
        length[std::size_t(i)] = 1;
    int next = clear + 2;
    int codeBits = minCodeBits + 1;
    int previous = -1;
    const std::uint64_t needed = width * height;
    std::uint64_t pixels = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t blockLeft = 0;

    while (pixels < needed) {
        while (bitCount < codeBits) {
            if (blockLeft == 0) {
                if (pos >= size)
                    return Reasons::English(kCut);
                blockLeft = data[pos++];
                if (blockLeft == 0)
                    return Reasons::English(Reason::GifPixelDataEndsEarly);
            }
            if (pos >= size)
                return Reasons::English(kCut);
            bits |= std::uint32_t(data[pos++]) << bitCount;
            bitCount += 8;
            --blockLeft;
        }
        const int code = int(bits & ((1u << codeBits) - 1));
        bits >>= codeBits;
        bitCount -= codeBits;

        if (code == clear) {
            next = clear + 2;
            codeBits = minCodeBits + 1;
            previous = -1;
            continue;
        }
        if (code == end)
            return Reasons::English(Reason::GifPixelDataEndsEarly);
        if (previous < 0) {
            if (code >= clear)
                return Reasons::English(Reason::GifBadCode);
            pixels += 1;
            previous = code;
            continue;
        }
        if (code > next || (code == next && next >= kTableSize))
            return Reasons::English(Reason::GifBadCode);
        const std::uint32_t previousLength = length[std::size_t(previous)];
        pixels += code == next ? previousLength + 1 : length[std::size_t(code)];
        if (next < kTableSize) {
            length[std::size_t(next)] = previousLength + 1;
            ++next;
            if (next == (1 << codeBits) && codeBits < kMaxCodeBits)
                ++codeBits;
        }
        previous = code;
    }
    return std::nullopt;
}

bool DecodeGif(const std::uint8_t* data, std::size_t size,
               const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    if (auto refusal = CheckGifFirstFrame(data, size)) {
        reason = *refusal;
        return false;
    }
    return DecodeWithQt(data, size, admitted, image, reason, "gif");
}
