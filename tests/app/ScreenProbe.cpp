// Starts the real program on a generated picture inside an X server and checks what the screen
// shows.
//
//   screen_probe QUILLET
//       The picture sits 1:1 at the top-left corner of the view's client area (just below the
//       menu bar, inside the view's sunken edge).
//   screen_probe --outline QUILLET SCREENSHOT
//       A real pointer click (xdotool) on the tool panel's outline button turns the part of the
//       picture that the panel leaves visible into exactly the black-and-white picture that the
//       outline operation makes of it here, in this process. The last screen grab is saved to
//       SCREENSHOT for a person to look at.
//
// Exit code 0 when the screen is as expected, 1 otherwise, 2 on wrong use.
#include "DialogTemplate.h"
#include "Image.h"
#include "ImageToQt.h"
#include "PanelBoxDlg.h"
#include "PixelPath.h"
#include "XScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "screen_probe: %s\n", qPrintable(text));
}

// A window as the X server shows it.
struct Shown
{
    xcb_window_t id = XCB_WINDOW_NONE;
    QRect rect; // screen coordinates
};

std::optional<Shown> shown(XScreen& x, std::optional<xcb_window_t> w)
{
    const std::optional<QRect> r = w ? x.rect(*w) : std::nullopt;
    return r ? std::optional<Shown>(Shown{*w, *r}) : std::nullopt;
}

// The program's main window, known by its caption; with no window manager the top-level
// windows are the root's children.
std::optional<Shown> findMainWindow(XScreen& x, const QString& caption)
{
    return shown(x, x.find(x.topLevels(), [&](xcb_window_t w) { return x.name(w) == caption; }));
}

// The one window that the main window owns: the tool panel.
std::optional<Shown> findPanel(XScreen& x, xcb_window_t mainWindow)
{
    return shown(
        x, x.find(x.topLevels(), [&](xcb_window_t w) { return x.transientFor(w) == mainWindow; }));
}

// The program on `picture`, with its settings in a home of its own.
bool startQuillet(QProcess& quillet, const QString& program, const QString& picture,
                  const QTemporaryDir& home)
{
    quillet.setProcessEnvironment(quilletEnvironment(home));
    quillet.setProcessChannelMode(QProcess::ForwardedChannels);
    quillet.start(program, {picture});
    if (!quillet.waitForStarted()) {
        say(QStringLiteral("cannot start %1").arg(program));
        return false;
    }
    return true;
}

// --- The picture at its place ---

constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr int kClientEdge = 2; // the view's sunken edge, around the picture's client area

bool matches(const QImage& shot, QPoint origin, int x, int y)
{
    const QPoint p = origin + QPoint(x, y);
    return shot.rect().contains(p) && (shot.pixel(p) | 0xFF000000u) == PlacePicture::colourAt(x, y);
}

