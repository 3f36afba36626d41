// The depth a picture needs before an operation writes black and white into it. The operations
// write each pixel as the nearest colour the picture can hold, so a colour table without pure
// black or pure white would turn the lines or the paper into some other colour of the table.
#pragma once

class Image;

// True when the picture can hold (0,0,0) and (255,255,255) exactly: 16, 24 and 32 bits, or a
// colour table with both among its entries. An empty picture needs nothing either.
bool CanHoldPureLines(const Image& image);

// Makes the picture fit for pure lines: one that cannot hold them becomes 24 bits per pixel with
// the same colours, pixel for pixel; any other is left as it is. False, the picture unchanged,
// when the new bitmap cannot be had.
bool PromoteForLines(Image& image);
