// TIFF files through libtiff: the first page, with its alpha and orientation.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

// Decodes the picture admitted at its declared size (a larger one is refused as damaged).
bool DecodeTiff(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason);
