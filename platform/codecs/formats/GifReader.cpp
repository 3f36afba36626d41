/*
 * Decodes a GIF's first frame into an Image with the pixels Qt's reader would give, and hands the
 * cases it does not copy to Qt itself. ReadGif streams from the device: WalkToFrame fills a
 * FrameHead and stops at the LZW code size, then RunCodes carries on from there and passes colour
 * indexes to QtPlacement, which writes them. For bytes in memory, CheckGifFirstFrame makes the
 * same two steps with a sink that draws nothing, and DecodeGif calls Qt only if that finds nothing
 * to refuse. The position in the byte source is the state both steps share, so they must run in
 * that order on one object.
 */
#include "GifReader.h"

#include "Image.h"
#include "LoadSource.h"
#include "PictureBuffer.h"
#include "QtReader.h"
#include "Reasons.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// GIF codes grow to at most 12 bits, so the table has 4096 entries and a frame's starting code
// size may be at most 11.
constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

// Given when the bytes themselves run out. A chain of pixel data that is closed too soon, by an
// empty sub-block or an end code, gives GifPixelDataEndsEarly instead.
const Reason kCut = Reason::GifEndsEarly;

// Qt's pixel values: 0xAARRGGBB; a colour past the table is transparent white.
constexpr std::uint32_t kTransparentWhite = 0x00FFFFFF;

