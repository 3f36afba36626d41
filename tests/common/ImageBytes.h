// What two pictures must share to count as the same: their rows, byte for byte.
#pragma once

#include "Image.h"

#include <cstdlib>
#include <vector>

inline std::vector<std::uint8_t> rowsOf(const Image& image)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* row = image.GetBits() + y * image.GetPitch();
        bytes.insert(bytes.end(), row, row + std::abs(image.GetPitch()));
    }
    return bytes;
}
