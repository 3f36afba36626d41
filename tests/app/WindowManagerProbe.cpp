// Starts a window manager (openbox) and the real program in an X server, and uses the program as
// a person would, with real keys and pointer moves (xdotool), checking what the window manager
// and the screen show:
//   - the tool panel opens at the view's client-area corner of the window the manager placed;
//   - Ctrl+O shows Qt's file dialog in Chinese; a file opened with it names the window;
//   - Esc hides the panel, and the next picture brings it back at the view's corner with its
//     check box as the user left it;
//   - dragging the panel's body moves it (through the window manager's move), step by step as
//     the window manager answers;
//   - Esc hides it again, and a double-click on the view brings it back where it was dragged;
//   - the About box opens at the view's corner as a modal dialog without minimise or maximise;
//   - a file that is no picture gives a failure box and leaves the title;
//   - all along, the program writes nothing to standard error.
//
//   wm_probe QUILLET OUTDIR     screenshots of each stage are saved in OUTDIR
//
// Exit code 0 when all is as expected, 1 otherwise, 2 on wrong use.
#include "DialogTemplate.h"
#include "PanelBoxDlg.h"
#include "XScreen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStyle>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "wm_probe: %s\n", qPrintable(text));
}

class Probe
{
public:
    Probe(QString program, QString outDir) : m_program(std::move(program)), m_out(std::move(outDir))
    {
    }
    ~Probe()
    {
        stopProcess(m_quillet);
        stopProcess(m_manager);
    }

    int run();

private:
    bool step(const QString& what, bool ok, const QString& detail);
    bool pollUntil(int ms, const std::function<bool()>& ready);
    void save(const QString& name);

    std::optional<xcb_window_t> mainWindow(const QString& title);
    std::optional<xcb_window_t> ownedWindow(const std::function<bool(xcb_window_t)>& which);
    bool openByDialog(const QString& path, const QString& title);
    QImage indicator(const QRect& panel);

    QString m_program;
    QString m_out;
    QTemporaryDir m_home;
    QProcess m_manager;
    QProcess m_quillet;
    XScreen m_x;
    xcb_window_t m_main = XCB_WINDOW_NONE;
    xcb_window_t m_panel = XCB_WINDOW_NONE;
    QPoint m_viewCorner;
    QImage m_shot;
    bool m_started = false;
    int m_failures = 0;

    // Where the controls lie inside the panel, from its template and the same font.
    QRect m_gaussBox;
    int m_border = 1;
};

bool Probe::step(const QString& what, bool ok, const QString& detail)
{
    say(QStringLiteral("%1 %2: %3")
            .arg(ok ? QStringLiteral("PASS") : QStringLiteral("FAIL"), what, detail));
    if (!ok)
        ++m_failures;
    return ok;
}

bool Probe::pollUntil(int ms, const std::function<bool()>& ready)
{
    // The bounds are what a quiet machine needs; one whose cores are all busy (a build beside,
    // the sanitizers' slow-down) may take several times as long. A bound only ends a wait that
    // failed, so it costs a passing run nothing.
    constexpr int kBusyMachine = 4;
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > qint64(ms) * kBusyMachine)
            return false;
        if (!m_started) {
            QThread::msleep(100);
            continue;
        }
        if (m_quillet.state() == QProcess::NotRunning)
            return false;
        m_quillet.waitForFinished(100);
    }
    return true;
}

void Probe::save(const QString& name)
{
    m_shot = XScreen::grab();
    const QString path = QDir(m_out).filePath(name);
    if (!m_shot.save(path))
        say(QStringLiteral("cannot save %1").arg(path));
}

std::optional<xcb_window_t> Probe::mainWindow(const QString& title)
{
    return m_x.find(m_x.clients(), [&](xcb_window_t w) { return m_x.name(w) == title; });
}

std::optional<xcb_window_t> Probe::ownedWindow(const std::function<bool(xcb_window_t)>& which)
{
    return m_x.find(m_x.clients(),
                    [&](xcb_window_t w) { return m_x.transientFor(w) == m_main && which(w); });
}

