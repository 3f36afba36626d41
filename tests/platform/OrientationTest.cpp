// The one EXIF parser and the one turning routine that every reader uses.
#include "Orientation.h"
#include "Image.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A TIFF structure with one orientation entry in IFD0 (or, with `thumbnail`, only in IFD1).
Bytes Block(bool little, std::uint16_t type, std::uint32_t value, bool thumbnail = false,
            bool header = true)
{
    Bytes b;
    // The cast keeps only the low eight bits, so the order of the two pushes alone decides the
    // byte order: 0x0112 becomes 12 01 in a little-endian block and 01 12 in a big-endian one.
    auto put16 = [&](std::uint32_t v) {
        b.push_back(std::uint8_t(little ? v : v >> 8));
        b.push_back(std::uint8_t(little ? v >> 8 : v));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(little ? v & 0xFFFF : v >> 16);
        put16(little ? v >> 16 : v & 0xFFFF);
    };
    if (header)
        b = {'E', 'x', 'i', 'f', 0, 0};
    // TIFF offsets count from the byte-order mark, not from the start of the buffer, so the
    // six-byte Exif prefix must be left out of them.
    const std::size_t base = b.size();
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    put16(42);
    put32(8);
    auto entry = [&](std::uint16_t tag) {
        put16(tag);
        put16(type);
        put32(1);
        // A SHORT fills the first two bytes of the four-byte value field in either byte order.
        // Writing it with put32 would put a big-endian 6 in the last two bytes, and a reader of
        // the SHORT would find 0.
        if (type == 3) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    put16(1);
    entry(thumbnail ? 0x011A : 0x0112); // IFD0: a resolution, or the orientation
    // The link is measured before its own four bytes are added, hence the + 4. The header, entry
    // count and entry take 8 + 2 + 12 = 22 bytes, so IFD1 starts at offset 26. Zero ends the
    // chain.
    put32(thumbnail ? std::uint32_t(b.size() - base + 4) : 0);
    if (thumbnail) {
        put16(1);
        entry(0x0112);
        put32(0);
    }
    return b;
}

TEST(ExifOrientationTag, IsReadInEveryFormItComesIn)
{
    for (const bool little : {true, false})
        for (const std::uint16_t type : {std::uint16_t(3), std::uint16_t(4)})
            for (std::uint32_t v = 1; v <= 8; ++v) {
                const Bytes b = Block(little, type, v);
                EXPECT_EQ(ExifOrientation(b.data(), b.size()), int(v))
                    << little << " type " << type;
                // Without the prefix the TIFF header stands at byte 0, and the parser must accept
                // that form as well.
                const Bytes bare = Block(little, type, v, false, false);
                EXPECT_EQ(ExifOrientation(bare.data(), bare.size()), int(v));
            }
}

TEST(ExifOrientationTag, ThumbnailsAndDamageLeaveThePictureAsStored)
{
    const Bytes thumbnail = Block(true, 3, 6, true);
    EXPECT_EQ(ExifOrientation(thumbnail.data(), thumbnail.size()), 1);
    // 0 and 9 lie just outside the valid range 1 to 8. The low half of 0x10006 is 6, so a parser
    // that cut a LONG to 16 bits before checking its range would wrongly report 6.
    for (const std::uint32_t v : {0u, 9u, 0x10006u}) {
        const Bytes b = Block(true, 4, v);
        EXPECT_EQ(ExifOrientation(b.data(), b.size()), 1) << v;
    }
    // Cut anywhere before the entry's last byte, the block tells nothing.
    const Bytes whole = Block(false, 3, 6);
    // Prefix, header, entry count and entry make 28 bytes of the block's 32. Cuts at 28 to 31 lose
    // only part of the next-IFD link, and the orientation must still be read.
    const std::size_t entryEnd = 6 + 8 + 2 + 12;
    for (std::size_t n = 0; n <= whole.size(); ++n)
        EXPECT_EQ(ExifOrientation(whole.data(), n), n < entryEnd ? 1 : 6) << "cut to " << n;
    EXPECT_EQ(ExifOrientation(nullptr, 0), 1);
}

TEST(WriteUpright, EveryOrientationSizeAndPixelSize)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {5, 3}};
    for (const auto& [w, h] : sizes)
        for (const int bytes : {1, 3, 4})
            for (const bool swap : {false, true})
                for (int o = 0; o <= 9; ++o) {
                    // A one-byte pixel has no channels to exchange.
                    if (bytes == 1 && swap)
                        continue;
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " bytes " +
                                 std::to_string(bytes) + " swap " + std::to_string(swap) +
                                 " orientation " + std::to_string(o));
                    // Rows with padding, so that the pitch is not the row's width.
                    const std::ptrdiff_t pitch = w * bytes + 3;
                    std::vector<std::uint8_t> stored(std::size_t(pitch * h));
                    // The step 7 is odd, so values repeat only after 256 bytes. The largest buffer
                    // here has (5 * 4 + 3) * 3 = 69 bytes, so all its bytes differ and one fetched
                    // from the wrong place cannot match by chance.
                    for (std::size_t i = 0; i < stored.size(); ++i)
                        stored[i] = std::uint8_t(i * 7 + 1);
                    // The target takes the upright size. A 5x3 picture turned by a quarter becomes
                    // 3x5, and StoredPoint stays inside the stored rows only if x and y run over
                    // that size. Orientations 0 and 9 are expected to copy the picture unturned,
                    // as in the reference's default case.
                    const bool turned = OrientationSwapsSides(o);
                    Image out;
                    ASSERT_TRUE(out.CreateEx(turned ? h : w, turned ? w : h, bytes * 8));
                    WriteUpright(stored.data(), pitch, w, h, bytes, swap, o, out);
                    for (int y = 0; y < out.GetHeight(); ++y)
                        for (int x = 0; x < out.GetWidth(); ++x) {
                            const auto [sx, sy] = StoredPoint(o, w, h, x, y);
                            const std::uint8_t* s = stored.data() + sy * pitch + sx * bytes;
                            const std::uint8_t* d = out.GetBits() + y * out.GetPitch() + x * bytes;
                            for (int k = 0; k < bytes; ++k) {
                                // A swap exchanges bytes 0 and 2 and leaves byte 1 and a fourth
                                // byte where they are.
                                const int from = swap && k < 3 ? 2 - k : k;
                                ASSERT_EQ(d[k], s[from]) << x << "," << y << " byte " << k;
                            }
                        }
                }
}

TEST(OrientationFromTurns, MatchesTheEightTransforms)
{
    // irot quarter turns anticlockwise, then the mirror.
    EXPECT_EQ(OrientationFromTurns(0, false, false), 1);
    EXPECT_EQ(OrientationFromTurns(1, false, false), 8);
    EXPECT_EQ(OrientationFromTurns(2, false, false), 3);
    EXPECT_EQ(OrientationFromTurns(3, false, false), 6);
    EXPECT_EQ(OrientationFromTurns(0, true, false), 2);
    EXPECT_EQ(OrientationFromTurns(0, false, true), 4);
    // With one turn, upright (x, y) comes from stored (w-1-y, x). Mirroring left to right replaces
    // x by h-1-x, which gives (w-1-y, h-1-x), the mapping of orientation 7. Mirroring top to
    // bottom replaces y by w-1-y and gives (y, x), orientation 5.
    EXPECT_EQ(OrientationFromTurns(1, true, false), 7);
    EXPECT_EQ(OrientationFromTurns(1, false, true), 5);
    // Negative turns wrap round: one clockwise turn equals three anticlockwise ones.
    EXPECT_EQ(OrientationFromTurns(-1, false, false), 6);
}

} // namespace