int checkPlacement(const QString& program)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("probe.png"));
    if (!PlacePicture::make(kWidth, kHeight).save(picture)) {
        say(QStringLiteral("cannot write %1").arg(picture));
        return 1;
    }
    // Opened from the command line, the document takes the file's name as its title.
    const QString caption = QStringLiteral("probe.png - Quillet");

    QProcess quillet;
    if (!startQuillet(quillet, program, picture, dir))
        return 1;
    XScreen x;
    if (!x.ok()) {
        say(QStringLiteral("no X server"));
        stopProcess(quillet);
        return 1;
    }

    // Look again every tenth of a second until the picture shows or time runs out.
    int result = 1;
    QString verdict = QStringLiteral("the main window did not appear");
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (quillet.state() == QProcess::NotRunning) {
            verdict = QStringLiteral("quillet ended early with code %1").arg(quillet.exitCode());
            loop.quit();
            return;
        }
        if (clock.elapsed() > 30000) {
            loop.quit();
            return;
        }
        const std::optional<Shown> main = findMainWindow(x, caption);
        if (!main)
            return;
        const QRect window = main->rect;
        const QImage shot = XScreen::grab();
        const PlacePicture::Finding found = PlacePicture::locate(shot, window);
        // Most of the picture is visible; the tool panel may cover its top-left part.
        if (found.votes < kWidth * kHeight / 4) {
            verdict = QStringLiteral("window at (%1,%2) %3x%4; picture not painted yet")
                          .arg(window.x())
                          .arg(window.y())
                          .arg(window.width())
                          .arg(window.height());
            return;
        }
        const QPoint o = found.origin;
        const int belowTop = o.y() - window.y();
        QStringList faults;
        if (o.x() != window.x() + kClientEdge)
            faults << QStringLiteral("picture starts at x %1, window at x %2 (edge %3)")
                          .arg(o.x())
                          .arg(window.x())
                          .arg(kClientEdge);
        if (belowTop <= 0 || belowTop > 80)
            faults
                << QStringLiteral("picture starts %1 pixels below the window's top").arg(belowTop);
        if (!matches(shot, o, kWidth - 1, 0) || !matches(shot, o, 0, kHeight - 1) ||
            !matches(shot, o, kWidth - 1, kHeight - 1))
            faults << QStringLiteral("the picture's corners are not 1:1");
        if (matches(shot, o, kWidth, 0) || matches(shot, o, kWidth - 1, -1))
            faults << QStringLiteral("the picture continues past its edges");
        verdict = faults.isEmpty()
                      ? QStringLiteral("picture 1:1 at (%1,%2), the client area's top-left corner")
                            .arg(o.x())
                            .arg(o.y())
                      : faults.join(QStringLiteral("; "));
        result = faults.isEmpty() ? 0 : 1;
        loop.quit();
    });
    poll.start();
    loop.exec();

    stopProcess(quillet);
    say(verdict);
    return result;
}

// --- The outline button ---

constexpr QSize kShapesSize(700, 500);

// A gentle gradient, too flat to leave a line, under shapes with hard and soft edges, thin lines,
// a checkerboard, and two patches that differ from the ground in blue alone: by 12 (a step the
// outline at 50 % shows) and by 9 (one it does not).
QImage makeShapes()
{
    QImage image(kShapesSize, QImage::Format_RGB32);
    const auto ground = [](int x, int y) {
        return qRgb(40 + x * 150 / (kShapesSize.width() - 1),
                    60 + y * 120 / (kShapesSize.height() - 1), 170);
    };
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, ground(x, y));
    const auto bluePatch = [&](const QRect& r, int step) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb c = ground(x, y);
                image.setPixel(x, y, qRgb(qRed(c), qGreen(c), qBlue(c) + step));
            }
    };
    bluePatch(QRect(440, 400, 90, 60), 12);
    bluePatch(QRect(560, 400, 90, 60), 9);

    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 200));
    p.drawEllipse(QPoint(120, 90), 80, 50); // under the panel
    p.setBrush(QColor(220, 40, 40));
    p.drawRect(QRect(470, 30, 180, 110));
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(250, 220, 60));
    p.drawEllipse(QPoint(560, 260), 75, 75);
    p.setBrush(QColor(30, 150, 60));
    p.drawPolygon(QPolygon({QPoint(250, 470), QPoint(340, 250), QPoint(430, 470)}));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(20, 20, 20), 7));
    p.drawEllipse(QPoint(130, 360), 90, 90);
    p.setPen(QPen(QColor(255, 255, 255), 1));
    for (int i = 0; i < 5; ++i)
        p.drawLine(QPoint(420, 215 + 8 * i), QPoint(690, 175 + 14 * i));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            p.setBrush((row + column) % 2 ? Qt::black : Qt::white);
            p.drawRect(QRect(25 + 12 * column, 200 + 12 * row, 12, 12));
        }
    return image;
}

// The screen pixels that show the picture when it starts at `origin`: those inside the main
// window and not under the panel.
struct Visible
{
    QPoint origin;
    QRect window;
    QRect panel;

    QRect area(const QImage& shot, QSize picture) const
    {
        return QRect(origin, picture).intersected(window).intersected(shot.rect());
    }
};

struct Difference
{
    int compared = 0;
    int wrong = 0;
    QPoint first; // picture coordinates of the first wrong pixel
};

