// The formats that phones, cameras and the web produce beyond what Qt reads: WebP, TIFF, HEIF
// and AVIF, each through its own library, recognised by their first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

namespace MoreFormats {

enum class Kind
{
    None,
    WebP,
    Tiff,
    Heif,
    Avif
};

// Which of the formats the bytes start like; None for anything else.
Kind Recognise(const std::uint8_t* data, std::size_t size);

// Decodes a file that Recognise placed, under the pixel budget, refusing one whose data ends
// early. On failure `reason` says why ("damaged WebP file", "picture too large (W x H)", ...).
bool Decode(Kind kind, const std::uint8_t* data, std::size_t size, Image& image,
            std::string& reason);

} // namespace MoreFormats