// Bytes held in memory.
class MemoryBytes
{
public:
    // Keeps the pointer without copying, so the bytes must outlive this object.
    MemoryBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Get(std::uint8_t& out)
    {
        if (m_pos >= m_size)
            return false;
        out = m_data[m_pos++];
        return true;
    }
    bool Read(std::uint8_t* out, std::size_t count)
    {
        // Compares with what is left instead of adding to m_pos, so a huge count cannot overflow.
        // m_pos never passes m_size, so the subtraction cannot wrap. A failed Read or Skip leaves
        // the position where it was.
        if (m_size - m_pos < count)
            return false;
        std::memcpy(out, m_data + m_pos, count);
        m_pos += count;
        return true;
    }
    bool Skip(std::size_t count)
    {
        if (m_size - m_pos < count)
            return false;
        m_pos += count;
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Bytes read from a device a block at a time, so that the file is never held whole.
class DeviceBytes
{
public:
    // Offers the same Get, Read and Skip as MemoryBytes, which is all the templates below ask of a
    // source. The device is borrowed and must outlive this object. Reading starts at the device's
    // current position.
    explicit DeviceBytes(QIODevice& device) : m_device(device), m_block(new std::uint8_t[kBlock]) {}
    bool Get(std::uint8_t& out)
    {
        if (m_pos == m_end && !Fill())
            return false;
        out = m_block[m_pos++];
        return true;
    }
    bool Read(std::uint8_t* out, std::size_t count)
    {
        // A request may span blocks: with 40 bytes left and 100 wanted, 40 are copied, the block
        // is refilled and the other 60 follow. On failure the bytes before the end are already
        // consumed, unlike in MemoryBytes.
        while (count > 0) {
            if (m_pos == m_end && !Fill())
                return false;
            const std::size_t n = std::min(count, m_end - m_pos);
            std::memcpy(out, m_block.get() + m_pos, n);
            m_pos += n;
            out += n;
            count -= n;
        }
        return true;
    }
    bool Skip(std::size_t count)
    {
        // Reads through the skipped bytes instead of seeking, so it needs nothing of the device
        // but read().
        while (count > 0) {
            if (m_pos == m_end && !Fill())
                return false;
            const std::size_t n = std::min(count, m_end - m_pos);
            m_pos += n;
            count -= n;
        }
        return true;
    }

private:
    static constexpr std::size_t kBlock = std::size_t(64) << 10;
    // Overwrites the block, so it may be called only once m_pos has reached m_end. A read error
    // and the end of the file look the same to callers: both return false and leave the positions
    // equal.
    bool Fill()
    {
        const qint64 got = m_device.read(reinterpret_cast<char*>(m_block.get()), qint64(kBlock));
        if (got <= 0)
            return false;
        m_pos = 0;
        m_end = std::size_t(got);
        return true;
    }
    QIODevice& m_device;
    std::unique_ptr<std::uint8_t[]> m_block;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

// What the walk up to the first frame's pixels found.
struct FrameHead
{
    int screenWidth = 0;
    int screenHeight = 0;
    // -1 stands for no index here and in `transparent`, so test for >= 0 before using either to
    // look up a colour.
    int background = -1; // only with a global table
    int transparent = -1;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    bool localTable = false;
    // Also set from the screen's flags when there is no table at all, so it does not show that a
    // table exists; hasTable does.
    int colours = 0;                        // entries of the table the frame uses
    std::array<std::uint32_t, 257> table{}; // the frame's table, Qt's values; null without one
    bool hasTable = false;
    bool plainExtensions = true; // every extension laid out as Qt's reader expects
    // The screen's colour behind a frame with a table of its own: the global table's entry, as
    // the format means it (Qt's reader took it from the local table before reading that).
    std::uint32_t globalFill = 0;
};

// The outcome of either step. Refused is the one that comes with a reason. NoFrame comes from
// WalkToFrame alone and Unusual from RunCodes alone; ReadGif leaves both to Qt.
enum class Walk
{
    Sound,
    NoFrame,
    Refused,
    Unusual, // sound so far, but outside what the decoder here copies of Qt's reader
};

// Skips a chain of data sub-blocks; false when the bytes end inside it.
template <class Bytes> bool SkipSubBlocks(Bytes& bytes)
{
    for (;;) {
        std::uint8_t length = 0;
        if (!bytes.Get(length))
            return false;
        if (length == 0)
            return true;
        if (!bytes.Skip(length))
            return false;
    }
}

// Reads `count` RGB triples, at most 256 (768 bytes), into opaque 0xAARRGGBB values. Without
// `keep` the bytes are only passed over and hasTable stays false, which is enough for a check that
// draws nothing.
template <class Bytes> bool ReadTable(Bytes& bytes, int count, bool keep, FrameHead& head)
{
    if (!keep)
        return bytes.Skip(std::size_t(count) * 3);
    std::array<std::uint8_t, 768> rgb{};
    if (!bytes.Read(rgb.data(), std::size_t(count) * 3))
        return false;
    for (int i = 0; i < count; ++i)
        head.table[std::size_t(i)] = 0xFF000000u | std::uint32_t(rgb[std::size_t(i) * 3]) << 16 |
                                     std::uint32_t(rgb[std::size_t(i) * 3 + 1]) << 8 |
                                     rgb[std::size_t(i) * 3 + 2];
    // One entry past the last colour is the reason the table holds 257: a table of 256 colours
    // writes it at index 256. Colour relies on it for an index equal to the count.
    head.table[std::size_t(count)] = kTransparentWhite;
    head.hasTable = true;
    return true;
}

// Walks the blocks up to the first frame's pixel data, leaving `bytes` at its LZW code size.
template <class Bytes>
Walk WalkToFrame(Bytes& bytes, FrameHead& head, bool keepTables, std::string& reason)
{
    const auto refuse = [&reason](Reason why) {
        reason = Reasons::English(why);
        return Walk::Refused;
    };
    std::array<std::uint8_t, 9> field{};
    // Passes over the six signature bytes, then reads the seven of the logical screen. Numbers are
    // little-endian: bytes 0x40 0x01 give 64 + 256 = 320.
    if (!bytes.Skip(6) || !bytes.Read(field.data(), 7))
        return refuse(kCut);
    head.screenWidth = field[0] | field[1] << 8;
    head.screenHeight = field[2] | field[3] << 8;
    const std::uint8_t screenFlags = field[4];
    // The low three bits hold the size as a power of two: 0 gives 2 colours, 7 gives 256.
    const int globalColours = 2 << (screenFlags & 7);
    const bool globalTable = screenFlags & 0x80;
    if (globalTable) {
        head.background = field[5];
        if (!ReadTable(bytes, globalColours, keepTables, head))
            return refuse(kCut);
    }

    // Extensions up to the first image descriptor.
    for (;;) {
        std::uint8_t block = 0;
        if (!bytes.Get(block))
            return refuse(kCut);
        if (block == 0x3B)
            return Walk::NoFrame;
        if (block == 0x21) {
            std::uint8_t label = 0;
            if (!bytes.Get(label))
                return refuse(kCut);
            if (label == 0xF9 || label == 0xFF) {
                // Qt's reader takes these two's first sub-block for itself.
                std::uint8_t length = 0;
                if (!bytes.Get(length))
                    return refuse(kCut);
                std::array<std::uint8_t, 255> body{};
                if (!bytes.Read(body.data(), length))
                    return refuse(kCut);
                if (label == 0xF9) {
                    // Any other length is only noted, not refused, and ReadGif then leaves the
                    // file to Qt. The body starts zeroed, so reading its first and fourth bytes is
                    // defined even when the block was shorter.
                    if (length != 4)
                        head.plainExtensions = false;
                    // A later control block replaces what an earlier one said, and takes the
                    // transparent index away if its flag is clear.
                    head.transparent = body[0] & 1 ? body[3] : -1;
                } else if (length == 0) {
                    head.plainExtensions = false;
                }
                if (length == 0)
                    continue; // that zero ended the chain
            }
            if (!SkipSubBlocks(bytes))
                return refuse(kCut);
            continue;
        }
        if (block == 0x2C)
            break;
        return refuse(Reason::GifUnknownBlock);
    }

    if (!bytes.Read(field.data(), 9))
        return refuse(kCut);
    head.left = field[0] | field[1] << 8;
    head.top = field[2] | field[3] << 8;
    head.width = field[4] | field[5] << 8;
    head.height = field[6] | field[7] << 8;
    const std::uint8_t frameFlags = field[8];
    head.interlaced = frameFlags & 0x40;
    head.localTable = frameFlags & 0x80;
    if (head.localTable) {
        // Must come before the local table is read, because both tables share head.table. The
        // transparent index is preferred to the background, as in ReadGif's choice of fill. An
        // index past the global table, or no kept table, leaves globalFill at 0.
        const int fill = head.transparent >= 0 ? head.transparent : head.background;
        if (fill >= 0 && fill < globalColours && head.hasTable)
            head.globalFill = head.table[std::size_t(fill)];
        // Clears the alpha and keeps the colour. With neither index named both sides are -1, but
        // globalFill is then still 0 and nothing changes.
        if (fill == head.transparent)
            head.globalFill &= kTransparentWhite;
        head.colours = 2 << (frameFlags & 7);
        // Drops the global colours first, so that none of them remain behind a smaller local
        // table.
        head.hasTable = false;
        head.table.fill(0);
        if (!ReadTable(bytes, head.colours, keepTables, head))
            return refuse(kCut);
    } else {
        head.colours = globalColours;
    }
    return Walk::Sound;
}

// Writes pixels where Qt's GIF reader puts them: the frame at its place on the logical screen,
// interlaced rows in their passes, each early pass's rows copied down until the later ones come.
class QtPlacement
{
public:
    // The image must already have its final size and depth: the constructor takes the pixel width
    // from it and a pointer to its first row. It precomputes all 256 colours, so that Put only
    // copies bytes.
    QtPlacement(const FrameHead& head, Image& image) : m_image(image)
    {
        m_left = head.left;
        m_top = head.top;
        m_width = head.width;
        m_screenWidth = head.screenWidth;
        m_screenHeight = head.screenHeight;
        // Last column and row of the frame, inclusive and cut to the screen: left 2 and width 3 on
        // a screen 10 wide give 4.
        m_right = std::max(0, std::min(m_left + head.width, m_screenWidth) - 1);
        m_bottom = std::max(0, std::min(m_top + head.height, m_screenHeight) - 1);
        m_interlace = head.interlaced ? 1 : 0;
        m_duplicate = head.transparent < 0;
        m_bytes = image.GetBPP() / 8;
        m_x = m_left;
        m_y = m_top;
        m_outside = m_left >= m_screenWidth || m_y >= m_screenHeight;
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t c = Colour(head, i);
            // Lowest byte first, so blue, green, red, alpha. A 24-bit image copies the first three
            // and leaves the alpha out.
            m_colour[std::size_t(i)] = {std::uint8_t(c), std::uint8_t(c >> 8),
                                        std::uint8_t(c >> 16), std::uint8_t(c >> 24)};
        }
        Row();
    }

    static std::uint32_t Colour(const FrameHead& head, int index)
    {
        // Strictly greater, because the index equal to the count finds the extra entry ReadTable
        // wrote. With 4 colours, index 4 reads that entry and index 5 returns here, both
        // transparent white.
        if (index > head.colours)
            return kTransparentWhite;
        const std::uint32_t c = head.hasTable ? head.table[std::size_t(index)] : 0;
        return index == head.transparent ? c & kTransparentWhite : c;
    }

    // Takes one pixel in coded order and moves on. A null m_row means the place is off the screen:
    // the pixel is still counted, but not written. The mask keeps indexes from code sizes above 8
    // inside the 256 colours.
    void Put(int index)
    {
        if (m_row)
            std::memcpy(m_row + std::ptrdiff_t(m_x) * m_bytes,
                        m_colour[std::size_t(index & 0xFF)].data(), std::size_t(m_bytes));
        ++m_x;
        if (m_x >= m_screenWidth) {
            m_outside = true;
            m_row = nullptr;
        }
        if (m_x >= m_left + m_width) {
            m_x = m_left;
            // Worked out again before NextRow, which does nothing while m_outside is set. A frame
            // that touches the screen's right edge has just set it above, and without this its
            // rows would stop advancing.
            m_outside = m_left >= m_screenWidth || m_y >= m_screenHeight;
            NextRow();
            Row();
        }
    }

private:
    std::uint8_t* RowAt(int y)
    {
        return m_image.GetBits() + std::ptrdiff_t(y) * m_image.GetPitch();
    }
    void Row() { m_row = !m_outside && m_y < m_screenHeight ? RowAt(m_y) : nullptr; }
    void CopyDown(int most)
    {
        // Stops at the frame's last row; zero or a negative number copies nothing. Nothing is
        // copied either once a transparent index is named.
        const int rows = std::min(most, m_bottom - m_y);
        if (!m_duplicate)
            return;
        for (int i = 1; i <= rows; ++i)
            std::memcpy(RowAt(m_y + i) + std::ptrdiff_t(m_left) * m_bytes,
                        RowAt(m_y) + std::ptrdiff_t(m_left) * m_bytes,
                        std::size_t(m_right - m_left + 1) * std::size_t(m_bytes));
    }
    // Moves m_y to the next coded row; m_interlace is the current pass, or 0 for plain order.
    // Eight interlaced rows from 0 come as 0, 4, 2, 6, 1, 3, 5, 7: row 0 is first copied to 1-7,
    // row 4 to 5-7, row 2 to 3 and row 6 to 7.
    void NextRow()
    {
        if (m_outside)
            return;
        switch (m_interlace) {
        case 0:
            ++m_y;
            break;
        case 1:
            CopyDown(7);
            m_y += 8;
            if (m_y > m_bottom) {
                ++m_interlace;
                m_y = m_top + 4;
                if (m_y > m_bottom) {
                    m_interlace = 2;
                    m_y = m_top + 2;
                    // A frame of two rows has none in the later starting places 4 and 2, so it
                    // goes on in plain order with row 1.
                    if (m_y > m_bottom) {
                        m_interlace = 0;
                        m_y = m_top + 1;
                    }
                }
            }
            break;
        case 2:
            CopyDown(3);
            m_y += 8;
            if (m_y > m_bottom) {
                ++m_interlace;
                m_y = m_top + 2;
                if (m_y > m_bottom) {
                    m_interlace = 3;
                    m_y = m_top + 1;
                }
            }
            break;
        case 3:
            CopyDown(1);
            m_y += 4;
            if (m_y > m_bottom) {
                ++m_interlace;
                m_y = m_top + 1;
            }
            break;
        case 4:
            m_y += 2;
            break;
        }
        if (m_y >= m_screenHeight)
            m_outside = true;
    }

    Image& m_image;
    std::array<std::array<std::uint8_t, 4>, 256> m_colour{};
    int m_left = 0, m_top = 0, m_width = 0, m_right = 0, m_bottom = 0;
    int m_screenWidth = 0, m_screenHeight = 0;
    int m_interlace = 0;
    bool m_duplicate = true;
    int m_bytes = 3;
    int m_x = 0, m_y = 0;
    bool m_outside = false;
    // Start of the current screen row, or null while pixels are to be dropped. Row must be called
    // after each change of m_y to keep it in step.
    std::uint8_t* m_row = nullptr;
};

// Counts pixels only.
struct NoPixels
{
    void Put(int) {}
};

// Runs the frame's LZW codes, strictly: refuses codes that name no table entry yet (a decoder
// would take them from memory it never filled), a frame whose data ends before every pixel is
// coded, and bytes that end before that. With `finish`, reads on to the end code, and calls the
// frame unusual if more than clear codes come first (Qt's reader places such pixels its own way).
template <class Bytes, class Sink>
Walk RunCodes(Bytes& bytes, const FrameHead& head, Sink& sink, bool finish, std::string& reason)
{
    const auto refuse = [&reason](Reason why) {
        reason = Reasons::English(why);
        return Walk::Refused;
    };
    std::uint8_t minCodeBitsByte = 0;
    if (!bytes.Get(minCodeBitsByte))
        return refuse(kCut);
    const int minCodeBits = minCodeBitsByte;
    // Codes start one bit wider than this size, so 11 is the most that keeps them within 12 bits.
    if (minCodeBits < 1 || minCodeBits > kMaxCodeBits - 1)
        return refuse(Reason::GifCodeSize);

    // With a code size of 2, colours are 0-3, clear is 4, end is 5, the first free entry is 6 and
    // codes start at 3 bits.
    const int clear = 1 << minCodeBits;
    const int end = clear + 1;
    // An entry is the string at `prefix` plus the pixel in `suffix`; firstOf and length spare a
    // walk down the chain. An entry is one longer than an earlier one, so no string outgrows
    // `string`.
    std::array<std::uint16_t, kTableSize> prefix{};
    std::array<std::uint16_t, kTableSize> suffix{};
    std::array<std::uint16_t, kTableSize> firstOf{};
    std::array<std::uint16_t, kTableSize> length{};
    std::array<std::uint16_t, kTableSize> string{};
    for (int i = 0; i < clear; ++i) {
        suffix[std::size_t(i)] = std::uint16_t(i);
        firstOf[std::size_t(i)] = std::uint16_t(i);
        length[std::size_t(i)] = 1;
    }
    int next = clear + 2;
    int codeBits = minCodeBits + 1;
    int previous = -1;
    // 64 bits, since 65535 by 65535 is more than an int holds.
    const std::uint64_t needed = std::uint64_t(head.width) * std::uint64_t(head.height);
    std::uint64_t pixels = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t blockLeft = 0;

    for (;;) {
        if (pixels >= needed && !finish)
            return Walk::Sound;
        bool ended = false;
        // Codes are packed lowest bit first and may cross sub-blocks, so bits are kept between
        // rounds. At most 11 are left over before a byte is added, so 32 bits are ample.
        while (bitCount < codeBits) {
            if (blockLeft == 0) {
                std::uint8_t b = 0;
                // Running out of bytes is forgiven once the frame has all its pixels, as is a
                // missing end code below.
                if (!bytes.Get(b))
                    return pixels >= needed ? Walk::Sound : refuse(kCut);
                blockLeft = b;
                if (blockLeft == 0) {
                    ended = true;
                    break;
                }
            }
            std::uint8_t b = 0;
            if (!bytes.Get(b))
                return pixels >= needed ? Walk::Sound : refuse(kCut);
            bits |= std::uint32_t(b) << bitCount;
            bitCount += 8;
            --blockLeft;
        }
        if (ended)
            return pixels >= needed ? Walk::Sound : refuse(Reason::GifPixelDataEndsEarly);
        const int code = int(bits & ((1u << codeBits) - 1));
        bits >>= codeBits;
        bitCount -= codeBits;

        if (code == clear) {
            next = clear + 2;
            codeBits = minCodeBits + 1;
            // The next code stands alone: it has no predecessor to extend, so it adds no entry.
            // The same state holds at the start, so a leading clear code is not required.
            previous = -1;
            continue;
        }
        if (code == end)
            return pixels >= needed ? Walk::Sound : refuse(Reason::GifPixelDataEndsEarly);
        // Reached only with `finish`; otherwise the loop has returned at its top.
        if (pixels >= needed)
            return Walk::Unusual;
        if (previous < 0) {
            if (code >= clear)
                return refuse(Reason::GifBadCode);
            sink.Put(code);
            pixels += 1;
            previous = code;
            continue;
        }
        if (code > next || (code == next && next >= kTableSize))
            return refuse(Reason::GifBadCode);
        // A new entry is the previous string plus the first pixel of the current one. When the
        // code is the entry being made, its string begins as the previous one does: after the
        // string 1, it is 1 1.
        const int first =
            code == next ? firstOf[std::size_t(previous)] : firstOf[std::size_t(code)];
        if (next < kTableSize) {
            prefix[std::size_t(next)] = std::uint16_t(previous);
            suffix[std::size_t(next)] = std::uint16_t(first);
            firstOf[std::size_t(next)] = firstOf[std::size_t(previous)];
            length[std::size_t(next)] = std::uint16_t(length[std::size_t(previous)] + 1);
        }
        // The string, last pixel first; a KwKwK code is now in the table unless it was full.
        const int n = length[std::size_t(code)];
        int c = code;
        for (int i = n - 1; i >= 0; --i) {
            string[std::size_t(i)] = suffix[std::size_t(c)];
            c = prefix[std::size_t(c)];
        }
        for (int i = 0; i < n; ++i)
            sink.Put(string[std::size_t(i)]);
        // Strings are put whole, so the count can pass `needed`; that is why the tests use >= and
        // not ==.
        pixels += std::uint64_t(n);
        if (next < kTableSize) {
            ++next;
            // Widens as soon as the next entry needs it: from code size 2, adding entries 6 and 7
            // brings next to 8 and codes to 4 bits. A full table stays at 12 bits and takes no
            // more entries until a clear code.
            if (next == (1 << codeBits) && codeBits < kMaxCodeBits)
                ++codeBits;
        }
        previous = code;
    }
}

} // namespace

bool LooksLikeGif(const std::uint8_t* data, std::size_t size)
{
    return size >= 6 &&
           (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

// Returns the reason to refuse, or nothing. Nothing does not mean a sound GIF: bytes without the
// signature and files without a frame also give it, and are left for the decoder to judge.
std::optional<std::string> CheckGifFirstFrame(const std::uint8_t* data, std::size_t size)
{
    if (!LooksLikeGif(data, size))
        return std::nullopt;
    MemoryBytes bytes(data, size);
    FrameHead head;
    std::string reason;
    Walk walk = WalkToFrame(bytes, head, false, reason);
    if (walk == Walk::Sound) {
        NoPixels none;
        walk = RunCodes(bytes, head, none, false, reason);
    }
    if (walk == Walk::Refused)
        return reason;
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

bool ReadGif(LoadSource& source, const FormatGuards::DeclaredSize& admitted, Image& image,
             std::string& reason)
{
    // Emptied first, so an early refusal does not leave the caller with an old picture.
    image.Destroy();
    // Starts again from the whole file, since the walk has already consumed part of the device.
    // DecodeGif repeats the strict check on those bytes before Qt sees them.
    const auto throughQt = [&] {
        const std::uint8_t* data = source.Whole(reason);
        return data && DecodeGif(data, std::size_t(source.Size()), admitted, image, reason);
    };
    DeviceBytes bytes(source.Device());
    FrameHead head;
    std::string why;
    const Walk walk = WalkToFrame(bytes, head, true, why);
    if (walk == Walk::Refused) {
        reason = why;
        return false;
    }
    if (walk == Walk::NoFrame)
        return throughQt();

    // Qt's reader takes a zero screen side from the frame.
    if (head.screenWidth == 0)
        head.screenWidth = head.left + head.width;
    if (head.screenHeight == 0)
        head.screenHeight = head.top + head.height;
    const bool fullScreen = head.left == 0 && head.top == 0 && head.width >= head.screenWidth &&
                            head.height >= head.screenHeight;
    // No fill is needed when the frame covers the screen. Otherwise the transparent index comes
    // before the background, and -1 means neither is named.
    const int fillIndex = fullScreen              ? -1
                          : head.transparent >= 0 ? head.transparent
                                                  : head.background;
    // Left to Qt: frames it would place partly off the screen, and extensions it would read
    // differently.
    if (!head.plainExtensions || head.width == 0 || head.height == 0 || head.screenWidth == 0 ||
        head.screenHeight == 0 || head.left + head.width > head.screenWidth ||
        head.top + head.height > head.screenHeight)
        return throughQt();

    // Tested after zero sides are replaced and before the pixels are allocated, so it judges the
    // size that will really be created.
    if (!WithinAdmitted(head.screenWidth, head.screenHeight, admitted)) {
        reason = Reasons::English(Reason::NotAPictureOrDamaged);
        return false;
    }
    // Qt's reader gives 32 bits with alpha once a transparent index is named, 24 otherwise.
    const bool alpha = head.transparent >= 0;
    if (!image.CreateEx(head.screenWidth, head.screenHeight, alpha ? 32 : 24,
                        alpha ? Image::createAlphaChannel : 0u)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    if (fillIndex >= 0) {
        // With a local table the fill comes from the global one, saved by the walk, unless the
        // index is past the local table: background 9 with 4 local colours gives transparent
        // white.
        const std::uint32_t c = head.localTable && fillIndex < head.colours
                                    ? head.globalFill
                                    : QtPlacement::Colour(head, fillIndex);
        const std::array<std::uint8_t, 4> px{std::uint8_t(c), std::uint8_t(c >> 8),
                                             std::uint8_t(c >> 16), std::uint8_t(c >> 24)};
        const int bytesPerPixel = alpha ? 4 : 3;
        // A zero colour skips the loop and leaves the pixels as CreateEx made them.
        if (c != 0)
            for (int y = 0; y < head.screenHeight; ++y) {
                std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
                for (int x = 0; x < head.screenWidth; ++x, row += bytesPerPixel)
                    std::memcpy(row, px.data(), std::size_t(bytesPerPixel));
            }
    }

    QtPlacement placement(head, image);
    switch (RunCodes(bytes, head, placement, true, why)) {
    case Walk::Sound:
        return true;
    case Walk::Unusual:
        // Pixels are drawn while the codes are still being read, so a late surprise means throwing
        // away a partly drawn picture before Qt starts over.
        image.Destroy();
        return throughQt();
    default:
        image.Destroy();
        reason = why;
        return false;
    }
}