// Compares what the screen shows against `expected`; stops at the first difference when
// `quick` is set.
Difference compareVisible(const QImage& shot, const QImage& expected, const Visible& v, bool quick)
{
    Difference d;
    const QRect area = v.area(shot, expected.size());
    for (int sy = area.top(); sy <= area.bottom(); ++sy) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(sy));
        const QRgb* want = reinterpret_cast<const QRgb*>(expected.constScanLine(sy - v.origin.y()));
        for (int sx = area.left(); sx <= area.right(); ++sx) {
            if (v.panel.contains(sx, sy))
                continue;
            ++d.compared;
            if ((line[sx] | 0xFF000000u) == (want[sx - v.origin.x()] | 0xFF000000u))
                continue;
            if (d.wrong++ == 0)
                d.first = QPoint(sx, sy) - v.origin;
            if (quick)
                return d;
        }
    }
    return d;
}

// The origin at which the screen shows `picture` unchanged, searched just below the window's
// top-left corner, where the menu bar ends.
std::optional<QPoint> locateShapes(const QImage& shot, const QImage& picture, const QRect& window,
                                   const QRect& panel)
{
    const int enough = picture.width() * picture.height() / 4;
    for (int dy = 0; dy <= 100; ++dy)
        for (int dx = 0; dx <= 8; ++dx) {
            const Visible v{window.topLeft() + QPoint(dx, dy), window, panel};
            const Difference d = compareVisible(shot, picture, v, true);
            if (d.wrong == 0 && d.compared >= enough)
                return v.origin;
        }
    return std::nullopt;
}

// Asks `ready` every tenth of a second until it answers yes, the program ends or `ms` pass.
bool pollUntil(QProcess& quillet, int ms, const std::function<bool()>& ready)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (quillet.state() == QProcess::NotRunning || clock.elapsed() > ms)
            return false;
        quillet.waitForFinished(100);
    }
    return true;
}

