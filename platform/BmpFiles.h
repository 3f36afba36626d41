// Windows bitmap files: our own writer, and what the reader needs to put right after Qt.
#pragma once

#include "Raster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Image;
class QIODevice;

// Our bitmaps already have the file's row layout, so the rows go out as they are. A picture with
// the alpha flag gets a version 5 header with an alpha mask, so that readers keep its alpha.
// False, with `reason` filled, when the picture is empty, too large for the format or a write
// fails.
bool WriteBmp(const Image& image, QIODevice& device, std::string& reason);

// What loading needs to know of a bitmap file's header.
struct BmpFacts
{
    bool isBmp = false;
    int bitCount = 0;
    // 1-bit files: the colour table in the file's own order (blue, green, red).
    bool hasMonoTable = false;
    std::array<RgbQuad, 2> monoTable{};
    // 16-bit files with 5-5-5 or 5-6-5 channels.
    int greenBits16 = 0;
};

BmpFacts ReadBmpFacts(const std::uint8_t* data, std::size_t size);

// Qt's reader puts the lighter colour of a 1-bit picture first, inverting the pixels, and widens
// 16-bit channels by a plain shift, so that white comes out as 248. Puts both back as the file
// has them: the table in the file's order, channels widened to the full 0-255 range.
void RestoreBmpDetails(const BmpFacts& facts, Image& image);
