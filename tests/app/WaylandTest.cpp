// The program on a Wayland compositor (run by run_weston_test.sh under weston's headless backend),
// where a program cannot place its own windows: the tool panel lives inside the main window, at
// the view's corner, is dragged by its body within it, hides and comes back as it does floating.
// weston's own screenshots show where it is on the screen; they stay in $QUILLET_SCREENS.
#include "AppTestSupport.h"

#include "MainFrame.h"
#include "PanelBoxDlg.h"
#include "PlacePicture.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "SnapshotStack.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The whole screen as the compositor shows it, kept as `keepAs` when that is given.
QImage screenshot(const QString& keepAs = {})
{
    QTemporaryDir dir;
    QProcess shooter;
    shooter.setWorkingDirectory(dir.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    // The program goes on answering the compositor meanwhile.
    if (!QTest::qWaitFor([&] { return shooter.state() == QProcess::NotRunning; }, 30000) ||
        shooter.exitCode() != 0)
        return {};
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.png")});
    if (files.isEmpty())
        return {};
    const QImage shot =
        QImage(dir.filePath(files.constFirst())).convertToFormat(QImage::Format_RGB32);
    const QString screens = qEnvironmentVariable("QUILLET_SCREENS");
    if (!keepAs.isEmpty() && !screens.isEmpty())
        shot.save(QDir(screens).filePath(keepAs));
    return shot;
}

} // namespace

class WaylandTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void panelLivesAtTheViewsCorner();
    void panelIsDraggedHiddenAndBroughtBack();

private:
    // What the screen shows of the panel, `offset` from the view's corner: its border and body
    // over the picture (true), or the picture alone (false). Describes what it saw in `seen`.
    bool screenShows(bool panel, QPoint offset, const QString& keepAs, QString* seen);

    std::unique_ptr<AppHarness> m_h;
    PanelBoxDlg* m_panel = nullptr;
    CMainFrame* m_frame = nullptr;
};

void WaylandTest::init()
{
    QVERIFY2(QGuiApplication::platformName().startsWith(QLatin1String("wayland")),
             qPrintable(QGuiApplication::platformName()));
    m_h = std::make_unique<AppHarness>();
    const QString picture = m_h->dir.filePath(QStringLiteral("place.png"));
    QVERIFY(PlacePicture::make(kWidth, kHeight).save(picture));
    QVERIFY(m_h->start({picture}));
    m_frame = AppHarness::app()->mainFrame();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame));
    QTRY_VERIFY(g_pPanel && g_pPanel->isVisible());
    m_panel = g_pPanel;
}

void WaylandTest::cleanup()
{
    m_h.reset();
    m_panel = nullptr;
    m_frame = nullptr;
}

bool WaylandTest::screenShows(bool panel, QPoint offset, const QString& keepAs, QString* seen)
{
    const QImage shot = screenshot(keepAs);
    if (shot.isNull()) {
        *seen = QStringLiteral("no screenshot");
        return false;
    }
    const PlacePicture::Finding found = PlacePicture::locate(shot, shot.rect());
    if (found.votes < kWidth * kHeight / 4) {
        *seen = QStringLiteral("the picture is not on the screen");
        return false;
    }
    const QPoint corner = found.origin + offset;
    const QColor border = m_panel->palette().color(QPalette::WindowText);
    const QColor body = m_panel->palette().color(QPalette::Window);
    const auto at = [&](QPoint p) { return QColor(shot.pixel(corner + p)); };
    const auto picture = [&](QPoint p) {
        return QColor(PlacePicture::colourAt(offset.x() + p.x(), offset.y() + p.y()));
    };
    const QPoint inside(3, 3);
    const QPoint farCorner(m_panel->width() - 1, m_panel->height() - 1);
    const QPoint below(3, m_panel->height() + 1);
    *seen = QStringLiteral("picture at (%1,%2); at the panel's place %3, %4 inside, %5 at the "
                           "far corner, %6 below")
                .arg(found.origin.x())
                .arg(found.origin.y())
                .arg(at({}).name(), at(inside).name(), at(farCorner).name(), at(below).name());
    if (!panel)
        return at({}) == picture({}) && at(inside) == picture(inside);
    return at({}) == border && at(farCorner) == border && at(inside) == body &&
           at(below) == picture(below);
}

void WaylandTest::panelLivesAtTheViewsCorner()
{
    QCOMPARE(m_panel->placement(), PanelBoxDlg::Placement::InsideView);
    CQuilletView* view = AppHarness::app()->view();
    QCOMPARE(m_panel->parentWidget(), view);
    QVERIFY(!m_panel->isWindow());
    QCOMPARE(m_panel->pos(), view->contentsRect().topLeft());
    // On the screen: over the picture's top-left corner, which is the view's.
    QString seen;
    QTRY_VERIFY2_WITH_TIMEOUT(
        screenShows(true, {}, QStringLiteral("weston_panel_at_corner.png"), &seen),
        qPrintable(seen), 30000);
    qInfo("%s", qPrintable(seen));

    // Its buttons work as they do floating.
    QTest::mouseClick(qobject_cast<QPushButton*>(m_panel->control(PanelBoxDlg::IDC_OUTLINE)),
                      Qt::LeftButton);
    QCOMPARE(g_nSnapshotTop, 1);
}

void WaylandTest::panelIsDraggedHiddenAndBroughtBack()
{
    CQuilletView* view = AppHarness::app()->view();
    const QPoint corner = view->contentsRect().topLeft();
    // Dragged by its body, as the pointer does it.
    QWindow* window = m_frame->windowHandle();
    const QPoint grip = m_panel->mapTo(m_frame, QPoint(4, 4));
    const QPoint by(120, 80);
    QTest::mousePress(window, Qt::LeftButton, {}, grip);
    QTest::mouseMove(window, grip + by);
    QTest::mouseRelease(window, Qt::LeftButton, {}, grip + by);
    QCOMPARE(m_panel->pos(), corner + by);
    QString seen;
    QTRY_VERIFY2_WITH_TIMEOUT(
        screenShows(true, by, QStringLiteral("weston_panel_dragged.png"), &seen), qPrintable(seen),
        30000);

    // Esc hides it: the picture shows where it was.
    auto* slider = qobject_cast<QSlider*>(m_panel->control(PanelBoxDlg::IDC_THRESHOLD));
    QTest::keyClick(slider, Qt::Key_Escape);
    QVERIFY(m_panel->isHidden());
    QTRY_VERIFY2_WITH_TIMEOUT(
        screenShows(false, by, QStringLiteral("weston_panel_hidden.png"), &seen), qPrintable(seen),
        30000);

    // A double-click on the view brings it back where it was left.
    QTest::mouseDClick(view, Qt::LeftButton, {}, view->rect().center());
    QVERIFY(m_panel->isVisible());
    QCOMPARE(m_panel->pos(), corner + by);
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(true, by, QStringLiteral("weston_panel_back.png"), &seen),
                              qPrintable(seen), 30000);
    qInfo("%s", qPrintable(seen));
}

QUILLET_APP_TEST_MAIN(WaylandTest)
#include "WaylandTest.moc"
