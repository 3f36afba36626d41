// 16-bit and colour-table rows seen as 3-byte rows (blue, green, red) by the band kernels, and
// written back pixel by pixel with the rounding of WritePixel.
#pragma once

#include "Raster.h"

#include <array>
#include <cstdint>

class ConvertedRows
{
public:
    // The nearest table colours that a write can need are looked up here, once per run, instead
    // of once per pixel.
    explicit ConvertedRows(const RasterView& view);

    void read(const std::uint8_t* raw, std::uint8_t* bgr) const;
    // Black where any of the pixel's three elements is set in `edges`, white elsewhere.
    void shade(const std::uint8_t* edges, std::uint8_t* raw) const;
    // Every pixel written with its own colour.
    void keep(std::uint8_t* raw) const;
    // Pixels with change[x] set take black or white by `value`, the others their own colour.
    void vote(const std::uint8_t* change, std::uint8_t* raw, std::uint8_t value) const;

private:
    // value: black (0) or white (255).
    void put(std::uint8_t* raw, int x, int value) const;
    void keepAt(std::uint8_t* raw, int x) const;

    int m_width;
    int m_bpp;
    std::array<COLORREF, 256> m_colours{};
    std::array<int, 256> m_keep{};
    int m_black = 0;
    int m_white = 0;
};
