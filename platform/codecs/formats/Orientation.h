// The EXIF orientation, read and applied in one way for every format that carries it.
#pragma once

#include <cstddef>
#include <cstdint>

class Image;

// The orientation tag (1-8) of an EXIF block: a TIFF structure, optionally behind "Exif\0\0", in
// either byte order, the tag stored as SHORT or LONG. Only the main picture's directory (IFD0)
// counts, never the thumbnail's. 1 when there is none or the block is malformed.
int ExifOrientation(const std::uint8_t* data, std::size_t size);

// EXIF orientation 1-8 as a rotation by quarter turns anticlockwise followed by an optional
// mirror, the way HEIF's irot and imir boxes state it.
int OrientationFromTurns(int anticlockwiseTurns, bool mirrorLeftRight, bool mirrorTopBottom);

// True when the upright picture is as wide as the stored one is high: orientations 5-8.
bool OrientationSwapsSides(int orientation);

// Writes a stored picture of `width` x `height` pixels of `pixelBytes` bytes (1, 3 or 4), rows
// `pitch` bytes apart, into `upright`'s rows as the orientation says (2: mirrored, 3: half a
// turn, 4: flipped, 5: transposed, 6: a quarter turn clockwise, 7: transversed, 8: a quarter turn
// anticlockwise; anything else as stored). `upright` already has the turned size and the same
// pixel size. With `swapRedBlue`, RGB(A) pixels become the Image's BGR(A).
void WriteUpright(const std::uint8_t* stored, std::ptrdiff_t pitch, int width, int height,
                  int pixelBytes, bool swapRedBlue, int orientation, Image& upright);
