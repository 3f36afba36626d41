// WebP files through libwebp: the first frame, with its alpha and EXIF orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

bool DecodeWebp(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason);
