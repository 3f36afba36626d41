/*
 * Recognises picture formats by their leading bytes and reads the width and height a header
 * states, without decoding pixels. The functions keep no state between calls; most take a byte
 * buffer with its size, and an empty result covers another format, a header cut short and a layout
 * not handled here alike. TIFF directories may lie far into a file, so TiffSizeAt fetches one
 * through a LoadSource and hands TiffSize a small rebuilt file. HEIF and AVIF go through a box
 * walker: IsoItemSize follows the primary item's properties, while Av1FrameSize finds that item's
 * data and reads its AV1 sequence header bit by bit.
 */
#include "FormatHeads.h"

#include "FormatModules.h"
#include "LoadSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace FormatHeads {

namespace {

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters: 0x12
// 0x34 gives 0x1234. This and the four readers below check no bounds; the caller must know the
// bytes are there.
std::uint32_t Big16(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 8) | p[1];
}

std::uint32_t Big32(const std::uint8_t* p)
{
    return (Big16(p) << 16) | Big16(p + 2);
}

std::uint64_t Big64(const std::uint8_t* p)
{
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t(Big32(p)) << 32) | Big32(p + 4);
}

std::uint32_t Little16(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t(p[1]) << 8);
}

// Low half first: the bytes 28 00 00 00 give 40.
std::uint32_t Little32(const std::uint8_t* p)
{
    return Little16(p) | (Little16(p + 2) << 16);
}

// The brands of an ISO media file's leading 'ftyp' box: major brand, then the compatible ones.
bool HasBrand(const std::uint8_t* data, std::size_t size, std::string_view brand)
{
    if (size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0)
        return false;
    // The stated box length bounds the search, so bytes of the following box are not taken for
    // brands; the buffer's size bounds it too when the box is cut off.
    const std::size_t end = std::min<std::size_t>(Big32(data), size);
    auto at = [&](std::size_t pos) {
        return std::string_view(reinterpret_cast<const char*>(data + pos), 4);
    };
    if (at(8) == brand)
        return true;
    // The four bytes at 12 are the minor version, not a brand, so the list starts at 16. A 24-byte
    // box has two compatible brands, at 16 and 20.
    for (std::size_t pos = 16; pos + 4 <= end; pos += 4)
        if (at(pos) == brand)
            return true;
    return false;
}

// An ISO box in [pos, end): its type and where its contents lie.
struct Box
{
    const std::uint8_t* type = nullptr;
    // Offsets count from the start of the whole buffer, not from the parent box, so they can be
    // passed straight back to FindBox to search inside.
    std::size_t body = 0;
    std::size_t end = 0;
};

// The box at `pos`; false when none fits. A box running past `end` is cut to it: a header read
// from the first bytes alone may stop inside one.
bool BoxAt(const std::uint8_t* data, std::size_t pos, std::size_t end, Box& box)
{
    // The order matters: with pos beyond end the unsigned subtraction would wrap to a huge number.
    // Callers rely on this when they skip 4 bytes into a box that may be shorter.
    if (pos > end || end - pos < 8)
        return false;
    std::uint64_t length = Big32(data + pos);
    std::size_t header = 8;
    // A length of 1 means the real length follows as 64 bits, making the header 16 bytes; a length
    // of 0 means the box runs to the end of the enclosing range.
    if (length == 1) {
        if (end - pos < 16)
            return false;
        length = Big64(data + pos + 8);
        header = 16;
    } else if (length == 0) {
        length = end - pos;
    }
    // A length shorter than its own header is refused. This also guarantees that box.end lies
    // beyond pos, so loops that step from box to box always move forward.
    if (length < header)
        return false;
    box.type = data + pos + 4;
    box.body = pos + header;
    // The minimum is taken in 64 bits before narrowing, so a huge stated length cannot wrap round
    // to a small one.
    box.end = pos + std::size_t(std::min<std::uint64_t>(length, end - pos));
    return true;
}

// The first child of type `name` among the boxes in [pos, end).
bool FindBox(const std::uint8_t* data, std::size_t pos, std::size_t end, const char* name,
             Box& found)
{
    Box box;
    while (BoxAt(data, pos, end, box)) {
        if (std::memcmp(box.type, name, 4) == 0) {
            found = box;
            return true;
        }
        // Goes to the next sibling; nested boxes are not entered. To reach a deeper box, callers
        // search again within the body of the one found.
        pos = box.end;
    }
    return false;
}

