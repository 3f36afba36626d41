// Stand-ins and small pictures shared by the panel's tests.
#pragma once

#include "FakeDialogs.h"
#include "ImageBytes.h"

#include "Image.h"
#include "ImageLimits.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <vector>

// A picture with something for every operation: a gradient, a black disc with a white speck in
// it, a thin dark line and a black speck.
inline QImage makePicture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(200 + (x * 50) / width, 180 + (y * 70) / height, 230 - seed));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, seed));
    painter.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
    painter.end();
    for (int x = 0; x < width; ++x)
        image.setPixel(x, height - 3, qRgb(10, 10, 10));
    image.setPixel(2, 2, qRgb(0, 0, 0));
    image.setPixel(width / 2, height / 2, qRgb(255, 255, 255));
    return image;
}

// QTEST_MAIN (QTEST_GUILESS_MAIN with QCoreApplication) with the process-wide image limits set
// first, as the program sets them.
#define QUILLET_PANEL_TEST_MAIN_WITH(Application, TestClass)                                       \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        Application app(argc, argv);                                                               \
        InitImageLimits();                                                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true); /* as QTEST_MAIN has it */                        \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
#define QUILLET_PANEL_TEST_MAIN(TestClass) QUILLET_PANEL_TEST_MAIN_WITH(QApplication, TestClass)
