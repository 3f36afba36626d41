// A picture brought to another size, for a page printed at a given resolution. Along each axis
// an enlarged picture takes the nearest pixel (by centres); a shrunk one covers every pixel under
// the dot, so that a line picture loses no line: a dot is black when any pixel under it is.
#pragma once

#include <cstddef>
#include <cstdint>

// The source pixels [first, end) under target pixel `i` along an axis of `from` pixels shown as
// `to` (both at least 1).
struct SourceSpan
{
    int first;
    int end;
};
SourceSpan SpanUnder(int i, int from, int to);

// `mask`: one byte a pixel, 1 black; `out`: to.width x to.height bytes, rows packed.
void ResampleLines(const std::uint8_t* mask, int width, int height, std::uint8_t* out, int outWidth,
                   int outHeight);

// Four bytes a pixel; each target pixel the rounded mean of those under it, channel by channel.
void ResampleColours(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
                     int outWidth, int outHeight);
