// TIFF files through libtiff: the first page, with its alpha and orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

bool DecodeTiff(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason);
