// Pixels as the format libraries hand them over, before they become an Image.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Image;

// 8-bit R, G, B and (with alpha) A per pixel, rows top-down with no padding.
struct PictureBuffer
{
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> iccProfile;

    int channels() const { return alpha ? 4 : 3; }
    // Sizes the buffer, every byte zero; throws std::bad_alloc when the memory cannot be had.
    void Allocate(int w, int h, bool withAlpha);
};

// "picture too large (W x H)" when the size is over the pixel budget; nothing otherwise. Only the
// loading pipeline checks the budget, before any reader runs; this is for a reader that has not
// yet learnt to take the size it admitted.
std::optional<std::string> CheckPixelBudget(std::int64_t width, std::int64_t height);

// Whether a decoder's picture of `width` x `height` is no more than the size the loading pipeline
// admitted from the header (turned or cropped as it may be); a larger one means a header that
// lied. Zero by zero admits anything, for a reader that tells no size before it decodes.
bool WithinAdmitted(std::int64_t width, std::int64_t height,
                    const FormatGuards::DeclaredSize& admitted);

// EXIF orientation 1-8 as a rotation by quarter turns anticlockwise followed by an optional
// mirror, the way HEIF's irot and imir boxes state it.
int OrientationFromTurns(int anticlockwiseTurns, bool mirrorLeftRight, bool mirrorTopBottom);

// The orientation tag of an EXIF block (a TIFF structure, optionally behind "Exif\0\0").
// 1 when there is none or the block is malformed.
int ExifOrientation(const std::uint8_t* data, std::size_t size);

// Moves the pixels into the Image turned upright by the EXIF orientation (1-8; anything else is
// taken as 1): 24 bits, or 32 bits with the alpha flag when the buffer has alpha. False when the
// memory cannot be had.
bool StoreUpright(const PictureBuffer& buffer, int orientation, Image& image);
