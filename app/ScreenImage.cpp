#include "ScreenImage.h"

#include "Image.h"
#include "ImageToQt.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>

namespace {

// Small enough that a window's worth of tiles is close to what it shows, large enough that the
// bookkeeping costs nothing beside the pixels.
constexpr int kTile = 256;

constexpr std::size_t kLargePage = std::size_t(1) << 21;

void FreeBlock(void* block)
{
    std::free(block);
}

// The first tiles shown touch a little of many rows; faulting that memory in by 2 MB pages
// instead of 4 KB ones costs a fraction. Null when the memory cannot be had.
QImage AllocateScreen(QSize size, QImage::Format format)
{
    const auto stride = std::size_t(size.width()) * 4;
    const std::size_t bytes = stride * std::size_t(size.height());
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* block = std::aligned_alloc(kLargePage, rounded);
    if (!block)
        return {};
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE); // advice only
#endif
    QImage image(static_cast<uchar*>(block), size.width(), size.height(), qsizetype(stride), format,
                 FreeBlock, block);
    if (image.isNull())
        std::free(block);
    return image;
}

} // namespace

QImage::Format ScreenImage::formatFor(const Image& image)
{
    return image.GetBPP() == 32 && image.HasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_RGB32;
}

QImage ScreenImage::fromImage(const Image& image)
{
    ScreenImage screen;
    screen.reset(&image);
    if (screen.m_screen.isNull())
        return {};
    screen.prepare(screen.m_screen.rect());
    return screen.m_screen;
}

void ScreenImage::reset(const Image* image)
{
    m_source = image;
    m_done.clear();
    m_tileColumns = 0;
    if (!image || image->IsNull() || image->GetWidth() <= 0 || image->GetHeight() <= 0) {
        m_screen = QImage();
        return;
    }
    const QSize size(image->GetWidth(), image->GetHeight());
    const QImage::Format format = formatFor(*image);
    // Fresh memory is left untouched until a tile is converted into it.
    if (m_screen.size() != size || m_screen.format() != format || !m_screen.isDetached()) {
        m_screen = QImage(); // the old memory goes before the new is asked for
        m_screen = AllocateScreen(size, format);
    }
    if (m_screen.isNull())
        return;
    m_screen.setDevicePixelRatio(1.0);

    m_table = ImageToQt::TableOf(*image);
    m_tileColumns = (size.width() + kTile - 1) / kTile;
    const int tileRows = (size.height() + kTile - 1) / kTile;
    m_done.assign(std::size_t(m_tileColumns) * std::size_t(tileRows), false);
}

void ScreenImage::prepare(const QRect& area)
{
    const QRect wanted = area & m_screen.rect();
    if (wanted.isEmpty())
        return;
    for (int ty = wanted.top() / kTile; ty <= wanted.bottom() / kTile; ++ty) {
        for (int tx = wanted.left() / kTile; tx <= wanted.right() / kTile; ++tx) {
            const std::size_t index =
                std::size_t(ty) * std::size_t(m_tileColumns) + std::size_t(tx);
            if (m_done[index])
                continue;
            convert(QRect(tx * kTile, ty * kTile, kTile, kTile) & m_screen.rect());
            m_done[index] = true;
        }
    }
}

void ScreenImage::convert(const QRect& area)
{
    const Image& image = *m_source;
    const ImageToQt::Alpha alpha = formatFor(image) == QImage::Format_ARGB32_Premultiplied
                                       ? ImageToQt::Alpha::Premultiplied
                                       : ImageToQt::Alpha::Drop;
    for (int y = area.top(); y <= area.bottom(); ++y)
        ImageToQt::ToRgb32Row(image, m_table, y, area.left(), area.right() + 1, alpha,
                              reinterpret_cast<QRgb*>(m_screen.scanLine(y)));
}

QRect ScreenImage::shownArea(const QPainter& painter) const
{
    // What the painter can show, in picture pixels: a window or image, seen through the
    // painter's transform, within its clip. For other devices (printers, recordings), whose size
    // does not bound what they take, the whole picture.
    QRect area = m_screen.rect();
    const QPaintDevice* device = painter.device();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    bool invertible = false;
    const QTransform toLogical = painter.combinedTransform().inverted(&invertible);
    const int type = device ? device->devType() : 0;
    const bool bounded =
        type == QInternal::Widget || type == QInternal::Image || type == QInternal::Pixmap;
    if (bounded && invertible) {
        QRectF shown = toLogical.mapRect(QRectF(0, 0, device->width(), device->height()));
        if (painter.hasClipping())
            shown &= painter.clipBoundingRect();
        const QRectF pixels(shown.x() * ratio, shown.y() * ratio, shown.width() * ratio,
                            shown.height() * ratio);
        area &= pixels.toAlignedRect();
    }
    return area;
}

void ScreenImage::draw(QPainter& painter)
{
    if (m_screen.isNull())
        return;
    // One picture pixel to one device pixel, whatever the screen's scaling.
    const QPaintDevice* device = painter.device();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const QRect area = shownArea(painter);
    if (area.isEmpty())
        return;
    prepare(area);

    // Whole tiles, so that the part drawn starts on a whole device pixel.
    const int left = area.left() / kTile * kTile, topRow = area.top() / kTile * kTile;
    const int right = std::min(m_screen.width(), (area.right() / kTile + 1) * kTile);
    const int bottom = std::min(m_screen.height(), (area.bottom() / kTile + 1) * kTile);
    const QRect tiles(QPoint(left, topRow), QPoint(right - 1, bottom - 1));
    m_screen.setDevicePixelRatio(ratio);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (tiles == m_screen.rect())
        painter.drawImage(QPointF(0, 0), m_screen);
    else
        painter.drawImage(QPointF(left / ratio, topRow / ratio), m_screen, QRectF(tiles));
}

void ScreenImage::drawConverted(QPainter& painter)
{
    if (m_screen.isNull())
        return;
    const QPaintDevice* device = painter.device();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const QRect area = shownArea(painter);
    if (area.isEmpty())
        return;
    m_screen.setDevicePixelRatio(ratio);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (int ty = area.top() / kTile; ty <= area.bottom() / kTile; ++ty) {
        for (int tx = area.left() / kTile; tx <= area.right() / kTile; ++tx) {
            if (!m_done[std::size_t(ty) * std::size_t(m_tileColumns) + std::size_t(tx)])
                continue;
            const QRect tile = QRect(tx * kTile, ty * kTile, kTile, kTile) & m_screen.rect();
            painter.drawImage(QPointF(tile.left() / ratio, tile.top() / ratio), m_screen,
                              QRectF(tile));
        }
    }
}
