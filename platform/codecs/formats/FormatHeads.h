// What a file's first bytes say before any decoder sees them: which format it is, and the size of
// the picture its header declares. Each function reads only the bytes given and never allocates;
// a size of nothing means the header is not (all) in the bytes given.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <optional>

class LoadSource;

namespace FormatHeads {

using FormatGuards::DeclaredSize;

bool IsPng(const std::uint8_t* data, std::size_t size);
bool IsGif(const std::uint8_t* data, std::size_t size);
bool IsWebp(const std::uint8_t* data, std::size_t size);
bool IsTiff(const std::uint8_t* data, std::size_t size);
// ISO media files by the brands of their leading 'ftyp' box; a file with HEIF brands whose items
// are AV1-coded is AVIF (libheif's own AV1 path leaks on damaged files).
bool IsAvif(const std::uint8_t* data, std::size_t size);
bool IsHeif(const std::uint8_t* data, std::size_t size);

// The header chunk's width and height.
std::optional<DeclaredSize> PngSize(const std::uint8_t* data, std::size_t size);
// The info header's (a top-down bitmap's height is negative).
std::optional<DeclaredSize> BmpSize(const std::uint8_t* data, std::size_t size);
// The logical screen, which every frame is drawn on.
std::optional<DeclaredSize> GifSize(const std::uint8_t* data, std::size_t size);
// The first start-of-frame segment's.
std::optional<DeclaredSize> JpegSize(const std::uint8_t* data, std::size_t size);
// The canvas, as the VP8X chunk or the first frame's header gives it.
std::optional<DeclaredSize> WebpSize(const std::uint8_t* data, std::size_t size);
// The first directory's ImageWidth and ImageLength.
std::optional<DeclaredSize> TiffSize(const std::uint8_t* data, std::size_t size);
// The same for a directory beyond the head (libtiff writes it after the pixels): only its entries
// are read from the file, not the bytes before them.
std::optional<DeclaredSize> TiffSizeAt(LoadSource& source);
// The largest item the 'meta' box's 'ispe' properties declare: the primary picture, or a grid of
// tiles, is never smaller than what it is made of.
std::optional<DeclaredSize> IsoItemSize(const std::uint8_t* data, std::size_t size);
// The largest frame the AV1 sequence header of an AVIF file's primary item allows, read from the
// coded data the 'iloc' box points to; nothing when the item is not coded AV1 there (a grid).
std::optional<DeclaredSize> Av1FrameSize(const std::uint8_t* data, std::size_t size);

} // namespace FormatHeads