// Looks for the text av01 anywhere in the 'meta' box instead of parsing the item list inside it.
// With a 'meta' box cut off by the end of the buffer, just the part present is searched.
bool HasAv1Items(const std::uint8_t* data, std::size_t size)
{
    Box meta;
    if (!FindBox(data, 0, size, "meta", meta))
        return false;
    const std::string_view body(reinterpret_cast<const char*>(data + meta.body),
                                meta.end - meta.body);
    return body.find("av01") != std::string_view::npos;
}

constexpr std::array<const char*, 8> kHeifBrands{"heic", "heix", "heim", "heis",
                                                 "hevc", "hevx", "mif1", "msf1"};

bool HasHeifBrand(const std::uint8_t* data, std::size_t size)
{
    return std::any_of(kHeifBrands.begin(), kHeifBrands.end(),
                       [&](const char* brand) { return HasBrand(data, size, brand); });
}

} // namespace

bool IsPng(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

bool IsGif(const std::uint8_t* data, std::size_t size)
{
    return size >= 6 &&
           (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

bool IsWebp(const std::uint8_t* data, std::size_t size)
{
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

bool IsTiff(const std::uint8_t* data, std::size_t size)
{
    // "II" marks little-endian and "MM" big-endian numbers; '*' (42) is classic TIFF and '+' (43)
    // is BigTIFF. The zero is part of the signature, hence memcmp and not a string comparison.
    return size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                         std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0);
}

// An AVIF brand settles it. Otherwise a HEIF brand together with av01 in the 'meta' box counts
// too, because a brand such as mif1 names the container and not the codec.
bool IsAvif(const std::uint8_t* data, std::size_t size)
{
    return HasBrand(data, size, "avif") || HasBrand(data, size, "avis") ||
           (HasHeifBrand(data, size) && HasAv1Items(data, size));
}

// Excludes what IsAvif accepts, so the two never both claim the same bytes.
bool IsHeif(const std::uint8_t* data, std::size_t size)
{
    return HasHeifBrand(data, size) && !IsAvif(data, size);
}

std::optional<DeclaredSize> PngSize(const std::uint8_t* data, std::size_t size)
{
    // 24 bytes reach the end of the height: 8 of signature, 4 of chunk length, 4 of type, then two
    // 4-byte sizes.
    if (!IsPng(data, size) || size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return DeclaredSize{Big32(data + 16), Big32(data + 20)};
}

std::optional<DeclaredSize> BmpSize(const std::uint8_t* data, std::size_t size)
{
    if (size < 14 + 4 || data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    const std::uint8_t* info = data + 14;
    const std::uint32_t headerSize = Little32(info);
    if (headerSize == 12 && size >= 14 + 12) // OS/2 1.x: unsigned 16-bit sizes
        return DeclaredSize{Little16(info + 4), Little16(info + 6)};
    // From 40 bytes up the info header has signed 32-bit sizes at 4 and 8. The cast keeps a
    // negative height negative: FF FF FF FF comes back as -1, not 4294967295. Header sizes below
    // 40 other than 12 give nothing.
    if (headerSize >= 40 && size >= 14 + 40)
        return DeclaredSize{std::int32_t(Little32(info + 4)), std::int32_t(Little32(info + 8))};
    return std::nullopt;
}

std::optional<DeclaredSize> GifSize(const std::uint8_t* data, std::size_t size)
{
    if (!IsGif(data, size) || size < 10)
        return std::nullopt;
    // These are the logical screen's sizes, which stand before the first frame.
    return DeclaredSize{Little16(data + 6), Little16(data + 8)};
}

std::optional<DeclaredSize> JpegSize(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    std::size_t pos = 2;
    while (pos < size) {
        // Fill bytes and junk between segments are skipped, as decoders do.
        while (pos < size && data[pos] != 0xFF)
            ++pos;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            break;
        const std::uint8_t marker = data[pos++];
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01 || marker == 0x00)
            continue; // no length, or a stuffed zero that libjpeg skips as junk
        if (marker == 0xD9 || marker == 0xDA || size - pos < 2)
            break; // no frame before the first scan
        const std::size_t length = Big16(data + pos);
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditioning), which share the range but hold no picture size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The 7 bytes are the segment length (2), the sample precision (1), the height (2) and
            // the width (2). Height comes before width, hence the offsets 5 and 3 in the result.
            if (length < 7 || size - pos < 7)
                break;
            return DeclaredSize{Big16(data + pos + 5), Big16(data + pos + 3)};
        }
        if (length < 2)
            break;
        // The length counts its own two bytes, so from pos this lands right after the segment. A
        // length pointing past the data ends the outer loop with no size.
        pos += length;
    }
    return std::nullopt;
}

std::optional<DeclaredSize> WebpSize(const std::uint8_t* data, std::size_t size)
{
    int width = 0;
    int height = 0;
    if (!IsWebp(data, size) || !WebpHeaderSize(data, size, &width, &height))
        return std::nullopt;
    return DeclaredSize{width, height};
}

std::optional<DeclaredSize> TiffSize(const std::uint8_t* data, std::size_t size)
{
    if (!IsTiff(data, size) || size < 8)
        return std::nullopt;
    const bool little = data[0] == 'I';
    const bool big = data[2] == '+' || data[3] == '+';
    auto u16 = [&](std::size_t at) { return little ? Little16(data + at) : Big16(data + at); };
    auto u32 = [&](std::size_t at) { return little ? Little32(data + at) : Big32(data + at); };
    auto u64 = [&](std::size_t at) {
        return little ? std::uint64_t(u32(at)) | (std::uint64_t(u32(at + 4)) << 32)
                      : (std::uint64_t(u32(at)) << 32) | u32(at + 4);
    };
    std::uint64_t ifd = 0;
    if (big) {
        if (size < 16)
            return std::nullopt;
        ifd = u64(8);
    } else {
        ifd = u32(4);
    }
    const std::size_t countBytes = big ? 8 : 2;
    const std::size_t entryBytes = big ? 20 : 12;
    // Checking ifd against size first keeps the subtraction from wrapping.
    if (ifd > size || size - ifd < countBytes)
        return std::nullopt;
    const std::uint64_t count = big ? u64(std::size_t(ifd)) : u16(std::size_t(ifd));
    // -1 stands for "not seen yet"; zero is a value a file can state, so the test further down
    // accepts it.
    std::int64_t width = -1;
    std::int64_t height = -1;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + countBytes + i * entryBytes;
        // An overstated entry count ends here, at the first entry that does not fit, unless both
        // sizes were found before it.
        if (entry > size || size - entry < entryBytes)
            return std::nullopt;
        const std::size_t at = std::size_t(entry);
        const std::uint32_t tag = u16(at);
        if (tag != 256 && tag != 257)
            continue;
        const std::uint32_t type = u16(at + 2);
        // The value sits inside the entry, after the tag (2), type (2) and value count (4, or 8 in
        // BigTIFF). A SHORT fills the first two bytes in either byte order, so it is read from the
        // same place as a LONG.
        const std::size_t value = at + (big ? 12 : 8);
        std::int64_t number = -1;
        if (type == 3) // SHORT
            number = u16(value);
        else if (type == 4) // LONG
            number = u32(value);
        else if (type == 16 && big) // LONG8
            number = std::int64_t(std::min<std::uint64_t>(u64(value), INT64_MAX));
        (tag == 256 ? width : height) = number;
        // Returns as soon as both are known, so a directory cut off after these two entries still
        // gives its size.
        if (width >= 0 && height >= 0)
            return DeclaredSize{width, height};
    }
    return std::nullopt;
}

// Takes the byte order and directory offset from the head, reads the directory from wherever it
// lies, and builds a file of header plus directory for TiffSize. Moving the directory does no harm
// because the sizes are read from inside the entries, not through offsets.
std::optional<DeclaredSize> TiffSizeAt(LoadSource& source)
{
    const std::span<const std::uint8_t> head = source.Head();
    if (!IsTiff(head.data(), head.size()) || head.size() < 16)
        return std::nullopt;
    const bool little = head[0] == 'I';
    const bool big = head[2] == '+' || head[3] == '+';
    // Takes the least significant byte first whichever way the file is written, so the shift is
    // the same for both orders.
    auto number = [&](const std::uint8_t* p, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(p[little ? i : bytes - 1 - i]) << (8 * i);
        return v;
    };
    const std::uint64_t ifd = big ? number(head.data() + 8, 8) : number(head.data() + 4, 4);
    const std::size_t headerBytes = big ? 16 : 8, countBytes = big ? 8 : 2;
    const std::size_t entryBytes = big ? 20 : 12;
    // The header, pointing at the directory moved right behind it, then the directory.
    std::vector<std::uint8_t> copy(head.begin(), head.begin() + std::ptrdiff_t(headerBytes));
    // Overwrites the directory offset with the header's own length: at bytes 4 to 7 a
    // little-endian classic file gets 08 00 00 00 and a big-endian one 00 00 00 08. BigTIFF gets
    // 16 in the 8 bytes from 8.
    for (int i = 0; i < (big ? 8 : 4); ++i)
        copy[std::size_t((big ? 8 : 4) + i)] = std::uint8_t(
            little ? headerBytes >> (8 * i) : headerBytes >> (8 * ((big ? 7 : 3) - i)));
    copy.resize(headerBytes + countBytes);
    if (!source.ReadAt(ifd, copy.data() + headerBytes, countBytes))
        return std::nullopt;
    // The two tags come early in a sorted directory; no more than a few thousand entries are read.
    const std::uint64_t count =
        std::min<std::uint64_t>(number(copy.data() + headerBytes, int(countBytes)), 4096);
    // With the limit of 4096 entries this is at most 81920 bytes of entries. Resizing keeps the
    // header and count already there but may move the buffer, so its address is taken afresh
    // below.
    copy.resize(headerBytes + countBytes + std::size_t(count) * entryBytes);
    if (!source.ReadAt(ifd + countBytes, copy.data() + headerBytes + countBytes,
                       std::size_t(count) * entryBytes))
        return std::nullopt;
    for (std::size_t i = 0; i < countBytes; ++i) // the count as read, cut to what was read
        copy[headerBytes + i] =
            std::uint8_t(little ? count >> (8 * i) : count >> (8 * (countBytes - 1 - i)));
    return TiffSize(copy.data(), copy.size());
}

// Collects the boxes of 'ipco' in file order, picks those that 'ipma' ties to the item named by
// 'pitm', and works out the displayed size from them.
std::optional<DeclaredSize> IsoItemSize(const std::uint8_t* data, std::size_t size)
{
    Box meta, properties, container;
    // 'meta' opens with 4 bytes of version and flags before its children, hence the + 4; 'iprp'
    // and 'ipco' hold their children directly.
    if (!FindBox(data, 0, size, "meta", meta) ||
        !FindBox(data, meta.body + 4, meta.end, "iprp", properties) ||
        !FindBox(data, properties.body, properties.end, "ipco", container))
        return std::nullopt;
    std::vector<Box> all;
    Box box;
    for (std::size_t pos = container.body; BoxAt(data, pos, container.end, box); pos = box.end)
        all.push_back(box);

    // The primary item's properties, by their 1-based places in 'ipco'.
    std::vector<std::size_t> primary;
    Box item, map;
    if (FindBox(data, meta.body + 4, meta.end, "pitm", item) && item.end - item.body >= 6 &&
        FindBox(data, properties.body, properties.end, "ipma", map) && map.end - map.body >= 8) {
        const std::uint32_t id =
            data[item.body] == 0 ? Big16(data + item.body + 4) : Big32(data + item.body + 4);
        const bool wideIds = data[map.body] >= 1;
        // The lowest flag bit selects 16-bit property places over 8-bit ones. In both, the top bit
        // says whether the property is essential and is masked off below.
        const bool wideIndices = (data[map.body + 3] & 1) != 0;
        std::size_t pos = map.body + 8;
        // With version and flags 0, the entry 00 01 02 01 82 reads as item 1 with two properties,
        // at places 1 and 2 (0x82 & 0x7F), which become all[0] and all[1].
        for (std::uint32_t n = Big32(data + map.body + 4); n > 0 && primary.empty(); --n) {
            if (map.end - pos < (wideIds ? 5u : 3u))
                break;
            const std::uint32_t entry = wideIds ? Big32(data + pos) : Big16(data + pos);
            pos += wideIds ? 4 : 2;
            const std::size_t count = data[pos++];
            if (map.end - pos < count * (wideIndices ? 2 : 1))
                break;
            // The position advances through the lists of other items as well, or the next entry
            // would be read from the wrong byte.
            for (std::size_t i = 0; i < count; ++i, pos += wideIndices ? 2 : 1)
                if (entry == id)
                    primary.push_back(wideIndices ? Big16(data + pos) & 0x7FFF : data[pos] & 0x7F);
        }
    }
    // The pointers stay valid because nothing is added to `all` from here on. Place 0 means no
    // property, and places beyond the list are dropped.
    std::vector<const Box*> chosen;
    for (const std::size_t index : primary)
        if (index >= 1 && index <= all.size())
            chosen.push_back(&all[index - 1]);
    if (chosen.empty()) // no primary to follow: every item counts
        for (const Box& each : all)
            chosen.push_back(&each);

    std::optional<DeclaredSize> largest;
    std::optional<DeclaredSize> aperture;
    bool turned = false;
    for (const Box* property : chosen) {
        const Box& p = *property;
        if (std::memcmp(p.type, "ispe", 4) == 0 && p.end - p.body >= 12) {
            const DeclaredSize size{Big32(data + p.body + 4), Big32(data + p.body + 8)};
            if (!largest || size.width * size.height > largest->width * largest->height)
                largest = size;
        } else if (std::memcmp(p.type, "clap", 4) == 0 && p.end - p.body >= 16) {
            // Width and height are fractions, each a numerator followed by its denominator. The
            // division drops the remainder, so 4001/2 gives 2000, and a zero denominator leaves
            // the aperture unset.
            const std::uint32_t widthBy = Big32(data + p.body + 4);
            const std::uint32_t heightBy = Big32(data + p.body + 12);
            if (widthBy != 0 && heightBy != 0)
                aperture = DeclaredSize{Big32(data + p.body) / widthBy,
                                        Big32(data + p.body + 8) / heightBy};
        } else if (std::memcmp(p.type, "irot", 4) == 0 && p.end > p.body) {
            // The low bits count quarter turns; an odd count swaps the sides, while a half turn
            // leaves them as they are.
            turned = (data[p.body] & 1) != 0;
        }
    }
    // The picture as shown: cropped to its clean aperture, then turned.
    if (largest && aperture && aperture->width > 0 && aperture->height > 0) {
        // The minimum keeps an aperture larger than the picture from enlarging it. The aperture is
        // measured before turning: 4000 x 3000 cropped to 3992 x 2992 and turned once becomes 2992
        // x 3992.
        largest->width = std::min(largest->width, aperture->width);
        largest->height = std::min(largest->height, aperture->height);
    }
    if (largest && turned)
        std::swap(largest->width, largest->height);
    return largest;
}

namespace {

// Bits read from the front, most significant first; reads past the end give zeros and mark it.
class BitReader
{
public:
    BitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint32_t Take(int bits)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i, ++m_bit) {
            const std::size_t byte = m_bit / 8;
            // Stays set once a read has run over, so a caller can take a whole run of fields and
            // ask Past() once at the end.
            m_past |= byte >= m_size;
            value = value << 1 | (byte < m_size ? (m_data[byte] >> (7 - m_bit % 8)) & 1 : 0);
        }
        return value;
    }
    bool Past() const { return m_past; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_bit = 0;
    bool m_past = false;
};

// A width of 0 means the field is absent: it counts as 0 and p is not read.
std::uint64_t BigN(const std::uint8_t* p, std::uint32_t bytes)
{
    return bytes == 8 ? Big64(p) : bytes == 4 ? Big32(p) : 0;
}

// The file offset of the primary item's first extent, by the 'iloc' box; nothing for an item
// built otherwise or a box that does not say.
std::optional<std::size_t> PrimaryItemOffset(const std::uint8_t* data, std::size_t size)
{
    Box meta, item, locations;
    if (!FindBox(data, 0, size, "meta", meta) ||
        !FindBox(data, meta.body + 4, meta.end, "pitm", item) || item.end - item.body < 6 ||
        !FindBox(data, meta.body + 4, meta.end, "iloc", locations) ||
        locations.end - locations.body < 8)
        return std::nullopt;
    const std::uint32_t id =
        data[item.body] == 0 ? Big16(data + item.body + 4) : Big32(data + item.body + 4);
    const std::uint8_t* p = data + locations.body;
    const std::uint8_t* end = data + locations.end;
    const int version = p[0];
    // The field widths are packed in half bytes: 0x44 0x00 means 4-byte offsets and lengths with
    // no base offset and no extent index.
    const std::uint32_t offsetSize = p[4] >> 4, lengthSize = p[4] & 15, baseSize = p[5] >> 4;
    const std::uint32_t indexSize = version >= 1 ? p[5] & 15 : 0;
    p += 6;
    const std::uint32_t count = version < 2 ? Big16(p) : Big32(p);
    p += version < 2 ? 2 : 4;
    for (std::uint32_t n = 0; n < count; ++n) {
        // What an entry takes before its extents: item id, construction method from version 1 on,
        // data reference, base offset and extent count. In version 0 without a base offset that is
        // 2 + 0 + 2 + 0 + 2 = 6 bytes.
        const std::size_t fixed = (version < 2 ? 2 : 4) + (version >= 1 ? 2 : 0) + 2 + baseSize + 2;
        if (std::size_t(end - p) < fixed)
            return std::nullopt;
        const std::uint32_t entry = version < 2 ? Big16(p) : Big32(p);
        p += version < 2 ? 2 : 4;
        const int method = version >= 1 ? int(Big16(p) & 15) : 0;
        p += (version >= 1 ? 2 : 0) + 2; // construction method, data reference
        const std::uint64_t base = BigN(p, baseSize);
        p += baseSize;
        const std::uint32_t extents = Big16(p);
        p += 2;
        const std::size_t each = indexSize + offsetSize + lengthSize;
        if (std::size_t(end - p) < extents * each)
            return std::nullopt;
        if (entry == id) {
            // Other construction methods count their offsets from somewhere other than the start
            // of the file.
            if (method != 0 || extents == 0)
                return std::nullopt;
            const std::uint64_t at = base + BigN(p + indexSize, offsetSize);
            return at < size ? std::optional(std::size_t(at)) : std::nullopt;
        }
        p += extents * each;
    }
    return std::nullopt;
}

} // namespace

