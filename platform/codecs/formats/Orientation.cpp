/*
 * Turns stored pictures upright. The orientation comes from ExifOrientation or, for a picture
 * described by turns and mirrors, from OrientationFromTurns; the caller then sizes the output with
 * the help of OrientationSwapsSides and passes both to WriteUpright. That goes through the output
 * row by row: WalkFor says where each row begins in the stored picture and which way it runs, and
 * CopyRow follows it. No state is kept between calls.
 */
#include "Orientation.h"

#include "Image.h"

#include <cstring>

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// Where the upright row y starts in the stored picture and the step to its next pixel, both in
// pixels and rows of the stored picture.
struct Walk
{
    int x = 0, y = 0;
    int dx = 1, dy = 0;
};

// For 5 to 8 an upright row is a stored column. With 6 and a stored picture 4 wide and 3 high, row
// 0 starts at (0, 2) and steps up through (0, 1) to (0, 0): the left column, read from the bottom.
Walk WalkFor(int orientation, int width, int height, int y)
{
    switch (orientation) {
    case 2:
        return {width - 1, y, -1, 0};
    case 3:
        return {width - 1, height - 1 - y, -1, 0};
    case 4:
        return {0, height - 1 - y, 1, 0};
    case 5:
        return {y, 0, 0, 1};
    case 6:
        return {y, height - 1, 0, -1};
    case 7:
        return {width - 1 - y, height - 1, 0, -1};
    case 8:
        return {width - 1 - y, 0, 0, 1};
    default:
        return {0, y, 1, 0};
    }
}

// `step` is in bytes and may be negative or a whole pitch. The pixel size and the swap are
// template arguments, so the loop does not test them for each pixel.
template <int Bytes, bool Swap>
void CopyRow(const std::uint8_t* s, std::ptrdiff_t step, int count, std::uint8_t* d)
{
    for (int x = 0; x < count; ++x, s += step, d += Bytes) {
        if constexpr (Bytes == 1) {
            d[0] = s[0];
        } else {
            d[0] = s[Swap ? 2 : 0];
            d[1] = s[1];
            d[2] = s[Swap ? 0 : 2];
            if constexpr (Bytes == 4)
                d[3] = s[3];
        }
    }
}

} // namespace

int ExifOrientation(const std::uint8_t* data, std::size_t size)
{
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    // The TIFF header takes 8 bytes: byte order, the number 42 and the offset of the first
    // directory.
    if (size < 8)
        return 1;
    bool little;
    if (data[0] == 'I' && data[1] == 'I')
        little = true;
    else if (data[0] == 'M' && data[1] == 'M')
        little = false;
    else
        return 1;
    // Neither reader checks bounds; every call must follow a size test that covers it.
    auto read16 = [&](std::size_t at) -> std::uint32_t {
        return little ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1];
    };
    auto read32 = [&](std::size_t at) -> std::uint32_t {
        return little ? read16(at) | (read16(at + 2) << 16) : (read16(at) << 16) | read16(at + 2);
    };
    if (read16(2) != 42)
        return 1;
    // IFD0 only: the next directory describes the thumbnail.
    const std::size_t ifd = read32(4);
    // `ifd > size` is tested first, or the subtraction would wrap.
    if (ifd > size || size - ifd < 2)
        return 1;
    const std::size_t count = read16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each after a 2-byte count: with the directory at 8 they start at
        // 10, 22, 34. A count that runs past the block ends the search at the last whole entry.
        const std::size_t entry = ifd + 2 + i * 12;
        if (entry > size || size - entry < 12)
            break;
        if (read16(entry) != kOrientationTag)
            continue;
        const std::uint32_t type = read16(entry + 2);
        if (read32(entry + 4) < 1)
            return 1;
        // A SHORT fills the first two bytes of the four-byte value field. Read as 32 bits in a
        // big-endian block, 6 would come out as 393216.
        const std::uint32_t value = type == kShort  ? read16(entry + 8)
                                    : type == kLong ? read32(entry + 8)
                                                    : 0;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

int OrientationFromTurns(int anticlockwiseTurns, bool mirrorLeftRight, bool mirrorTopBottom)
{
    static constexpr int kPlain[4] = {1, 8, 3, 6};
    static constexpr int kThenLeftRight[4] = {2, 7, 4, 5};
    static constexpr int kThenTopBottom[4] = {4, 5, 2, 7};
    // Brings negative turns into 0 to 3: -1 becomes 3, a quarter turn clockwise, which is
    // orientation 6.
    const int turns = ((anticlockwiseTurns % 4) + 4) % 4;
    if (mirrorLeftRight && mirrorTopBottom)
        return kPlain[(turns + 2) % 4]; // both mirrors make a half turn
    if (mirrorLeftRight)
        return kThenLeftRight[turns];
    if (mirrorTopBottom)
        return kThenTopBottom[turns];
    return kPlain[turns];
}

bool OrientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

void WriteUpright(const std::uint8_t* stored, std::ptrdiff_t pitch, int width, int height,
                  int pixelBytes, bool swapRedBlue, int orientation, Image& upright)
{
    const int outWidth = upright.GetWidth();
    // The loops run over the upright size, so one that does not match the orientation would lead
    // outside the stored rows.
    for (int y = 0; y < upright.GetHeight(); ++y) {
        const Walk walk = WalkFor(orientation, width, height, y);
        const std::uint8_t* s =
            stored + std::ptrdiff_t(walk.y) * pitch + std::ptrdiff_t(walk.x) * pixelBytes;
        // For orientation 6 with 3-byte pixels, a pitch of 12 and 3 stored rows, row 0 starts at
        // byte 24 and steps by -12.
        const std::ptrdiff_t step = std::ptrdiff_t(walk.dx) * pixelBytes + walk.dy * pitch;
        std::uint8_t* d = upright.GetBits() + std::ptrdiff_t(y) * upright.GetPitch();
        switch (pixelBytes) {
        case 1:
            CopyRow<1, false>(s, step, outWidth, d);
            break;
        case 3:
            swapRedBlue ? CopyRow<3, true>(s, step, outWidth, d)
                        : CopyRow<3, false>(s, step, outWidth, d);
            break;
        default:
            swapRedBlue ? CopyRow<4, true>(s, step, outWidth, d)
                        : CopyRow<4, false>(s, step, outWidth, d);
            break;
        }
    }
}
