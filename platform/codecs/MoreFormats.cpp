/*
 * Tells WebP, TIFF, HEIF and AVIF data apart by signature, then hands it to the matching reader.
 * Recognise tests the fixed signatures first and the ISO media brands after them, and searches a
 * file with only HEIF brands for AV1 items before calling it HEIF. Decode goes by the Kind alone,
 * so it needs the one Recognise returned for the same bytes.
 */
#include "MoreFormats.h"

#include "AvifReader.h"
#include "HeifReader.h"
#include "Reasons.h"
#include "TiffReader.h"
#include "WebpReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace MoreFormats {

namespace {

// The brands of an ISO media file's leading 'ftyp' box: major brand, then the compatible ones.
bool HasBrand(const std::uint8_t* data, std::size_t size, std::string_view brand)
{
    // Sixteen bytes cover the box size, its type, the major brand and the minor version, so the
    // fixed reads below stay in bounds.
    if (size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0)
        return false;
    const std::size_t boxSize = (std::size_t(data[0]) << 24) | (std::size_t(data[1]) << 16) |
                                (std::size_t(data[2]) << 8) | std::size_t(data[3]);
    const std::size_t end = std::min(boxSize, size);
    auto at = [&](std::size_t pos) {
        return std::string_view(reinterpret_cast<const char*>(data + pos), 4);
    };
    if (at(8) == brand)
        return true;
    // Compatible brands start at 16, past the minor version: a 24-byte box holds two, at 16 and
    // 20.
    for (std::size_t pos = 16; pos + 4 <= end; pos += 4)
        if (at(pos) == brand)
            return true;
    return false;
}

// Whether the top-level 'meta' box names an AV1-coded item: such a file is AVIF whatever its
// brands say, and goes to libavif (libheif's own AV1 path leaks on damaged files).
bool HasAv1Items(const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 0;
    while (size - pos >= 8) {
        std::uint64_t boxSize = (std::uint64_t(data[pos]) << 24) |
                                (std::uint64_t(data[pos + 1]) << 16) |
                                (std::uint64_t(data[pos + 2]) << 8) | std::uint64_t(data[pos + 3]);
        if (boxSize == 1 && size - pos >= 16) { // 64-bit size
            boxSize = 0;
            for (int i = 8; i < 16; ++i)
                boxSize = (boxSize << 8) | data[pos + std::size_t(i)];
        } else if (boxSize == 0) {
            boxSize = size - pos; // to the end of the file
        }
        // A box cannot be shorter than its 8-byte header, and a 64-bit size of 0 would keep the
        // loop in one place for ever.
        if (boxSize < 8)
            return false;
        const std::size_t end = std::size_t(std::min<std::uint64_t>(pos + boxSize, size));
        if (std::memcmp(data + pos + 4, "meta", 4) == 0) {
            // The box is not parsed: the four letters anywhere in the part of it at hand count as
            // a match.
            const std::string_view meta(reinterpret_cast<const char*>(data + pos), end - pos);
            return meta.find("av01") != std::string_view::npos;
        }
        // Keeps pos from passing size, so the unsigned size - pos in the loop condition cannot
        // wrap.
        if (boxSize > size - pos)
            return false;
        pos += std::size_t(boxSize);
    }
    return false;
}

} // namespace

Kind Recognise(const std::uint8_t* data, std::size_t size)
{
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return Kind::WebP;
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        return Kind::Tiff;
    for (const char* brand : {"avif", "avis"})
        if (HasBrand(data, size, brand))
            return Kind::Avif;
    // AVIF files can carry the general brands mif1 and msf1 too, so here the items decide.
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
        if (HasBrand(data, size, brand))
            return HasAv1Items(data, size) ? Kind::Avif : Kind::Heif;
    return Kind::None;
}

bool Decode(Kind kind, const std::uint8_t* data, std::size_t size, Image& image,
            std::string& reason)
{
    switch (kind) {
    case Kind::WebP:
        return DecodeWebp(data, size, image, reason);
    case Kind::Tiff:
        return DecodeTiff(data, size, image, reason);
    case Kind::Heif:
        return DecodeHeif(data, size, image, reason);
    case Kind::Avif:
        return DecodeAvif(data, size, image, reason);
    case Kind::None:
        break;
    }
    reason = Reasons::English(Reason::UnsupportedFormat);
    return false;
}

} // namespace MoreFormats
