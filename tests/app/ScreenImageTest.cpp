// The picture made ready for the screen a tile at a time: every part drawn, whenever and however
// it comes into view, shows the picture's own colours.
#include "ScreenImage.h"
#include "Image.h"
#include "PatternPicture.h"

#include <QPainter>
#include <QTest>

#include <memory>

namespace {

const QRgb kBackground = qRgb(0x12, 0x34, 0x56);

// What the screen must show for pixel (x, y) of an opaque picture, or over black for alpha.
QRgb expected(const Image& image, int x, int y)
{
    const COLORREF c = image.GetPixel(x, y);
    if (image.GetBPP() == 32 && image.HasAlphaChannel()) {
        const int a = image.GetBits()[y * image.GetPitch() + 4 * x + 3];
        return qPremultiply(qRgba(GetRValue(c), GetGValue(c), GetBValue(c), a));
    }
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

QImage target(int width, int height, qreal ratio = 1.0)
{
    QImage out(width, height, QImage::Format_RGB32);
    out.setDevicePixelRatio(ratio);
    out.fill(kBackground);
    return out;
}

// Compares the device pixels of `shot` from `origin` on with the picture from `from` on.
bool showsPicture(const QImage& shot, const Image& image, QPoint from, QRect where, QString& why)
{
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x) {
            const int px = from.x() + x, py = from.y() + y;
            const QRgb want = px < image.GetWidth() && py < image.GetHeight()
                                  ? expected(image, px, py)
                                  : kBackground;
            if ((shot.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF)) {
                why = QStringLiteral("at %1,%2").arg(x).arg(y);
                return false;
            }
        }
    return true;
}

} // namespace

class ScreenImageTest : public QObject
{
    Q_OBJECT

private slots:
    void wholePictureAtEveryDepth_data();
    void wholePictureAtEveryDepth();
    void partsShownLaterAreConvertedThen();
    void followsTheTransformAndTheClip();
    void keepsOnePixelPerDevicePixel();
    void startsAgainAfterAChange();
    void emptyPictureDrawsNothing();
};

void ScreenImageTest::wholePictureAtEveryDepth_data()
{
    QTest::addColumn<int>("bpp");
    QTest::addColumn<bool>("alpha");
    for (int bpp : {1, 4, 8, 16, 24, 32})
        QTest::addRow("%d bits", bpp) << bpp << false;
    QTest::addRow("32 bits with alpha") << 32 << true;
}

void ScreenImageTest::wholePictureAtEveryDepth()
{
    QFETCH(int, bpp);
    QFETCH(bool, alpha);
    // Across tile borders in both directions, with part tiles at the right and bottom.
    for (const QSize size : {QSize(1, 1), QSize(3, 1), QSize(1, 3), QSize(300, 270)}) {
        const auto image = MakePatternPicture(size.width(), size.height(), bpp, alpha);
        QVERIFY(image);
        const QImage screen = ScreenImage::fromImage(*image);
        QCOMPARE(screen.size(), size);
        QCOMPARE(screen.format(),
                 alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                QCOMPARE(screen.pixel(x, y), expected(*image, x, y));
    }
}

void ScreenImageTest::partsShownLaterAreConvertedThen()
{
    const auto image = MakePatternPicture(600, 530, 24);
    ScreenImage screen;
    screen.reset(image.get());
    QString why;

    QImage small = target(100, 90);
    {
        QPainter painter(&small);
        screen.draw(painter);
    }
    QVERIFY2(showsPicture(small, *image, {}, small.rect(), why), qPrintable(why));

    // A larger window shows the rest, beyond the tiles converted first.
    QImage large = target(650, 560);
    {
        QPainter painter(&large);
        screen.draw(painter);
    }
    QVERIFY2(showsPicture(large, *image, {}, large.rect(), why), qPrintable(why));
}

void ScreenImageTest::followsTheTransformAndTheClip()
{
    const auto image = MakePatternPicture(700, 600, 24);
    ScreenImage screen;
    screen.reset(image.get());
    QString why;

    // Moved up and left: the window shows the middle of the picture.
    QImage shot = target(120, 100);
    {
        QPainter painter(&shot);
        painter.translate(-300, -270);
        screen.draw(painter);
    }
    QVERIFY2(showsPicture(shot, *image, {300, 270}, shot.rect(), why), qPrintable(why));

    // A clip keeps everything outside it as it was.
    QImage clipped = target(620, 610);
    {
        QPainter painter(&clipped);
        painter.setClipRect(QRect(500, 400, 60, 50));
        screen.draw(painter);
    }
    QVERIFY2(showsPicture(clipped, *image, {}, QRect(500, 400, 60, 50), why), qPrintable(why));
    QCOMPARE(clipped.pixel(10, 10), kBackground);
    QCOMPARE(clipped.pixel(499, 400), kBackground);
}

void ScreenImageTest::keepsOnePixelPerDevicePixel()
{
    const auto image = MakePatternPicture(600, 530, 24);
    ScreenImage screen;
    screen.reset(image.get());
    QImage shot = target(700, 560, 2.0); // 350 x 280 in logical units
    {
        QPainter painter(&shot);
        screen.draw(painter);
    }
    QString why;
    QVERIFY2(showsPicture(shot, *image, {}, shot.rect(), why), qPrintable(why));
}

void ScreenImageTest::startsAgainAfterAChange()
{
    const auto image = MakePatternPicture(520, 300, 24);
    ScreenImage screen;
    screen.reset(image.get());
    QImage shot = target(520, 300);
    {
        QPainter painter(&shot);
        screen.draw(painter);
    }
    // Changed in place, in a tile converted before.
    image->SetPixel(517, 298, RGB(255, 0, 255));
    screen.reset(image.get());
    {
        QPainter painter(&shot);
        screen.draw(painter);
    }
    QCOMPARE(shot.pixel(517, 298), qRgb(255, 0, 255));
    QString why;
    QVERIFY2(showsPicture(shot, *image, {}, shot.rect(), why), qPrintable(why));
}

void ScreenImageTest::emptyPictureDrawsNothing()
{
    Image empty;
    ScreenImage screen;
    screen.reset(&empty);
    QVERIFY(screen.isNull());
    screen.reset(nullptr);
    QImage shot = target(10, 10);
    {
        QPainter painter(&shot);
        screen.draw(painter);
    }
    QCOMPARE(shot.pixel(5, 5), kBackground);
    QVERIFY(ScreenImage::fromImage(empty).isNull());
}

QTEST_MAIN(ScreenImageTest)
#include "ScreenImageTest.moc"
