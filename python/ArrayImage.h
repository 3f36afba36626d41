// Moving pixels between a caller's height x width x channels byte array and an Image.
#pragma once

#include "Image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Where red, green, blue and alpha sit among a pixel's channels: "RGB", "BGR", "RGBA", "BGRA".
struct ChannelOrder
{
    int channels = 3;
    std::array<int, 4> index{0, 1, 2, 3}; // of red, green, blue, alpha
};

// False for any other spelling.
bool ParseChannelOrder(std::string_view name, ChannelOrder& order);

// A strided view of the caller's bytes: pixel (x, y) channel c is at
// data + y * rowStride + x * pixelStride + c * channelStride.
struct ArrayView
{
    std::uint8_t* data = nullptr;
    std::ptrdiff_t height = 0;
    std::ptrdiff_t width = 0;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t pixelStride = 0;
    std::ptrdiff_t channelStride = 1;
};

// Makes `image` a copy of the array: 24 bits for three channels, 32 bits with alpha for four.
// False, and `image` empty, when the memory cannot be had.
bool ImageFromArray(const ArrayView& array, const ChannelOrder& order, Image& image);

// Writes every pixel of `image` into the array, which has the image's size. Pictures without
// alpha give 255 in an alpha channel; tables and 16-bit pixels are read as the operations read
// them.
void ArrayFromImage(const Image& image, const ChannelOrder& order, const ArrayView& array);
