/*
 * Turns a single pixel into a COLORREF and back. Both directions pick the layout by bitsPerPixel;
 * at 8 bits or fewer, reading looks the index up in the colour table and writing searches that
 * table for the closest entry. Coordinates are not checked, so callers must keep x and y inside
 * the picture.
 */
#include "Raster.h"

#include "PackedPixels.h"

#include <climits>

int NearestColorIndex(const RgbQuad* table, int count, COLORREF colour)
{
    const int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    int best = 0;
    // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so the first entry
    // always replaces it; a count of 0 gives index 0.
    int bestDistance = INT_MAX;
    for (int i = 0; i < count; ++i) {
        const int dr = table[i].rgbRed - r, dg = table[i].rgbGreen - g, db = table[i].rgbBlue - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

COLORREF ReadPixel(const RasterView& raster, int x, int y)
{
    const std::uint8_t* row = raster.row(y);
    switch (raster.bitsPerPixel) {
    case 32:
    case 24: {
        const std::uint8_t* p = row + x * (raster.bitsPerPixel / 8);
        return RGB(p[2], p[1], p[0]);
    }
    case 16: {
        const int v = row[2 * x] | (row[2 * x + 1] << 8);
        return RGB(Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
    }
    case 8:
    case 4:
    case 1: {
        const int index = IndexAt(row, x, raster.bitsPerPixel);
        // An index past the end of the table, or no table at all, reads as black.
        if (index >= raster.colorCount || !raster.colorTable)
            return 0;
        const RgbQuad& q = raster.colorTable[index];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    default:
        return 0;
    }
}

void WritePixel(const RasterView& raster, int x, int y, COLORREF colour)
{
    std::uint8_t* row = raster.row(y);
    switch (raster.bitsPerPixel) {
    case 32: {
        std::uint8_t* p = row + 4 * x;
        p[0] = std::uint8_t(GetBValue(colour));
        p[1] = std::uint8_t(GetGValue(colour));
        p[2] = std::uint8_t(GetRValue(colour));
        p[3] = 255; // written pixels stay visible when drawn by their alpha
        break;
    }
    case 24: {
        std::uint8_t* p = row + 3 * x;
        p[0] = std::uint8_t(GetBValue(colour));
        p[1] = std::uint8_t(GetGValue(colour));
        p[2] = std::uint8_t(GetRValue(colour));
        break;
    }
    case 16: {
        // The low 3 bits of each channel are lost: 200 is stored as 25 and reads back as 206. Bit
        // 15 stays 0.
        const int v = ((GetRValue(colour) >> 3) << 10) | ((GetGValue(colour) >> 3) << 5) |
                      (GetBValue(colour) >> 3);
        row[2 * x] = std::uint8_t(v & 0xFF);
        row[2 * x + 1] = std::uint8_t(v >> 8);
        break;
    }
    case 8:
    case 4:
    case 1:
        // Without a table there is no index to choose, and the pixel keeps its old value.
        if (raster.colorTable && raster.colorCount > 0)
            SetIndexAt(row, x, raster.bitsPerPixel,
                       NearestColorIndex(raster.colorTable, raster.colorCount, colour));
        break;
    default:
        break;
    }
}