int runOutline(const QString& program, const QString& screenshot, QString& verdict)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("shapes.png"));
    const QImage shapes = makeShapes();
    if (!shapes.save(picture)) {
        verdict = QStringLiteral("cannot write %1").arg(picture);
        return 1;
    }
    const QString caption = QStringLiteral("shapes.png - Quillet");

    // What the program should show: the same file, read and outlined as the program does it, at
    // the panel's starting settings.
    Image reference;
    if (reference.Load(QFile::encodeName(picture).toStdString()) != Image::kOk) {
        verdict = QStringLiteral("cannot read back %1").arg(picture);
        return 1;
    }
    RunOperation(reference.view(), Operation::Outline, OutlineSettings{50, false});
    const QImage expected = ImageToQt::ToQImage(reference, QImage::Format_RGB32);

    // Where the outline button lies inside the panel, from the template and the same font.
    const DialogTemplate panelTemplate = DialogTemplate::load(PanelBoxDlg::IDD);
    QRect button;
    for (const DialogTemplate::Control& c : panelTemplate.controls()) {
        if (c.id == PanelBoxDlg::IDC_OUTLINE)
            button = panelTemplate.toPixels(c.rect);
    }
    if (button.isEmpty()) {
        verdict = QStringLiteral("the panel's template has no outline button");
        return 1;
    }
    const QSize inside = panelTemplate.toPixels(panelTemplate.rect()).size();

    QProcess quillet;
    if (!startQuillet(quillet, program, picture, dir)) {
        verdict = QStringLiteral("cannot start %1").arg(program);
        return 1;
    }
    XScreen x;
    if (!x.ok()) {
        stopProcess(quillet);
        verdict = QStringLiteral("no X server");
        return 1;
    }

    // The main window, the panel in front of it and the picture as it was loaded.
    std::optional<Shown> main;
    std::optional<Shown> panel;
    std::optional<QPoint> origin;
    QImage shot;
    verdict = QStringLiteral("the main window did not appear");
    const bool shown = pollUntil(quillet, 30000, [&] {
        main = findMainWindow(x, caption);
        if (!main)
            return false;
        panel = findPanel(x, main->id);
        if (!panel) {
            verdict = QStringLiteral("main window %1 but no tool panel").arg(describe(main->rect));
            return false;
        }
        shot = XScreen::grab();
        origin = locateShapes(shot, shapes, main->rect, panel->rect);
        verdict = QStringLiteral("main window %1, panel %2, but the picture is not shown 1:1")
                      .arg(describe(main->rect), describe(panel->rect));
        return origin.has_value();
    });
    if (!shown) {
        if (quillet.state() == QProcess::NotRunning)
            verdict = QStringLiteral("quillet ended early with code %1").arg(quillet.exitCode());
        if (!shot.isNull())
            shot.save(screenshot);
        stopProcess(quillet);
        return 1;
    }

    // Frameless, the panel window is its template area and a thin border around it.
    const QSize border = (panel->rect.size() - inside) / 2;
    if (border.width() != border.height() || border.width() < 0 || border.width() > 3 ||
        panel->rect.size() != inside + 2 * border) {
        verdict = QStringLiteral("the panel is %1 but its template gives %2x%3 inside a border")
                      .arg(describe(panel->rect))
                      .arg(inside.width())
                      .arg(inside.height());
        shot.save(screenshot);
        stopProcess(quillet);
        return 1;
    }
    const QRect panelBefore = panel->rect;
    const QPoint press =
        panel->rect.topLeft() + QPoint(border.width(), border.height()) + button.center();
    // A real press and release of the first mouse button, as the X server delivers a user's.
    if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(press.x()),
                  QString::number(press.y()), QStringLiteral("click"), QStringLiteral("1")})) {
        verdict =
            QStringLiteral("xdotool could not click at (%1,%2)").arg(press.x()).arg(press.y());
        stopProcess(quillet);
        return 1;
    }

    // The view repaints with the outline; the panel stays where it was.
    Difference last;
    const bool outlined = pollUntil(quillet, 30000, [&] {
        panel = findPanel(x, main->id);
        if (!panel)
            return false;
        shot = XScreen::grab();
        last = compareVisible(shot, expected, Visible{*origin, main->rect, panel->rect}, false);
        return last.wrong == 0;
    });
    if (!shot.isNull() && !shot.save(screenshot))
        say(QStringLiteral("cannot save the screen grab to %1").arg(screenshot));
    stopProcess(quillet);

    if (!panel) {
        verdict = QStringLiteral("the tool panel went away after the press");
        return 1;
    }
    if (!outlined) {
        verdict = QStringLiteral("after the press at (%1,%2), %3 of %4 visible pixels differ from "
                                 "the outline, the first at (%5,%6) of the picture")
                      .arg(press.x())
                      .arg(press.y())
                      .arg(last.wrong)
                      .arg(last.compared)
                      .arg(last.first.x())
                      .arg(last.first.y());
        return 1;
    }
    if (panel->rect != panelBefore) {
        verdict = QStringLiteral("the press moved the panel from %1 to %2")
                      .arg(describe(panelBefore), describe(panel->rect));
        return 1;
    }
    verdict =
        QStringLiteral("a click at (%1,%2) on the outline button turned the picture at "
                       "(%3,%4) into its outline: %5 visible pixels equal; screen saved to %6")
            .arg(press.x())
            .arg(press.y())
            .arg(origin->x())
            .arg(origin->y())
            .arg(last.compared)
            .arg(screenshot);
    return 0;
}

int checkOutline(const QString& program, const QString& screenshot)
{
    QString verdict;
    const int result = runOutline(program, screenshot, verdict);
    say(verdict);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // Widgets, as in the program, so that the dialog font and its units come out the same.
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool outline = args.size() == 4 && args.at(1) == QLatin1String("--outline");
    if (args.size() != 2 && !outline) {
        say(QStringLiteral(
            "usage: screen_probe QUILLET | screen_probe --outline QUILLET SCREENSHOT"));
        return 2;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        say(QStringLiteral("needs the xcb platform, not %1").arg(QGuiApplication::platformName()));
        return 2;
    }
    return outline ? checkOutline(args.at(2), args.at(3)) : checkPlacement(args.at(1));
}
