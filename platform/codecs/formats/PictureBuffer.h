// Pixels as the format libraries hand them over, before they become an Image.
//
// Every reader keeps one rule for files that end early or are damaged: when its decoder reports
// missing, premature or skipped data (libjpeg's and libtiff's warnings included), the file is
// refused; a file whose pixel data is complete but that lacks its closing marker still loads.
// A picture loads whole or not at all.
#pragma once

#include "FormatGuards.h"
#include "Orientation.h"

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

// Moves the pixels into the Image turned upright by the EXIF orientation (1-8; anything else is
// taken as 1), with the colour profile: 24 bits, or 32 bits with the alpha flag when the buffer
// has alpha. False when the memory cannot be had.
bool StoreUpright(const PictureBuffer& buffer, int orientation, Image& image);
