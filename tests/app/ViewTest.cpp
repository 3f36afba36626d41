// The view: the picture painted 1:1 in the top-left corner over the window colour, files dropped
// on it, and printing.
#include "AppTestSupport.h"

#include "CommandIds.h"
#include "MainFrame.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "ScreenImage.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPicture>
#include <QScrollBar>

#include <cstring>
#include <memory>

Q_DECLARE_METATYPE(QList<QUrl>)

namespace {

// The three channels all differ, so a picture or background with red and blue swapped does not
// pass for the right colour.
const QColor kWindowColour(0x12, 0x34, 0x56);

struct Pixel
{
    int x, y;
    QRgb expected;
};

// An Image of the given depth whose pixels carry the colours (and alphas) of `source`.
std::unique_ptr<Image> makeImage(const QImage& source, int bpp, bool alpha)
{
    // Null means that the image could not be created at this size and depth; paintsOneToOne checks
    // for it before handing the image on.
    auto image = std::make_unique<Image>();
    if (!image->CreateEx(source.width(), source.height(), bpp,
                         alpha ? Image::createAlphaChannel : 0u))
        return nullptr;
    // The table lists each distinct colour once, in the order a row-by-row scan meets it. For the
    // 4-bit test picture that gives white, black, blue, red. Nothing here checks the count, so a
    // picture must not hold more colours than its depth can index: 2, 16 or 256.
    if (bpp <= 8) {
        // A table of the picture's own colours.
        QList<QRgb> colours;
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                if (!colours.contains(source.pixel(x, y)))
                    colours << source.pixel(x, y);
        std::vector<RgbQuad> table;
        for (QRgb c : colours)
            table.push_back(
                {std::uint8_t(qBlue(c)), std::uint8_t(qGreen(c)), std::uint8_t(qRed(c)), 0});
        // The table goes in before the pixel loop, because that loop hands SetPixel colours and
        // not indices into the table.
        image->SetColorTable(0, int(table.size()), table.data());
    }
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const QRgb c = source.pixel(x, y);
            // 32-bit pixels are written byte by byte because RGB() carries no alpha. The alpha
            // byte is stored even when the image lacks the alpha flag; the "32 bits, no alpha
            // flag" row depends on that.
            if (bpp == 32) {
                // The row is found through the pitch and not through 4 * width, so nothing is
                // assumed about how rows are laid out in memory.
                std::uint8_t* p = image->GetBits() + y * image->GetPitch() + 4 * x;
                p[0] = std::uint8_t(qBlue(c));
                p[1] = std::uint8_t(qGreen(c));
                p[2] = std::uint8_t(qRed(c));
                p[3] = std::uint8_t(qAlpha(c));
            } else {
                image->SetPixel(x, y, RGB(qRed(c), qGreen(c), qBlue(c)));
            }
        }
    }
    return image;
}

// Blends a colour with straight, not premultiplied, alpha over an opaque one. Adding 127 before
// dividing by 255 rounds to the nearest value: 250 at alpha 128 over 18 gives (32000 + 2286 + 127)
// / 255 = 134. Alpha 0 returns dst unchanged and alpha 255 returns src.
QRgb over(QRgb src, QColor dst)
{
    const int a = qAlpha(src);
    const auto mix = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(src), dst.red()), mix(qGreen(src), dst.green()),
                mix(qBlue(src), dst.blue()));
}

// Each channel is judged by itself and the limit is inclusive, so a tolerance of 0 demands equal
// colours. Alpha is not compared.
bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Colours are compared as "#rrggbb" text, which leaves alpha out and makes a failed QCOMPARE
// readable.
QString describe(QRgb c)
{
    return QColor(c).name();
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each data row,
// so no picture, title or print result carries over from one case to the next.
class ViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyViewShowsOnlyTheWindowColour();
    void paintsOneToOne_data();
    void paintsOneToOne();
    void paintsALoadedPictureWithAlpha();
    void largePictureIsCutOff();
    void viewHasASunkenEdge();
    void paintFollowsTheDeviceRatio();
    void repaintsAChangeMadeInPlace();

    void dropLoadsTheFirstLocalFile_data();
    void dropLoadsTheFirstLocalFile();
    void onlyTheViewTakesDrops();

    void printsOnePage_data();
    void printsOnePage();
    void cancelledPrintPrintsNothing();
    void printDrawsAtTheTopLeftCorner();

private:
    // These helpers stay out of the private slots section, since Qt Test would otherwise run a
    // slot without arguments as a test.
    void show(std::unique_ptr<Image> image);
    QImage grabView();

    std::unique_ptr<AppHarness> m_h;
    CQuilletView* m_view = nullptr;
};

