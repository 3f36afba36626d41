// HEIF files (HEIC photos from phones) through libheif: the primary picture, turned as its
// rotation and mirror boxes say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

bool DecodeHeif(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason);
