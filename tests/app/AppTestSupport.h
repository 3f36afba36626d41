// Scripted stand-ins for the desktop seams, test pictures, and the main() that runs a test class
// inside the program's own application object.
#pragma once

#include "FakeDialogs.h"
#include "ImageLimits.h"
#include "PrintService.h"
#include "QuilletApp.h"
#include "Resources.h"
#include "UrlOpener.h"

#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Prints into a PDF file instead of on a printer.
class FakePrintService : public PrintService
{
public:
    QString outputFile;
    bool accept = true;
    int chooseCalls = 0;
    int selectCalls = 0;
    int setupCalls = 0;
    QString selectedPrinter;
    QString docName;
    QWidget* dialogParent = nullptr;

    bool choose(QPrinter& printer, QWidget* parent) override
    {
        ++chooseCalls;
        dialogParent = parent;
        return toPdf(printer);
    }
    bool select(QPrinter& printer, const QString& name) override
    {
        ++selectCalls;
        selectedPrinter = name;
        return toPdf(printer);
    }
    void setup(QWidget*) override { ++setupCalls; }

private:
    bool toPdf(QPrinter& printer)
    {
        docName = printer.docName();
        if (!accept)
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(outputFile);
        // The page's corner is the picture's, so that a rendering of the page can be laid over
        // the picture.
        printer.setPageMargins(QMarginsF(0, 0, 0, 0));
        return true;
    }
};

class FakeUrlOpener : public UrlOpener
{
public:
    QList<QUrl> opened;
    bool open(const QUrl& url) override
    {
        opened << url;
        return true;
    }
};

namespace AppTest {

// A picture whose every pixel differs from its neighbours.
inline QImage pattern(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgba(40 + 50 * x % 256, 200 - 30 * y % 200, 17 * (x + y) % 256, 255));
    return image;
}

inline QString writePicture(const QTemporaryDir& dir, const QString& name, const QImage& image)
{
    const QString path = dir.filePath(name);
    return image.save(path) ? path : QString();
}

// Pages of a PDF file as Qt writes them.
inline int pdfPageCount(const QByteArray& pdf)
{
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"));
    return int(QString::fromLatin1(pdf).count(page));
}

// Where the view's client area starts on the screen, worked out from the main window alone: just
// below the menu bar, inside the view's two-pixel sunken edge.
inline QPoint viewClientCorner(const QMainWindow* frame)
{
    constexpr int kClientEdge = 2;
    return frame->geometry().topLeft() +
           QPoint(kClientEdge, frame->menuBar()->height() + kClientEdge);
}

// The settings the program reads and writes, under the organization its resources name.
inline QSettings programSettings()
{
    return QSettings(Resources::settings().value(QLatin1String("organization")).toString(),
                     QStringLiteral("Quillet"));
}

} // namespace AppTest

// Runs `TestClass` inside the program's application object, with settings kept in a
// directory of their own.
#define QUILLET_APP_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QTemporaryDir configHome;                                                                  \
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());                               \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        CQuilletApp app(argc, argv);                                                               \
        InitImageLimits();                                                                         \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// The program started with the stand-ins; ExitInstance when the test is done.
class AppHarness
{
public:
    FakeFileDialogs files;
    FakeMessageBoxes messages;
    FakePrintService printing;
    FakeUrlOpener urls;
    LongWork* longWork = nullptr; // the program's own unless set before start
    QTemporaryDir dir;

    static CQuilletApp* app() { return static_cast<CQuilletApp*>(QCoreApplication::instance()); }

    AppHarness() { printing.outputFile = dir.filePath(QStringLiteral("printed.pdf")); }
    ~AppHarness() { app()->ExitInstance(); }

    bool start(const QStringList& arguments = {})
    {
        app()->setServices({&files, &messages, &printing, &urls, longWork});
        app()->setCommandLine(QStringList{QStringLiteral("quillet")} + arguments);
        return app()->InitInstance();
    }
};
