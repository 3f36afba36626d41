// The current picture in the form Qt draws fastest, converted a tile at a time as parts of it
// come into view: opening a large picture costs what the window shows, not the whole picture.
#pragma once

#include "ImageToQt.h"

#include <QImage>
#include <QRect>

#include <vector>

class Image;
class QPainter;

class ScreenImage
{
public:
    // A picture with the alpha flag becomes premultiplied ARGB, so that drawing it over a
    // background blends by each pixel's straight alpha; any other becomes opaque RGB32.
    static QImage::Format formatFor(const Image& image);

    // The whole picture at once, top row first; null for an empty Image or when the memory for
    // the copy cannot be had.
    static QImage fromImage(const Image& image);

    // Starts again from this picture (or none): nothing converted is kept, the memory is when the
    // size and format stay. The picture must outlive its use here.
    void reset(const Image* image);

    // Draws the picture at (0, 0), one picture pixel to one device pixel, converting first the
    // parts the painter can show that are not converted yet. Nothing when there is no picture or
    // the memory for it cannot be had.
    void draw(QPainter& painter);
    // The same from what is converted already, the picture left unread (while work on another
    // thread changes it); the tiles not converted yet are left out.
    void drawConverted(QPainter& painter);

    bool isNull() const { return m_screen.isNull(); }

private:
    // The part of the picture the painter can show, in picture pixels.
    QRect shownArea(const QPainter& painter) const;
    // Converts the tiles that meet `area` (picture pixels) and are not converted yet.
    void prepare(const QRect& area);
    void convert(const QRect& area);

    const Image* m_source = nullptr;
    QImage m_screen;
    ImageToQt::ColourTable m_table{};
    int m_tileColumns = 0;
    std::vector<bool> m_done; // a flag per tile, row by row
};
