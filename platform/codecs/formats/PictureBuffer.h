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

// 8-bit pixels as a reader writes them, rows top-down: R, G, B and (with alpha) A in rows of its
// own with no padding, to be turned afterwards; or, for a picture stored upright, B, G, R, A
// straight in the Image's rows, so that no second copy of the picture is ever held.
struct PictureBuffer
{
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> iccProfile;
    std::uint8_t* top = nullptr; // row 0
    std::ptrdiff_t pitch = 0;    // from one row to the next; negative in the Image
    bool inImage = false;        // the rows are the Image's, in its B, G, R order

    int channels() const { return alpha ? 4 : 3; }
    std::uint8_t* Row(int y) const { return top + std::ptrdiff_t(y) * pitch; }
    // Where red and blue stand in a pixel of the rows.
    int red() const { return inImage ? 2 : 0; }
    int blue() const { return inImage ? 0 : 2; }

    // Sizes rows of its own, every byte zero; throws std::bad_alloc when the memory cannot be had.
    void Allocate(int w, int h, bool withAlpha);
    // The Image's rows when the orientation (EXIF 1-8) needs no turn, rows of its own otherwise;
    // throws std::bad_alloc when the memory cannot be had.
    void AllocateFor(int w, int h, bool withAlpha, int orientation, Image& image);
    // Writes row y from R, G, B(, A) pixels in the rows' own order.
    void PutRow(int y, const std::uint8_t* rgb) const;
};

// Whether a decoder's picture of `width` x `height` is no more than the size the loading pipeline
// admitted from the header (turned or cropped as it may be); a larger one means a header that
// lied. Zero by zero admits anything, for a reader that tells no size before it decodes.
bool WithinAdmitted(std::int64_t width, std::int64_t height,
                    const FormatGuards::DeclaredSize& admitted);

// Puts the Image's rows in the opposite order, in place.
void FlipRows(Image& image);

// Moves the pixels into the Image turned upright by the EXIF orientation (1-8; anything else is
// taken as 1), with the colour profile: 24 bits, or 32 bits with the alpha flag when the buffer
// has alpha. Rows already in the Image only get the profile. False when the memory cannot be had.
bool StoreUpright(const PictureBuffer& buffer, int orientation, Image& image);