void ViewTest::init()
{
    m_h = std::make_unique<AppHarness>();
    QVERIFY(m_h->start());
    m_view = AppHarness::app()->view();
    // Both background roles get the same colour, so the tests know what surrounds the picture
    // whichever of the two is used to fill it.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Base, kWindowColour);
    palette.setColor(QPalette::Window, kWindowColour);
    m_view->setPalette(palette);
    // Big enough to leave window colour around the small test pictures, and small enough to cut
    // off the 900 by 700 one.
    AppHarness::app()->mainFrame()->resize(300, 240);
}

void ViewTest::cleanup()
{
    // The view is borrowed from the running program, so the pointer is dropped before the harness
    // goes.
    m_view = nullptr;
    m_h.reset();
}

// Puts the picture straight into the document, bypassing file loading, and then notifies the views
// as a real change would. The caller gives up the image.
void ViewTest::show(std::unique_ptr<Image> image)
{
    CQuilletDoc* doc = AppHarness::app()->document();
    doc->m_pImage = std::move(image);
    doc->UpdateAllViews();
}

// Grabbing renders the widget on the spot, so callers need not wait for a paint event. Pixel (0,0)
// of the result is the client area's corner, where the picture's own (0,0) belongs.
QImage ViewTest::grabView()
{
    // The client area, inside the sunken edge.
    return m_view->grab(m_view->contentsRect()).toImage().convertToFormat(QImage::Format_RGB32);
}

void ViewTest::emptyViewShowsOnlyTheWindowColour()
{
    const QImage shot = grabView();
    QVERIFY(!shot.isNull());
    for (const QPoint p : {QPoint(0, 0), QPoint(shot.width() - 1, shot.height() - 1),
                           QPoint(shot.width() / 2, shot.height() / 2)})
        QCOMPARE(describe(shot.pixel(p)), kWindowColour.name());
}

void ViewTest::paintsOneToOne_data()
{
    QTest::addColumn<int>("bpp");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("tolerance");

    // Opaque pictures cover their rectangle exactly; an alpha byte of 0 in a picture without
    // the alpha flag still covers.
    QImage opaque = AppTest::pattern(4, 3, QImage::Format_ARGB32);
    QImage transparentBytes = opaque;
    transparentBytes.setPixel(1, 1, qRgba(200, 10, 10, 0));
    QTest::newRow("24 bits") << 24 << false << opaque << 0;
    QTest::newRow("32 bits, no alpha flag") << 32 << false << transparentBytes << 0;

    QImage blended(3, 2, QImage::Format_ARGB32);
    blended.setPixel(0, 0, qRgba(0, 0, 0, 0));       // leaves the background
    blended.setPixel(1, 0, qRgba(250, 20, 30, 255)); // covers it
    // Over the window colour this comes to (134, 151, 168).
    blended.setPixel(2, 0, qRgba(250, 250, 250, 128));
    blended.setPixel(0, 1, qRgba(10, 200, 10, 64));
    blended.setPixel(1, 1, qRgba(0, 0, 0, 255));
    // Nearly invisible: over the window colour it comes to (19, 53, 86), so a view that ignored
    // alpha and painted solid yellow would fail clearly.
    blended.setPixel(2, 1, qRgba(255, 255, 0, 1));
    // The tolerance of 2 leaves room for a blend that rounds differently from over().
    QTest::newRow("32 bits with alpha") << 32 << true << blended << 2;

    QImage two(3, 2, QImage::Format_ARGB32);
    two.fill(qRgb(255, 255, 255));
    two.setPixel(1, 0, qRgb(0, 0, 0));
    two.setPixel(0, 1, qRgb(0, 0, 0));
    QTest::newRow("1 bit") << 1 << false << two << 0;
    // Red and blue are added to the black and white so that a mix-up of channel order shows.
    QImage sixteen = two;
    sixteen.setPixel(2, 1, qRgb(255, 0, 0));
    sixteen.setPixel(2, 0, qRgb(0, 0, 255));
    QTest::newRow("4 bits") << 4 << false << sixteen << 0;
    // The 4 by 3 pattern has 12 pixels, so its colours fit a 256-entry table whatever they are.
    QTest::newRow("8 bits") << 8 << false << opaque << 0;
    // 5 bits a channel: colours that survive the trip exactly.
    QTest::newRow("16 bits") << 16 << false << sixteen << 8;
}

