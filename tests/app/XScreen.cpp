/*
 * Asks the X server about windows over an xcb connection of its own, beside the one Qt holds, and
 * runs the helper processes of a test. Window queries wait for the server's reply and turn a
 * failed one into an empty, false or None result, so a window that vanishes in between needs no
 * special handling. Window searches pass a list such as clients() to find(). For events, watch()
 * selects them and empties the queue before the action, then waitForEvent() consumes what arrives.
 * Screenshots go through Qt and need a running QGuiApplication.
 */
#include "XScreen.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#include <poll.h>

namespace {

// xcb allocates replies with malloc, so they must go back through free. The deleter is a function
// pointer, which is why it is passed at each construction.
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

} // namespace

XScreen::XScreen() : m_c(xcb_connect(nullptr, nullptr))
{
    // xcb_connect reports failure through an error state on the connection, not a null pointer, so
    // the setup data is read only after this check.
    if (ok())
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
}

XScreen::~XScreen()
{
    if (m_c)
        xcb_disconnect(m_c);
}

bool XScreen::ok() const
{
    return m_c && !xcb_connection_has_error(m_c);
}

xcb_atom_t XScreen::atom(const char* name)
{
    ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(qstrlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The length 4096 counts 32-bit units, so at most 16384 bytes come back and a longer value is cut.
// A missing property or one of another type gives an empty array.
QByteArray XScreen::property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type)
{
    ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, name, type, 0, 4096), nullptr),
        &std::free);
    if (!reply || reply->type != type)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QList<quint32> XScreen::values(xcb_window_t w, const char* name, xcb_atom_t type)
{
    const QByteArray bytes = property(w, atom(name), type);
    QList<quint32> out;
    // Takes whole 32-bit items only: 10 bytes would give two values and leave the last two bytes
    // out.
    for (int i = 0; i + 4 <= bytes.size(); i += 4)
        out << *reinterpret_cast<const quint32*>(bytes.constData() + i);
    return out;
}

QStringList XScreen::atomNames(const QList<quint32>& atoms)
{
    QStringList out;
    for (quint32 a : atoms) {
        ReplyPtr<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(m_c, xcb_get_atom_name(m_c, a), nullptr), &std::free);
        // An atom without a reply is skipped, so positions may not match those of the input.
        if (reply)
            out << QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                       xcb_get_atom_name_name_length(reply.get()));
    }
    return out;
}

// The geometry's own position is relative to the parent, which may be the manager's frame.
// Translating the window's (0,0) to the root gives the client area's place on the screen.
std::optional<QRect> XScreen::rect(xcb_window_t w)
{
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr), &std::free);
    ReplyPtr<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0),
                                        nullptr),
        &std::free);
    if (!geometry || !origin)
        return std::nullopt;
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

// Viewable means that the window and all its ancestors are mapped. A destroyed window gives no
// reply and counts as not viewable.
bool XScreen::viewable(xcb_window_t w)
{
    ReplyPtr<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr),
        &std::free);
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

QString XScreen::name(xcb_window_t w)
{
    const QByteArray name = property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    return !name.isEmpty() ? QString::fromUtf8(name)
                           : QString::fromLatin1(property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

xcb_window_t XScreen::parent(xcb_window_t w)
{
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr), &std::free);
    return tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_window_t XScreen::transientFor(xcb_window_t w)
{
    const QList<quint32> v = values(w, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
    return v.isEmpty() ? xcb_window_t(XCB_WINDOW_NONE) : v.constFirst();
}

// These are the root's direct children, so under a reparenting manager they are frames rather than
// the clients inside.
QList<xcb_window_t> XScreen::topLevels()
{
    QList<xcb_window_t> out;
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr), &std::free);
    if (!tree)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        out << children[i];
    return out;
}

QList<xcb_window_t> XScreen::clients()
{
    return values(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
}

bool XScreen::managerRunning()
{
    return !values(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).isEmpty();
}

std::optional<xcb_window_t> XScreen::find(const QList<xcb_window_t>& windows,
                                          const std::function<bool(xcb_window_t)>& which)
{
    for (xcb_window_t w : windows) {
        if (viewable(w) && which(w))
            return w;
    }
    return std::nullopt;
}

void XScreen::watch(xcb_window_t w, uint32_t mask)
{
    xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, &mask);
    // Once the server has taken the request, whatever is queued came before it.
    ReplyPtr<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr), &std::free);
    // This drops queued events of every watched window, not just this one, so select on all of
    // them before causing the events to wait for.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_c))
        std::free(event);
}

// Events that don't match are consumed; those after the match stay queued for the next call. The
// event is freed right after the predicate, which must not keep the pointer.
bool XScreen::waitForEvent(const std::function<bool(const xcb_generic_event_t*)>& wanted,
                           int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
            const bool found = wanted(event);
            std::free(event);
            if (found)
                return true;
        }
        // With 5000 ms allowed and 1200 gone, the poll below waits at most 3800. A broken
        // connection ends the loop here, as its socket could otherwise wake poll again and again.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !ok())
            return false;
        pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}

// The fixed format lets callers compare grabs and read pixels alike whatever the screen's own
// format.
QImage XScreen::grab()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

QString describe(const QRect& r)
{
    return QStringLiteral("%1x%2 at (%3,%4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

QString describe(const QPoint& p)
{
    return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
}

QProcessEnvironment quilletEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // The temporary directory already exists and is open to its owner alone, as a runtime
    // directory has to be. It must outlive the process that uses this environment.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// May block for about 10 s: 5 for a polite end, 5 more after the kill.
void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool xdotool(const QStringList& arguments)
{
    QProcess x;
    x.setProcessChannelMode(QProcess::ForwardedChannels);
    x.start(QStringLiteral("xdotool"), arguments);
    // A failed start, a crash, a run over 20 s and a non-zero exit code all give false.
    return x.waitForFinished(20000) && x.exitStatus() == QProcess::NormalExit && x.exitCode() == 0;
}
