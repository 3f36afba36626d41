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

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "screen_probe: %s\n", qPrintable(text));
}

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

struct XcbConnection
{
    struct Disconnect
    {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> handle{xcb_connect(nullptr, nullptr)};

    xcb_connection_t* get() const { return handle.get(); }
    bool ok() const { return handle && !xcb_connection_has_error(handle.get()); }
};

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr),
        &std::free);
    if (!reply || reply->type != type)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A mapped top-level window; with no window manager these are the root's children.
struct TopLevel
{
    xcb_window_t id = XCB_WINDOW_NONE;
    QRect rect; // screen coordinates
    QByteArray name;
    xcb_window_t transientFor = XCB_WINDOW_NONE; // the owner of an owned window
};

QList<TopLevel> viewableTopLevels(xcb_connection_t* c)
{
    QList<TopLevel> out;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr), &std::free);
    if (!tree)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t w = children[i];
        ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr),
            &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        ReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
        ReplyPtr<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, screen->root, 0, 0),
                                            nullptr),
            &std::free);
        if (!geometry || !origin)
            continue;
        TopLevel t;
        t.id = w;
        t.rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        t.name = property(c, w, netWmName, utf8);
        if (t.name.isEmpty())
            t.name = property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        const QByteArray owner = property(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        if (owner.size() == int(sizeof(xcb_window_t)))
            t.transientFor = *reinterpret_cast<const xcb_window_t*>(owner.constData());
        out << t;
    }
    return out;
}

// The program's main window, known by its caption.
std::optional<TopLevel> findMainWindow(xcb_connection_t* c, const QByteArray& caption)
{
    for (const TopLevel& t : viewableTopLevels(c)) {
        if (t.name == caption)
            return t;
    }
    return std::nullopt;
}

// The one window that the main window owns: the tool panel.
std::optional<TopLevel> findPanel(xcb_connection_t* c, xcb_window_t mainWindow)
{
    for (const TopLevel& t : viewableTopLevels(c)) {
        if (t.transientFor == mainWindow)
            return t;
    }
    return std::nullopt;
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// The program on `picture`, with its settings in a home of its own.
bool startQuillet(QProcess& quillet, const QString& program, const QString& picture,
                  const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    quillet.setProcessEnvironment(environment);
    quillet.setProcessChannelMode(QProcess::ForwardedChannels);
    quillet.start(program, {picture});
    if (!quillet.waitForStarted()) {
        say(QStringLiteral("cannot start %1").arg(program));
        return false;
    }
    return true;
}

void stopQuillet(QProcess& quillet)
{
    quillet.terminate();
    if (!quillet.waitForFinished(5000)) {
        quillet.kill();
        quillet.waitForFinished(5000);
    }
}

// --- The picture at its place ---

constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr int kMarker = 0x40;  // high bits of blue in every picture pixel
constexpr int kClientEdge = 2; // the view's sunken edge, around the picture's client area

// Every pixel tells its own position: red and green the low bits of x and y, blue a marker
// with their ninth bits.
QRgb colourAt(int x, int y)
{
    return qRgb(x & 0xFF, y & 0xFF, kMarker | ((x >> 8) << 1) | (y >> 8));
}

QImage makePicture()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.setPixel(x, y, colourAt(x, y));
    return image;
}

struct Finding
{
    QPoint origin; // where the picture's pixel (0, 0) lies on the screen
    int votes = 0;
};

// The picture's origin as most of its visible pixels tell it.
Finding locatePicture(const QImage& shot, const QRect& area)
{
    QHash<quint64, int> votes;
    const QRect r = area.intersected(shot.rect());
    for (int sy = r.top(); sy <= r.bottom(); ++sy) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(sy));
        for (int sx = r.left(); sx <= r.right(); ++sx) {
            const QRgb c = line[sx];
            if ((qBlue(c) & ~0x03) != kMarker)
                continue;
            const int x = ((qBlue(c) >> 1) & 1) << 8 | qRed(c);
            const int y = (qBlue(c) & 1) << 8 | qGreen(c);
            const QPoint o(sx - x, sy - y);
            ++votes[(quint64(quint32(o.x())) << 32) | quint32(o.y())];
        }
    }
    Finding best;
    for (auto it = votes.cbegin(); it != votes.cend(); ++it) {
        if (it.value() > best.votes)
            best = {QPoint(int(qint32(it.key() >> 32)), int(qint32(it.key()))), it.value()};
    }
    return best;
}

bool matches(const QImage& shot, QPoint origin, int x, int y)
{
    const QPoint p = origin + QPoint(x, y);
    return shot.rect().contains(p) && (shot.pixel(p) | 0xFF000000u) == colourAt(x, y);
}

int checkPlacement(const QString& program)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("probe.png"));
    if (!makePicture().save(picture)) {
        say(QStringLiteral("cannot write %1").arg(picture));
        return 1;
    }
    // Opened from the command line, the document takes the file's name as its title.
    const QByteArray caption = "probe.png - Quillet";

    QProcess quillet;
    if (!startQuillet(quillet, program, picture, dir))
        return 1;
    const XcbConnection connection;
    if (!connection.ok()) {
        say(QStringLiteral("no X server"));
        stopQuillet(quillet);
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
        const std::optional<TopLevel> main = findMainWindow(connection.get(), caption);
        if (!main)
            return;
        const QRect window = main->rect;
        const QImage shot = grabScreen();
        const Finding found = locatePicture(shot, window);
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

    stopQuillet(quillet);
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

// A real press and release of the first mouse button at `at`, as the X server delivers a user's.
bool clickAt(QPoint at)
{
    QProcess xdotool;
    xdotool.setProcessChannelMode(QProcess::ForwardedChannels);
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                   QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

QString describe(const QRect& r)
{
    return QStringLiteral("%1x%2 at (%3,%4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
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
    const QByteArray caption = "shapes.png - Quillet";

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
    const XcbConnection connection;
    if (!connection.ok()) {
        stopQuillet(quillet);
        verdict = QStringLiteral("no X server");
        return 1;
    }

    // The main window, the panel in front of it and the picture as it was loaded.
    std::optional<TopLevel> main;
    std::optional<TopLevel> panel;
    std::optional<QPoint> origin;
    QImage shot;
    verdict = QStringLiteral("the main window did not appear");
    const bool shown = pollUntil(quillet, 30000, [&] {
        main = findMainWindow(connection.get(), caption);
        if (!main)
            return false;
        panel = findPanel(connection.get(), main->id);
        if (!panel) {
            verdict = QStringLiteral("main window %1 but no tool panel").arg(describe(main->rect));
            return false;
        }
        shot = grabScreen();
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
        stopQuillet(quillet);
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
        stopQuillet(quillet);
        return 1;
    }
    const QRect panelBefore = panel->rect;
    const QPoint press =
        panel->rect.topLeft() + QPoint(border.width(), border.height()) + button.center();
    if (!clickAt(press)) {
        verdict =
            QStringLiteral("xdotool could not click at (%1,%2)").arg(press.x()).arg(press.y());
        stopQuillet(quillet);
        return 1;
    }

    // The view repaints with the outline; the panel stays where it was.
    Difference last;
    const bool outlined = pollUntil(quillet, 30000, [&] {
        panel = findPanel(connection.get(), main->id);
        if (!panel)
            return false;
        shot = grabScreen();
        last = compareVisible(shot, expected, Visible{*origin, main->rect, panel->rect}, false);
        return last.wrong == 0;
    });
    if (!shot.isNull() && !shot.save(screenshot))
        say(QStringLiteral("cannot save the screen grab to %1").arg(screenshot));
    stopQuillet(quillet);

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