void ViewTest::paintsOneToOne()
{
    QFETCH(int, bpp);
    QFETCH(bool, alpha);
    QFETCH(QImage, picture);
    QFETCH(int, tolerance);

    auto image = makeImage(picture, bpp, alpha);
    QVERIFY(image);
    show(std::move(image));
    const QImage shot = grabView();
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb source = picture.pixel(x, y);
            // Without the alpha flag the source's alpha byte is overridden, so (200, 10, 10, 0) is
            // expected as solid (200, 10, 10).
            const QRgb expected = alpha ? over(source, kWindowColour) : (source | 0xFF000000u);
            QVERIFY2(near(shot.pixel(x, y), expected, tolerance),
                     qPrintable(QStringLiteral("(%1,%2): %3, expected %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(describe(shot.pixel(x, y)), describe(expected))));
        }
    }
    // Right of and below the picture: the window colour.
    QCOMPARE(describe(shot.pixel(picture.width(), 0)), kWindowColour.name());
    // These are the first pixels past each edge, so a picture drawn even slightly enlarged would
    // be caught here.
    QCOMPARE(describe(shot.pixel(0, picture.height())), kWindowColour.name());
}

void ViewTest::paintsALoadedPictureWithAlpha()
{
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(0, 0, 0, 0));
    picture.setPixel(1, 0, qRgba(0, 255, 0, 255));
    const QString path = AppTest::writePicture(m_h->dir, QStringLiteral("alpha.png"), picture);
    // This goes through the file loader where the other paint tests use show(), so it also covers
    // alpha surviving the load. Alphas of 0 and 255 need no rounding, which is why the colours are
    // compared exactly.
    QVERIFY(AppHarness::app()->document()->LoadImageFile(path));
    const QImage shot = grabView();
    QCOMPARE(describe(shot.pixel(0, 0)), kWindowColour.name());
    QCOMPARE(describe(shot.pixel(1, 0)), QColor(0, 255, 0).name());
}

void ViewTest::largePictureIsCutOff()
{
    const QImage big = AppTest::pattern(900, 700);
    show(makeImage(big, 24, false));
    const QImage shot = grabView();
    QCOMPARE(shot.size(), m_view->contentsRect().size());
    // Guards the test itself: if the view were larger than the picture, nothing would be cut off.
    QVERIFY(m_view->width() < 900 && m_view->height() < 700);
    const QPoint corner(shot.width() - 1, shot.height() - 1);
    // The last visible pixel matches the same coordinates in the source, so the picture is neither
    // shrunk to fit nor scrolled.
    QCOMPARE(describe(shot.pixel(corner)), describe(big.pixel(corner)));
    QVERIFY(AppHarness::app()->mainFrame()->findChildren<QScrollBar*>().isEmpty());

    // A bigger window shows more of it.
    AppHarness::app()->mainFrame()->resize(1000, 900);
    // A resize may take effect only after events have been processed, so the test waits for the
    // new size.
    QTRY_VERIFY(m_view->width() > 900 && m_view->height() > 700);
    const QImage wider = grabView();
    QCOMPARE(describe(wider.pixel(899, 699)), describe(big.pixel(899, 699)));
    QCOMPARE(describe(wider.pixel(900, 0)), kWindowColour.name());
}

