// WebP files through libwebp: the first frame, with its alpha and EXIF orientation.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

// `admitted` is the size the loading pipeline admitted from the header; a larger picture is
// refused as damaged.
bool DecodeWebp(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason);
