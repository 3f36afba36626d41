// What the X server probes share: the connection and the windows on it, the screen grabbed into a
// QImage, and the real program started and stopped.
#pragma once

#include "PlacePicture.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <functional>
#include <optional>

class QTemporaryDir;

// A connection to the X server of $DISPLAY and what it says about windows.
class XScreen
{
public:
    XScreen();
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool ok() const;
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char* name);
    QByteArray property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type);
    // A property of 32-bit values (windows, atoms, cardinals).
    QList<quint32> values(xcb_window_t w, const char* name, xcb_atom_t type);
    QStringList atomNames(const QList<quint32>& atoms);

    // The window's own area (without a manager's frame) in screen coordinates.
    std::optional<QRect> rect(xcb_window_t w);
    bool viewable(xcb_window_t w);
    // The window's title: _NET_WM_NAME, else WM_NAME.
    QString name(xcb_window_t w);
    // The window that holds `w`: for a managed window, the window manager's frame around it.
    xcb_window_t parent(xcb_window_t w);
    // The owner of an owned window (a dialog, the tool panel); none for others.
    xcb_window_t transientFor(xcb_window_t w);

    // The root's children: with no window manager, the top-level windows.
    QList<xcb_window_t> topLevels();
    // The windows a window manager manages, oldest first.
    QList<xcb_window_t> clients();
    bool managerRunning();
    // The first viewable window of `windows` that `which` accepts.
    std::optional<xcb_window_t> find(const QList<xcb_window_t>& windows,
                                     const std::function<bool(xcb_window_t)>& which);

    // Asks for `mask`'s events of `w` (any client's window): configure, crossing and focus
    // events, say. Events already waiting are dropped, so that a wait sees only later ones.
    void watch(xcb_window_t w, uint32_t mask);
    // Waits for an event that `wanted` accepts, dropping others; false when none came within
    // `timeoutMs`, the bound on a wait that should end long before.
    bool waitForEvent(const std::function<bool(const xcb_generic_event_t*)>& wanted, int timeoutMs);

    // The whole screen as it is now.
    static QImage grab();

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

QString describe(const QRect& r);
QString describe(const QPoint& p);

// The environment for the real program under test: the xcb platform, its settings in `home`.
QProcessEnvironment quilletEnvironment(const QTemporaryDir& home);
// Asks the process to end, and ends it when it does not.
void stopProcess(QProcess& process);
// Runs xdotool with `arguments` (pointer moves, clicks, keys) as a user's input.
bool xdotool(const QStringList& arguments);