void ViewTest::viewHasASunkenEdge()
{
    // The client edge: two lines, dark at the top and left, light at the bottom and right, with
    // the client area inside.
    QCOMPARE(m_view->frameWidth(), 2);
    QCOMPARE(m_view->frameShadow(), QFrame::Sunken);
    QCOMPARE(m_view->contentsRect(), m_view->rect().adjusted(2, 2, -2, -2));
    show(makeImage(AppTest::pattern(5, 5), 24, false));
    // The whole widget is grabbed here, edge included, so the picture's (0,0) lies at (2,2) and
    // not at (0,0) as in grabView().
    const QImage whole = m_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int midX = whole.width() / 2;
    const int midY = whole.height() / 2;
    // The edge is sampled halfway along each side, away from the corners where dark and light
    // lines meet.
    QVERIFY(qGray(whole.pixel(0, midY)) < qGray(whole.pixel(whole.width() - 1, midY)));
    QVERIFY(qGray(whole.pixel(midX, 0)) < qGray(whole.pixel(midX, whole.height() - 1)));
    QVERIFY(whole.pixel(1, midY) != kWindowColour.rgb());
    QCOMPARE(describe(whole.pixel(2, 2)), describe(AppTest::pattern(5, 5).pixel(0, 0)));
}

void ViewTest::paintFollowsTheDeviceRatio()
{
    // On a scaled screen the picture keeps one pixel per device pixel.
    show(makeImage(AppTest::pattern(10, 8), 24, false));
    // With a ratio of 2 these 40 device pixels count as 20 logical ones. A picture scaled by the
    // ratio would cover 20 by 16 device pixels and so hide the window colour expected at (10,0)
    // and (0,8).
    QImage target(40, 40, QImage::Format_RGB32);
    target.setDevicePixelRatio(2.0);
    target.fill(kWindowColour);
    {
        // The inner scope ends the painter before the target's pixels are read.
        QPainter painter(&target);
        m_view->OnDraw(painter);
    }
    const QImage source = AppTest::pattern(10, 8);
    QCOMPARE(describe(target.pixel(9, 7)), describe(source.pixel(9, 7)));
    QCOMPARE(describe(target.pixel(10, 0)), kWindowColour.name());
    QCOMPARE(describe(target.pixel(0, 8)), kWindowColour.name());
}

void ViewTest::repaintsAChangeMadeInPlace()
{
    // The pixel operations change the picture where it lies and then announce it.
    show(makeImage(AppTest::pattern(6, 4), 24, false));
    // Grabbing before the change makes the view paint the old pixel once, so the second grab shows
    // whether anything stale is kept.
    QCOMPARE(describe(grabView().pixel(3, 2)), describe(AppTest::pattern(6, 4).pixel(3, 2)));
    CQuilletDoc* doc = AppHarness::app()->document();
    // The image object stays the same and only its contents change, so UpdateAllViews() is what
    // tells the view about it.
    doc->m_pImage->SetPixel(3, 2, RGB(255, 0, 255));
    doc->UpdateAllViews();
    QCOMPARE(describe(grabView().pixel(3, 2)), QColor(255, 0, 255).name());
}

void ViewTest::dropLoadsTheFirstLocalFile_data()
{
    QTest::addColumn<bool>("webAddressFirst");
    QTest::newRow("two files") << false;
    QTest::newRow("web address, then files") << true;
}

