// Reading and writing the colour-table index of one pixel in a packed 8-, 4- or 1-bit row, and the
// widening of a 5-bit channel; shared by single-pixel access and the banded path.
#pragma once

#include <cstdint>

// The leftmost pixel sits in the high bits of its byte.
inline int IndexAt(const std::uint8_t* row, int x, int bpp)
{
    switch (bpp) {
    case 8:
        return row[x];
    case 4:
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default: // 1
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

inline void SetIndexAt(std::uint8_t* row, int x, int bpp, int index)
{
    switch (bpp) {
    case 8:
        row[x] = std::uint8_t(index);
        break;
    case 4: {
        std::uint8_t& b = row[x >> 1];
        b = (x & 1) ? std::uint8_t((b & 0xF0) | (index & 0x0F))
                    : std::uint8_t((b & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    default: {
        std::uint8_t& b = row[x >> 3];
        const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
        b = (index & 1) ? std::uint8_t(b | mask) : std::uint8_t(b & ~mask);
        break;
    }
    }
}

// 5-bit channel widened so that 31 maps to 255.
inline int Widen5(int v)
{
    return (v << 3) | (v >> 2);
}
