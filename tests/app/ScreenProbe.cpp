// Starts the real program on a generated picture inside an X server, waits for its main window,
// grabs the screen and checks that the picture sits 1:1 at the top-left corner of the window's
// client area (just below the menu bar).
//
//   screen_probe QUILLET
//
// Exit code 0 when the picture is where it belongs, 1 otherwise.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr int kMarker = 0x40; // high bits of blue in every picture pixel
// Opened from the command line, the document takes the file's name as its title.
const QByteArray kCaption = "probe.png - Quillet";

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

void say(const QString& text)
{
    std::fprintf(stderr, "screen_probe: %s\n", qPrintable(text));
}

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

QByteArray windowName(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type)
{
    ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr),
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

// The client rectangle of the mapped top-level window with the program's caption, in screen
// coordinates.
std::optional<QRect> findMainWindow(xcb_connection_t* c)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr), &std::free);
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t w = children[i];
        if (windowName(c, w, netWmName, utf8) != kCaption &&
            windowName(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) != kCaption)
            continue;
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
        if (geometry && origin)
            return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }
    return std::nullopt;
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

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        say(QStringLiteral("usage: screen_probe QUILLET"));
        return 2;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        say(QStringLiteral("needs the xcb platform, not %1").arg(QGuiApplication::platformName()));
        return 2;
    }
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("probe.png"));
    if (!makePicture().save(picture)) {
        say(QStringLiteral("cannot write %1").arg(picture));
        return 1;
    }

    // The program keeps its settings in a home of its own.
    QProcess quillet;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    quillet.setProcessEnvironment(environment);
    quillet.setProcessChannelMode(QProcess::ForwardedChannels);
    quillet.start(app.arguments().at(1), {picture});
    if (!quillet.waitForStarted()) {
        say(QStringLiteral("cannot start %1").arg(app.arguments().at(1)));
        return 1;
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        say(QStringLiteral("no X server"));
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
        const std::optional<QRect> window = findMainWindow(connection);
        if (!window)
            return;
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
                QImage::Format_RGB32);
        const Finding found = locatePicture(shot, *window);
        // Most of the picture is visible; the tool panel may cover its top-left part.
        if (found.votes < kWidth * kHeight / 4) {
            verdict = QStringLiteral("window at (%1,%2) %3x%4; picture not painted yet")
                          .arg(window->x())
                          .arg(window->y())
                          .arg(window->width())
                          .arg(window->height());
            return;
        }
        const QPoint o = found.origin;
        const int belowTop = o.y() - window->y();
        QStringList faults;
        if (o.x() != window->x())
            faults << QStringLiteral("picture starts at x %1, window at x %2")
                          .arg(o.x())
                          .arg(window->x());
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

    xcb_disconnect(connection);
    quillet.terminate();
    if (!quillet.waitForFinished(5000)) {
        quillet.kill();
        quillet.waitForFinished(5000);
    }
    say(verdict);
    return result;
}
