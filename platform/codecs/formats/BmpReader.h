// Our own reader of Windows bitmap files, decoding straight into an Image's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Image;
class LoadSource;
class RowReader;

// True when the bytes start like a bitmap file ("BM").
bool LooksLikeBmp(const std::uint8_t* data, std::size_t size);

// Reads every header variant (OS/2 core, 40, 52, 56, 108 and 124 bytes), 1, 4, 8, 16, 24 and
// 32 bits, uncompressed, RLE8, RLE4 and bit fields, stored bottom-up or top-down. The result has
// the depths Qt's reader gave us: 1 bit and 8 bits with the file's colour table (4-bit pictures
// widened to 8), 32 bits with alpha when bit fields give an alpha mask, otherwise 24 bits.
// Pixels that an RLE bitmap skips take colour 0 of its table. A file whose pixel data lies
// outside it or ends early is refused. On failure the Image is empty and `reason` says why.
bool DecodeBmp(const std::uint8_t* data, std::size_t size, Image& image, std::string& reason);

// The rows of an uncompressed bitmap, bottom-up or top-down, each read from its place in the
// source (never the whole file), as DecodeBmp decodes them. Null with `reason` set when the
// headers refuse the file or its rows are not all there; null with `reason` empty for a
// compressed one, which DecodeBmp reads whole.
std::unique_ptr<RowReader> OpenBmpRows(LoadSource& source, std::string& reason);
