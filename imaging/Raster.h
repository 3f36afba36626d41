// A non-owning view of a device-independent bitmap and single-pixel access to it.
#pragma once

#include <cstddef>
#include <cstdint>

// Colours in the platform order: red in bits 0-7, green 8-15, blue 16-23.
using COLORREF = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b)
{
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF c)
{
    return int(c & 0xFF);
}
constexpr int GetGValue(COLORREF c)
{
    return int((c >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF c)
{
    return int((c >> 16) & 0xFF);
}

// Colour-table entry, stored blue, green, red, reserved as in a bitmap file.
struct RgbQuad
{
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
    friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};

// Pixel layouts, as in a bitmap file:
//  32 bits: B, G, R, A bytes;   24 bits: B, G, R bytes;
//  16 bits: little-endian 5-5-5 (blue in bits 0-4, green 5-9, red 10-14);
//  8, 4, 1 bits: colour-table indices, the leftmost pixel in the high bits.
struct RasterView
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    std::ptrdiff_t pitch = 0;     // bytes from one row to the next in display order
    std::uint8_t* bits = nullptr; // the top row
    const RgbQuad* colorTable = nullptr;
    int colorCount = 0;

    std::uint8_t* row(int y) const { return bits + y * pitch; }
    bool isEmpty() const { return width <= 0 || height <= 0 || bits == nullptr; }
};

// Reads pixel (x, y). Exact at 24 and 32 bits; 16 bits as 5-5-5 widened to 8 bits per channel.
COLORREF ReadPixel(const RasterView& raster, int x, int y);

// Writes pixel (x, y). Exact at 24 bits; at 32 bits the pixel is left opaque (alpha 255);
// 16 bits keep the top 5 bits of each channel; 8 bits or fewer take the nearest table colour.
void WritePixel(const RasterView& raster, int x, int y, COLORREF colour);

// Index of the table entry nearest to the colour (squared distance, first of equals).
int NearestColorIndex(const RgbQuad* table, int count, COLORREF colour);
