// Apart from the row conversions, which the JPEG writer uses: only this needs Qt Gui's code, and
// the batch command, which never makes a QImage, should not load it.
#include "ImageToQt.h"

#include "Image.h"

namespace ImageToQt {

QImage ToQImage(const Image& image, QImage::Format format)
{
    Alpha alpha = Alpha::Drop;
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_RGB888:
        break;
    case QImage::Format_ARGB32:
        alpha = Alpha::Straight;
        break;
    case QImage::Format_ARGB32_Premultiplied:
        alpha = Alpha::Premultiplied;
        break;
    default:
        return {};
    }
    if (image.IsNull())
        return {};
    QImage out(image.GetWidth(), image.GetHeight(), format);
    if (out.isNull())
        return {};
    const ColourTable table = TableOf(image);
    for (int y = 0; y < out.height(); ++y) {
        if (format == QImage::Format_RGB888)
            ToRgb888Row(image, table, y, out.scanLine(y));
        else
            ToRgb32Row(image, table, y, 0, out.width(), alpha,
                       reinterpret_cast<QRgb*>(out.scanLine(y)));
    }
    return out;
}

} // namespace ImageToQt