// The gauss check box's indicator, as the screen shows it.
QImage Probe::indicator(const QRect& panel)
{
    const QRect box = m_gaussBox.translated(panel.topLeft() + QPoint(m_border, m_border));
    const int side = QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth);
    const QRect mark(box.left(), box.center().y() - side / 2, side, side);
    return XScreen::grab().copy(mark);
}

bool Probe::openByDialog(const QString& path, const QString& title)
{
    // The accelerator keys belong to the main window: click its view away from the panel.
    const std::optional<QRect> main = m_x.rect(m_main);
    if (!main)
        return false;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
             QString::number(main->right() - 20), QString::number(main->bottom() - 20),
             QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
    std::optional<xcb_window_t> dialog;
    const bool shown = pollUntil(10000, [&] {
        dialog = ownedWindow([&](xcb_window_t w) { return m_x.name(w) == QStringLiteral("打开"); });
        return dialog.has_value();
    });
    if (!step(QStringLiteral("file dialog"), shown,
              shown ? QStringLiteral("Ctrl+O showed \"打开\" owned by the main window")
                    : QStringLiteral("no window titled \"打开\" after Ctrl+O")))
        return false;
    if (!title.isEmpty()) {
        // Once it has painted its widgets: labels, buttons, the list of files.
        pollUntil(5000, [&] {
            const std::optional<QRect> r = m_x.rect(*dialog);
            if (!r)
                return false;
            const QImage seen = XScreen::grab().copy(*r);
            QSet<QRgb> colours;
            for (int y = 0; y < seen.height(); y += 2)
                for (int x = 0; x < seen.width(); x += 2)
                    colours.insert(seen.pixel(x, y));
            return colours.size() > 40;
        });
        save(title);
    }
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), path});
    // The name's completion list may take a Return, more than one on a busy machine, where it
    // comes and goes as the typing is caught up with: Return again while the dialog stays.
    for (int tries = 0; tries < 5; ++tries) {
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        if (pollUntil(5000, [&] { return !m_x.viewable(*dialog); }))
            return true;
    }
    return false;
}

