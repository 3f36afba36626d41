// Embedded colour profiles (ICC): kept with the pixels as they are stored, never applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The colours a profile's pixels have, as its header states them.
enum class IccSpace
{
    Other, // CMYK, Lab, ... or not a profile at all
    Rgb,
    Grey,
};

IccSpace IccSpaceOf(const std::uint8_t* data, std::size_t size);
inline IccSpace IccSpaceOf(const std::vector<std::uint8_t>& profile)
{
    return IccSpaceOf(profile.data(), profile.size());
}

// The profile to keep with pixels handed over as RGB or grey: the bytes when the profile
// describes RGB or grey colours, nothing for one of another kind (the pixels were converted
// from CMYK, say) or for bytes that are not a profile.
std::vector<std::uint8_t> KeptIccProfile(const std::uint8_t* data, std::size_t size);
