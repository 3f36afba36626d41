#include "IccProfile.h"

#include <cstring>

namespace {

// A header of 128 bytes and the count of the tag table.
constexpr std::size_t kHeaderBytes = 132;

std::uint32_t Big32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

IccSpace IccSpaceOf(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < kHeaderBytes || Big32(data) > size || Big32(data) < kHeaderBytes ||
        std::memcmp(data + 36, "acsp", 4) != 0)
        return IccSpace::Other;
    if (std::memcmp(data + 16, "RGB ", 4) == 0)
        return IccSpace::Rgb;
    if (std::memcmp(data + 16, "GRAY", 4) == 0)
        return IccSpace::Grey;
    return IccSpace::Other;
}

std::vector<std::uint8_t> KeptIccProfile(const std::uint8_t* data, std::size_t size)
{
    if (IccSpaceOf(data, size) == IccSpace::Other)
        return {};
    // Bytes past the size the header states belong to no profile.
    return std::vector<std::uint8_t>(data, data + Big32(data));
}
