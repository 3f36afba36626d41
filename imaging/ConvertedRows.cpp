/*
 * Turns rows of 16-bit or indexed pixels into blue, green, red bytes and writes results back into
 * the raw row in place. The constructor copies what it needs from the colour table into arrays, so
 * the row methods never search the table; 16-bit pixels are computed directly and leave those
 * arrays unused.
 */
#include "ConvertedRows.h"

#include "PackedPixels.h"

using Byte = std::uint8_t;

ConvertedRows::ConvertedRows(const RasterView& view) : m_width(view.width), m_bpp(view.bitsPerPixel)
{
    if (m_bpp == 16)
        return;
    const int indices = 1 << m_bpp;
    const COLORREF black = RGB(0, 0, 0);
    for (int i = 0; i < indices; ++i) {
        // An index past the table reads as black, as ReadPixel has it.
        const COLORREF c = i < view.colorCount
                               ? RGB(view.colorTable[i].rgbRed, view.colorTable[i].rgbGreen,
                                     view.colorTable[i].rgbBlue)
                               : black;
        m_colours[std::size_t(i)] = c;
        // A kept pixel may still change its index: one past the table is rewritten as the entry
        // nearest to black.
        m_keep[std::size_t(i)] = NearestColorIndex(view.colorTable, view.colorCount, c);
    }
    m_black = NearestColorIndex(view.colorTable, view.colorCount, black);
    m_white = NearestColorIndex(view.colorTable, view.colorCount, RGB(255, 255, 255));
}

void ConvertedRows::read(const Byte* raw, Byte* bgr) const
{
    for (int x = 0; x < m_width; ++x) {
        COLORREF c;
        if (m_bpp == 16) {
            // The low byte comes first, with red in bits 10 to 14: bytes 0x00, 0x7C give 0x7C00, a
            // red of 31 with no green or blue.
            const int v = raw[2 * x] | (raw[2 * x + 1] << 8);
            c = RGB(Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
        } else {
            c = m_colours[std::size_t(IndexAt(raw, x, m_bpp))];
        }
        bgr[3 * x] = Byte(GetBValue(c));
        bgr[3 * x + 1] = Byte(GetGValue(c));
        bgr[3 * x + 2] = Byte(GetRValue(c));
    }
}

void ConvertedRows::shade(const Byte* edges, Byte* raw) const
{
    for (int x = 0; x < m_width; ++x)
        put(raw, x, (edges[3 * x] | edges[3 * x + 1] | edges[3 * x + 2]) != 0 ? 0 : 255);
}

void ConvertedRows::keep(Byte* raw) const
{
    for (int x = 0; x < m_width; ++x)
        keepAt(raw, x);
}

// The row must still hold its original pixels here, because an unchanged pixel is looked up from
// its own raw index.
void ConvertedRows::vote(const Byte* change, Byte* raw, Byte value) const
{
    for (int x = 0; x < m_width; ++x) {
        if (change[x] != 0)
            put(raw, x, value);
        else
            keepAt(raw, x);
    }
}

void ConvertedRows::put(Byte* raw, int x, int value) const
{
    if (m_bpp == 16) {
        // White sets all three 5-bit fields and leaves the top bit clear, as keepAt does, so the
        // bytes are 0xFF, 0x7F.
        const int v = value != 0 ? 0x7FFF : 0;
        raw[2 * x] = Byte(v & 0xFF);
        raw[2 * x + 1] = Byte(v >> 8);
    } else {
        SetIndexAt(raw, x, m_bpp, value != 0 ? m_white : m_black);
    }
}

void ConvertedRows::keepAt(Byte* raw, int x) const
{
    if (m_bpp == 16)
        raw[2 * x + 1] &= 0x7F; // the write has no place for the top bit
    else
        SetIndexAt(raw, x, m_bpp, m_keep[std::size_t(IndexAt(raw, x, m_bpp))]);
}
