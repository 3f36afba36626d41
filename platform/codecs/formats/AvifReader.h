// AVIF files through libavif: the first picture, turned as its rotation and mirror boxes say.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

// `admitted` is the size the loading pipeline admitted from the header; a larger picture is
// refused as damaged.
bool DecodeAvif(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason);
