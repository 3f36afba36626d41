// Our own reader of Windows bitmap files, decoding straight into an Image's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class Image;
class QIODevice;

// True when the bytes start like a bitmap file ("BM").
bool LooksLikeBmp(const std::uint8_t* data, std::size_t size);

// Reads every header variant (OS/2 core, 40, 52, 56, 108 and 124 bytes), 1, 4, 8, 16, 24 and
// 32 bits, uncompressed, RLE8, RLE4 and bit fields, stored bottom-up or top-down. The result has
// the depths Qt's reader gave us: 1 bit and 8 bits with the file's colour table (4-bit pictures
// widened to 8), 32 bits with alpha when bit fields give an alpha mask, otherwise 24 bits.
// Pixels that an RLE bitmap skips take colour 0 of its table. A file whose pixel data lies
// outside it or ends early is refused. On failure the Image is empty and `reason` says why.
bool DecodeBmp(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason);

// Plain bitmaps (uncompressed 1, 8 or 24 bits, every row present) read from an open file straight
// into the picture's rows, without the whole file in memory first; the loading pipeline has checked
// the size its header declares. Nothing when the file is not such a bitmap: the caller then reads
// the whole file and decodes it as usual, which gives the usual refusals too.
std::optional<bool> ReadPlainBmp(QIODevice& file, std::uint64_t fileSize, Image& image,
                                 std::string& reason);