void ViewTest::dropLoadsTheFirstLocalFile()
{
    QFETCH(bool, webAddressFirst);
    const QString first =
        AppTest::writePicture(m_h->dir, QStringLiteral("first.png"), AppTest::pattern(3, 2));
    const QString second =
        AppTest::writePicture(m_h->dir, QStringLiteral("second.png"), AppTest::pattern(5, 5));
    // The two files differ in size, 3 by 2 against 5 by 5, so the loaded picture's size tells
    // which one was taken.
    QList<QUrl> urls{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)};
    if (webAddressFirst)
        urls.prepend(QUrl(QStringLiteral("https://www.example.com/picture.png")));
    // The drag events only point to this data and do not own it, so it has to outlive both of
    // them.
    QMimeData data;
    data.setUrls(urls);

    CMainFrame* frame = AppHarness::app()->mainFrame();
    CQuilletDoc* doc = AppHarness::app()->document();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view, &drop);

    QVERIFY(doc->m_pImage);
    QCOMPARE(doc->m_pImage->GetWidth(), 3);
    QCOMPARE(doc->m_pImage->GetHeight(), 2);
    // A dropped file names the window as an opened one does; the recent-file list is the
    // Open command's.
    QCOMPARE(doc->GetTitle(), QStringLiteral("first.png"));
    QCOMPARE(doc->GetPathName(), QFileInfo(first).absoluteFilePath());
    QCOMPARE(frame->windowTitle(), QStringLiteral("first.png - Quillet"));
    QVERIFY(AppHarness::app()->recentFiles().entries().isEmpty());
    const QImage shot = grabView();
    QCOMPARE(describe(shot.pixel(2, 1)), describe(AppTest::pattern(3, 2).pixel(2, 1)));
    // (3,1) lies outside the first picture but inside the second, so window colour here also rules
    // out the second file having been painted.
    QCOMPARE(describe(shot.pixel(3, 1)), kWindowColour.name());
}

void ViewTest::onlyTheViewTakesDrops()
{
    QVERIFY(m_view->acceptDrops());
    QVERIFY(!AppHarness::app()->mainFrame()->acceptDrops());
    // A drag that brings no local file is refused.
    QMimeData data;
    data.setText(QStringLiteral("words"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Acceptance is cleared first, so an accepted event could only be the result of handling it.
    enter.setAccepted(false);
    QApplication::sendEvent(m_view, &enter);
    QVERIFY(!enter.isAccepted());
}

void ViewTest::printsOnePage_data()
{
    QTest::addColumn<bool>("withPicture");
    QTest::newRow("picture") << true;
    QTest::newRow("before any picture") << false;
}

void ViewTest::printsOnePage()
{
    QFETCH(bool, withPicture);
    CMainFrame* frame = AppHarness::app()->mainFrame();
    if (withPicture)
        show(makeImage(AppTest::pattern(37, 23), 24, false));
    // A window's shortcut fires only while that window is active, so the key sequence has to wait
    // for activation.
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+P")));

    QCOMPARE(m_h->printing.chooseCalls, 1);
    QCOMPARE(m_h->printing.docName, QStringLiteral("Quillet"));
    QCOMPARE(m_view->lastPrintResult(), CQuilletView::PrintResult::Printed);
    QFile file(m_h->printing.outputFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    QVERIFY(pdf.startsWith("%PDF"));
    // One page is expected in both rows: printing without a picture still gives a page, only with
    // no image on it.
    QCOMPARE(AppTest::pdfPageCount(pdf), 1);
    // The picture goes out at its own size in pixels.
    QCOMPARE(pdf.contains("/Width 37") && pdf.contains("/Height 23"), withPicture);
    QCOMPARE(pdf.contains("/Subtype /Image"), withPicture);
}

void ViewTest::cancelledPrintPrintsNothing()
{
    show(makeImage(AppTest::pattern(4, 4), 24, false));
    m_h->printing.accept = false;
    // The command is sent directly, so no active window is needed. It counts as handled even
    // though the user cancels.
    QVERIFY(AppHarness::app()->mainFrame()->OnCmdMsg(ID_FILE_PRINT));
    QCOMPARE(m_view->lastPrintResult(), CQuilletView::PrintResult::Cancelled);
    QVERIFY(!QFile::exists(m_h->printing.outputFile));
    // Cancelling is a choice and not an error, so no message may appear.
    QVERIFY(m_h->messages.texts.isEmpty());
}

void ViewTest::printDrawsAtTheTopLeftCorner()
{
    // What the page gets: one image, at the origin, one device unit per pixel.
    show(makeImage(AppTest::pattern(37, 23), 24, false));
    // QPicture records the drawing commands, and its bounding rectangle grows with whatever is
    // drawn. An offset, a scale or any extra drawing outside the picture would change the 37 by 23
    // result.
    QPicture page;
    {
        QPainter painter(&page);
        m_view->OnDraw(painter);
    }
    QCOMPARE(page.boundingRect(), QRect(0, 0, 37, 23));
}

QUILLET_APP_TEST_MAIN(ViewTest)
#include "ViewTest.moc"
