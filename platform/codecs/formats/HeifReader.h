// HEIF files (HEIC photos from phones) through libheif: the primary picture, turned as its
// rotation and mirror boxes say.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

// `admitted` is the size the loading pipeline admitted from the header; a larger picture is
// refused as damaged.
bool DecodeHeif(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason);