int Probe::run()
{
    // The pictures, and a file that is no picture.
    const QString first = m_home.filePath(QStringLiteral("first.png"));
    const QString second = m_home.filePath(QStringLiteral("second.png"));
    const QString third = m_home.filePath(QStringLiteral("third.png"));
    const QString broken = m_home.filePath(QStringLiteral("broken.png"));
    if (!PlacePicture::make(480, 360).save(first) || !PlacePicture::make(500, 380).save(second) ||
        !PlacePicture::make(460, 340).save(third)) {
        say(QStringLiteral("cannot write the pictures"));
        return 1;
    }
    QFile garbage(broken);
    if (!garbage.open(QIODevice::WriteOnly) || garbage.write("no picture in here") < 0)
        return 1;
    garbage.close();

    const DialogTemplate panelTemplate = DialogTemplate::load(PanelBoxDlg::IDD);
    const QSize inside = panelTemplate.toPixels(panelTemplate.rect()).size();
    for (const DialogTemplate::Control& c : panelTemplate.controls()) {
        if (c.id == PanelBoxDlg::IDC_GAUSS)
            m_gaussBox = panelTemplate.toPixels(c.rect);
    }

    // The window manager.
    m_manager.setProcessChannelMode(QProcess::MergedChannels);
    m_manager.start(QStringLiteral("openbox"), {});
    if (!m_manager.waitForStarted() || !pollUntil(10000, [&] { return m_x.managerRunning(); })) {
        say(QStringLiteral("FAIL openbox did not start"));
        return 1;
    }

    // The program on the first picture, as from a file manager or a shell.
    QProcessEnvironment environment = quilletEnvironment(m_home);
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    m_quillet.setProcessEnvironment(environment);
    m_quillet.start(m_program, {first});
    if (!m_quillet.waitForStarted()) {
        say(QStringLiteral("FAIL cannot start %1").arg(m_program));
        return 1;
    }
    m_started = true;

    // 1. The main window as the manager placed it, the picture and the panel at its corner.
    std::optional<QRect> mainRect;
    std::optional<QRect> panelRect;
    std::optional<QPoint> origin;
    const bool up = pollUntil(30000, [&] {
        const std::optional<xcb_window_t> main = mainWindow(QStringLiteral("first.png - Quillet"));
        if (!main)
            return false;
        m_main = *main;
        mainRect = m_x.rect(m_main);
        const std::optional<xcb_window_t> panel = ownedWindow([](xcb_window_t) { return true; });
        if (!panel || !mainRect)
            return false;
        m_panel = *panel;
        panelRect = m_x.rect(m_panel);
        const PlacePicture::Finding found = PlacePicture::locate(XScreen::grab(), *mainRect);
        if (found.votes >= 480 * 360 / 4)
            origin = found.origin;
        return panelRect && origin;
    });
    if (!step(QStringLiteral("start"), up,
              up ? QStringLiteral("main window %1, panel %2, picture at %3")
                       .arg(describe(*mainRect), describe(*panelRect), describe(*origin))
                 : QStringLiteral("main window, panel or picture missing after 30 s")))
        return 1;
    save(QStringLiteral("wm_window_with_panel.png"));
    m_viewCorner = *origin;
    m_border = (panelRect->width() - inside.width()) / 2;
    step(QStringLiteral("placed by the window manager"), mainRect->topLeft() != QPoint(0, 0),
         QStringLiteral("client area of the main window at %1").arg(describe(mainRect->topLeft())));
    step(QStringLiteral("panel at the view's corner"), panelRect->topLeft() == m_viewCorner,
         QStringLiteral("panel offset from the view's client-area corner %1 (main window's "
                        "client area at %2, view's corner at %3)")
             .arg(describe(panelRect->topLeft() - m_viewCorner), describe(mainRect->topLeft()),
                  describe(m_viewCorner)));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("1"),
             QStringLiteral("1")});
    const QImage unchecked = indicator(*panelRect);

    // 2. A second picture by the Open dialog names the window.
    const bool opened = openByDialog(second, QStringLiteral("wm_file_dialog.png"));
    const bool named = opened && pollUntil(10000, [&] {
                           return mainWindow(QStringLiteral("second.png - Quillet")).has_value();
                       });
    step(QStringLiteral("title after an open by the dialog"), named,
         QStringLiteral("main window titled \"%1\"").arg(m_x.name(m_main)));

    // 3. The check box ticked, then Esc: the panel goes.
    panelRect = m_x.rect(m_panel);
    const QPoint tick = panelRect->topLeft() + QPoint(m_border, m_border) + m_gaussBox.center();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(tick.x()),
             QString::number(tick.y()), QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("1"),
             QStringLiteral("1")});
    QImage checked;
    pollUntil(5000, [&] {
        checked = indicator(*panelRect);
        return checked != unchecked;
    });
    step(QStringLiteral("check box ticked"), checked != unchecked,
         QStringLiteral("a click at %1 on \"gauss\"").arg(describe(tick)));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    const bool hidden = pollUntil(5000, [&] { return !m_x.viewable(m_panel); });
    step(QStringLiteral("Esc hides the panel"), hidden,
         hidden ? QStringLiteral("the panel is unmapped") : QStringLiteral("still shown"));

    // 4. The next picture brings it back, at the view's corner, as the user left it.
    const bool reopened = openByDialog(third, QString());
    std::optional<xcb_window_t> back;
    const bool returned = reopened && pollUntil(10000, [&] {
                              if (!mainWindow(QStringLiteral("third.png - Quillet")))
                                  return false;
                              back = ownedWindow([](xcb_window_t) { return true; });
                              return back.has_value();
                          });
    if (returned) {
        m_panel = *back;
        panelRect = m_x.rect(m_panel);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("1"),
                 QStringLiteral("1")});
        QImage now;
        pollUntil(3000, [&] {
            now = indicator(*panelRect);
            return now == checked;
        });
        step(QStringLiteral("panel back after Esc and a load"),
             panelRect->topLeft() == m_viewCorner && now == checked,
             QStringLiteral("panel offset from the view's corner %1; check box %2")
                 .arg(describe(panelRect->topLeft() - m_viewCorner),
                      now == checked ? QStringLiteral("still ticked")
                                     : QStringLiteral("not as it was")));
        save(QStringLiteral("wm_panel_back.png"));
    } else {
        step(QStringLiteral("panel back after Esc and a load"), false,
             QStringLiteral("no panel (title \"%1\")").arg(m_x.name(m_main)));
    }

    // 5. Dragging the panel's body moves it, through the window manager's move: the pointer is
    // moved a step at a time, each once the manager has answered the one before. The probe hears
    // what the panel's window hears when the move begins, the manager taking the pointer and the
    // keyboard (crossing and focus events in grab mode), and the configure events of the frame
    // the manager moves.
    std::optional<QRect> dragged;
    const QPoint by(150, 90);
    if (returned) {
        const QPoint start = panelRect->topLeft();
        const QPoint grip = start + QPoint(m_border + 3, m_border + 3);
        const xcb_window_t frame = m_x.parent(m_panel);
        if (frame != XCB_WINDOW_NONE && frame != m_x.root())
            m_x.watch(frame, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        m_x.watch(m_panel, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_LEAVE_WINDOW |
                               XCB_EVENT_MASK_FOCUS_CHANGE);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grip.x()),
                 QString::number(grip.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
        const bool moving = m_x.waitForEvent(
            [](const xcb_generic_event_t* e) {
                const int type = e->response_type & 0x7F;
                if (type == XCB_LEAVE_NOTIFY)
                    return reinterpret_cast<const xcb_leave_notify_event_t*>(e)->mode ==
                           XCB_NOTIFY_MODE_GRAB;
                if (type == XCB_FOCUS_OUT)
                    return reinterpret_cast<const xcb_focus_out_event_t*>(e)->mode ==
                           XCB_NOTIFY_MODE_GRAB;
                return false;
            },
            20000);
        QString trail;
        bool followed = moving;
        for (int i = 1; i <= 10 && followed; ++i) {
            const QPoint at = grip + by * i / 10;
            const QPoint expected = start + by * i / 10;
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                     QString::number(at.y())});
            followed = m_x.waitForEvent(
                [&](const xcb_generic_event_t* e) {
                    if ((e->response_type & 0x7F) != XCB_CONFIGURE_NOTIFY)
                        return false;
                    dragged = m_x.rect(m_panel);
                    return dragged && dragged->topLeft() == expected;
                },
                20000);
            trail += QStringLiteral(" %1").arg(dragged ? describe(dragged->topLeft() - start)
                                                       : QStringLiteral("?"));
        }
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        // The manager lets the pointer go again: the panel's window hears it come back.
        m_x.waitForEvent(
            [](const xcb_generic_event_t* e) {
                const int type = e->response_type & 0x7F;
                return (type == XCB_FOCUS_IN &&
                        reinterpret_cast<const xcb_focus_in_event_t*>(e)->mode ==
                            XCB_NOTIFY_MODE_UNGRAB) ||
                       (type == XCB_ENTER_NOTIFY &&
                        reinterpret_cast<const xcb_enter_notify_event_t*>(e)->mode ==
                            XCB_NOTIFY_MODE_UNGRAB);
            },
            5000);
        dragged = m_x.rect(m_panel);
        step(QStringLiteral("drag by the body"),
             moving && followed && dragged && dragged->topLeft() == start + by,
             QStringLiteral("%1; pointer moved by %2, panel from %3 to %4, by step:%5")
                 .arg(moving ? QStringLiteral("the window manager took the pointer")
                             : QStringLiteral("the window manager never took the pointer"),
                      describe(by), describe(start),
                      dragged ? describe(dragged->topLeft()) : QStringLiteral("?"), trail));
        m_x.watch(m_panel, XCB_EVENT_MASK_NO_EVENT);
        if (frame != XCB_WINDOW_NONE && frame != m_x.root())
            m_x.watch(frame, XCB_EVENT_MASK_NO_EVENT);
    }

    // 5b. Esc hides the panel; a double-click on the view brings it back where it was dragged to,
    // without a new load.
    if (dragged) {
        const QPoint left = dragged->topLeft();
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        const bool gone = pollUntil(5000, [&] { return !m_x.viewable(m_panel); });
        const std::optional<QRect> mainNow = m_x.rect(m_main);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                 QString::number(mainNow->right() - 20), QString::number(mainNow->bottom() - 20),
                 QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                 QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
        std::optional<xcb_window_t> again;
        std::optional<QRect> backRect;
        const bool back = gone && pollUntil(10000, [&] {
                              again = ownedWindow([](xcb_window_t) { return true; });
                              backRect = again ? m_x.rect(*again) : std::nullopt;
                              return backRect && backRect->topLeft() == left;
                          });
        step(QStringLiteral("panel back after a double-click"), back,
             QStringLiteral("%1; panel %2, left at %3; title \"%4\"")
                 .arg(gone ? QStringLiteral("Esc hid it") : QStringLiteral("Esc did not hide it"),
                      backRect ? describe(*backRect) : QStringLiteral("not shown"), describe(left),
                      m_x.name(m_main)));
        if (back) {
            m_panel = *again;
            save(QStringLiteral("wm_panel_back_after_double_click.png"));
        }
    }

    // 6. The About box: from the Help menu, at the view's corner, a modal dialog frame.
    const std::optional<QRect> main = m_x.rect(m_main);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
             QString::number(main->right() - 20), QString::number(main->bottom() - 20),
             QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+h")});
    xdotool({QStringLiteral("key"), QStringLiteral("a")});
    std::optional<xcb_window_t> about;
    const bool aboutShown = pollUntil(10000, [&] {
        about = ownedWindow(
            [&](xcb_window_t w) { return m_x.name(w) == QStringLiteral("关于 Quillet"); });
        return about.has_value();
    });
    if (step(QStringLiteral("About box"), aboutShown,
             aboutShown ? QStringLiteral("\"关于 Quillet\" shown") : QStringLiteral("not shown"))) {
        save(QStringLiteral("wm_about.png"));
        // What the program asks of the manager: the Motif hints with neither minimise nor
        // maximise (function or decoration), a fixed size, and the modal state. openbox draws its
        // title-bar buttons by its own policy and keeps minimising open to every window.
        const QList<quint32> motif =
            m_x.values(*about, "_MOTIF_WM_HINTS", m_x.atom("_MOTIF_WM_HINTS"));
        constexpr quint32 kFunctions = 1, kDecorations = 2;
        constexpr quint32 kFuncMinMax = 0x08 | 0x10, kDecorMinMax = 0x20 | 0x40;
        const bool motifOk = motif.size() >= 3 && (motif[0] & kFunctions) &&
                             (motif[0] & kDecorations) && !(motif[1] & kFuncMinMax) &&
                             (motif[1] & 0x20) && !(motif[2] & kDecorMinMax);
        const QStringList actions =
            m_x.atomNames(m_x.values(*about, "_NET_WM_ALLOWED_ACTIONS", XCB_ATOM_ATOM));
        const QStringList state = m_x.atomNames(m_x.values(*about, "_NET_WM_STATE", XCB_ATOM_ATOM));
        const bool fixed = !actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE_HORZ")) &&
                           !actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE_VERT")) &&
                           !actions.contains(QStringLiteral("_NET_WM_ACTION_RESIZE")) &&
                           actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"));
        QStringList motifText;
        for (quint32 v : motif)
            motifText << QStringLiteral("0x%1").arg(v, 0, 16);
        step(
            QStringLiteral("About box frame"),
            motifOk && fixed && state.contains(QStringLiteral("_NET_WM_STATE_MODAL")),
            QStringLiteral("Motif hints %1 (no minimise or maximise); allowed actions %2; state %3")
                .arg(motifText.join(u' '), actions.join(u' '), state.join(u' ')));
        const QList<quint32> extents = m_x.values(*about, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
        const std::optional<QRect> aboutRect = m_x.rect(*about);
        if (extents.size() == 4 && aboutRect) {
            const QPoint frameCorner =
                aboutRect->topLeft() - QPoint(int(extents[0]), int(extents[2]));
            step(QStringLiteral("About box at the view's corner"), frameCorner == m_viewCorner,
                 QStringLiteral("frame's corner offset from the view's corner %1")
                     .arg(describe(frameCorner - m_viewCorner)));
        }
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        step(QStringLiteral("About box closed by Esc"),
             pollUntil(5000, [&] { return !m_x.viewable(*about); }), QString());
    }

    // 7. A file that is no picture: a failure box, the title as it was.
    const QString before = m_x.name(m_main);
    const std::optional<QRect> mainNow = m_x.rect(m_main);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
             QString::number(mainNow->right() - 20), QString::number(mainNow->bottom() - 20),
             QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")});
    std::optional<xcb_window_t> dialog;
    pollUntil(10000, [&] {
        dialog = ownedWindow([&](xcb_window_t w) { return m_x.name(w) == QStringLiteral("打开"); });
        return dialog.has_value();
    });
    std::optional<xcb_window_t> box;
    if (dialog) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), broken});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        if (!pollUntil(3000, [&] { return !m_x.viewable(*dialog); }))
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        pollUntil(10000, [&] {
            box = ownedWindow([&](xcb_window_t w) { return w != m_panel && w != *dialog; });
            return box.has_value();
        });
    }
    if (step(
            QStringLiteral("failure box"), box.has_value(),
            box ? QStringLiteral("\"%1\" shown; title \"%2\"").arg(m_x.name(*box), m_x.name(m_main))
                : QStringLiteral("none"))) {
        save(QStringLiteral("wm_failure_box.png"));
        step(QStringLiteral("failed load leaves the title"), m_x.name(m_main) == before,
             QStringLiteral("\"%1\"").arg(m_x.name(m_main)));
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        pollUntil(5000, [&] { return !m_x.viewable(*box); });
    }

    // 8. Nothing on standard error all along.
    stopProcess(m_quillet);
    // Qt's xcb plugin notes when a window is shown again before the X server's word that it was
    // hidden has come back, which a busy server makes a matter of luck; it is Qt's own note
    // about the timing, not the program's, and changes nothing on the screen.
    QByteArray errors;
    for (const QByteArray& line : m_quillet.readAllStandardError().split('\n'))
        if (!line.isEmpty() && !line.contains("setNetWmStateOnUnmappedWindow() called on mapped"))
            errors += line + '\n';
    step(QStringLiteral("standard error"), errors.isEmpty(),
         errors.isEmpty() ? QStringLiteral("nothing written")
                          : QString::fromLocal8Bit(errors).trimmed());
    say(m_failures == 0
            ? QStringLiteral("all checks passed; screenshots in %1").arg(m_out)
            : QStringLiteral("%1 check(s) failed; screenshots in %2").arg(m_failures).arg(m_out));
    return m_failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Widgets, as in the program, so that the dialog font and its units come out the same.
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        say(QStringLiteral("usage: wm_probe QUILLET OUTDIR"));
        return 2;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        say(QStringLiteral("needs the xcb platform, not %1").arg(QGuiApplication::platformName()));
        return 2;
    }
    QDir().mkpath(args.at(2));
    Probe probe(args.at(1), args.at(2));
    return probe.run();
}