std::optional<DeclaredSize> Av1FrameSize(const std::uint8_t* data, std::size_t size)
{
    const auto offset = PrimaryItemOffset(data, size);
    if (!offset)
        return std::nullopt;
    std::size_t pos = *offset;
    // The OBUs up to the sequence header: a temporal delimiter may come first.
    for (int obu = 0; obu < 2 && pos < size; ++obu) {
        // The header byte 0x12 is type 2, a temporal delimiter, with a size field; 0x0A is type 1,
        // the sequence header, also with one. The extension flag adds a second header byte.
        const std::uint8_t header = data[pos];
        const int type = (header >> 3) & 15;
        const bool extended = (header & 4) != 0, sized = (header & 2) != 0;
        pos += extended ? 2 : 1;
        // Without a size field the unit runs to the end of the data. The minimum is needed because
        // the header may have moved pos past size.
        std::uint64_t length = size - std::min(pos, size);
        if (sized) {
            length = 0;
            for (int i = 0; i < 8 && pos < size; ++i) {
                // Seven bits a byte, lowest group first, with the top bit set while more follow:
                // 0x85 0x01 gives 5 + 128 = 133.
                length |= std::uint64_t(data[pos] & 0x7F) << (7 * i);
                if (!(data[pos++] & 0x80))
                    break;
            }
        }
        if (pos >= size || (type != 1 && type != 2))
            return std::nullopt; // not AV1 (a grid's description, say)
        if (type == 2) {
            pos += std::size_t(std::min<std::uint64_t>(length, size - pos));
            continue;
        }
        BitReader bits(data + pos, std::size_t(std::min<std::uint64_t>(length, size - pos)));
        bits.Take(3); // profile
        bits.Take(1); // still picture
        // This bit marks the reduced header for still pictures, which has just the level before
        // the sizes. The longer form must be stepped through field by field, since one bit too
        // many or too few would shift the sizes after it.
        if (bits.Take(1)) {
            bits.Take(5); // level
        } else {
            if (bits.Take(1))
                return std::nullopt; // timing information: not in still pictures
            const bool displayDelay = bits.Take(1) != 0;
            const std::uint32_t points = bits.Take(5) + 1;
            for (std::uint32_t i = 0; i < points; ++i) {
                bits.Take(12);
                // The tier bit is present for levels above 7 and absent otherwise.
                if (bits.Take(5) > 7)
                    bits.Take(1);
                if (displayDelay && bits.Take(1))
                    bits.Take(4);
            }
        }
        // Both bit counts come before both values, and the fields are stored less one: a width of
        // 1920 can be stored as 10, for 11 bits, and then 1919 in those bits.
        const int widthBits = int(bits.Take(4)) + 1, heightBits = int(bits.Take(4)) + 1;
        const std::int64_t width = std::int64_t(bits.Take(widthBits)) + 1;
        const std::int64_t height = std::int64_t(bits.Take(heightBits)) + 1;
        // Bits missing at the end were read as zeros and would give a plausible but wrong size.
        if (bits.Past())
            return std::nullopt;
        return DeclaredSize{width, height};
    }
    return std::nullopt;
}

} // namespace FormatHeads
