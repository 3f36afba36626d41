// The floating tool panel: threshold slider, smoothing check box and the three operation buttons.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QWindow>

class DataExchange;
class QAbstractButton;
class QSlider;

class PanelBoxDlg : public QDialog
{
    Q_OBJECT

public:
    enum
    {
        IDD = 310
    };
    enum ControlId
    {
        IDC_THRESHOLD = 1004,
        IDC_OPENING = 1005,
        IDC_CLOSING = 1006,
        IDC_OUTLINE = 1008,
        IDC_GAUSS = 1009,
    };
    // Answers of OnNcHitTest, as a window's non-client hit test gives them.
    enum HitTest
    {
        HTNOWHERE = 0,
        HTCAPTION = 2,
        HTBORDER = 18
    };

    // Where the panel lives.
    enum class Placement
    {
        FloatingWindow, // a frameless tool window of its own in front of its owner
        InsideView      // a child floating over the view, inside the main window
    };

    // The panel with the members loaded into the controls, not shown yet. A floating window is
    // owned by `owner`; a panel inside the view has the view as `owner`.
    explicit PanelBoxDlg(QWidget* owner = nullptr, Placement placement = Placement::FloatingWindow);
    ~PanelBoxDlg() override;

    // A floating window where the platform lets a program place its windows; inside the view
    // where it does not (Wayland), since there a window of its own would land wherever the
    // compositor puts it.
    static Placement placementForPlatform();

    // Makes the panel for the main frame `owner` and its view `clientArea`, as the platform
    // allows it (placementForPlatform), and shows it at the view's corner (see showAt).
    static PanelBoxDlg* createFor(QWidget* owner, QWidget* clientArea);

    Placement placement() const { return m_placement; }

    // Shows the panel at the top-left corner of `clientArea`'s client area (inside a frame's
    // edge), moved by where the user last left it from that corner. A floating panel reads the
    // corner in screen coordinates once the window holding `clientArea` is on the screen: a
    // window manager places a new window only when it maps it, so until then the panel waits,
    // hidden. It is kept on the screen, and a panel inside the view inside the view.
    void showAt(QWidget* clientArea);
    // After the user hid the panel (Esc or Enter), shows it again at `clientArea`'s corner with
    // the settings it had and the place the user gave it; a shown panel stays where it is.
    void showAgainAt(QWidget* clientArea);
    // The top-left corner of `w`'s client area in screen coordinates.
    static QPoint clientCorner(const QWidget* w);
    // Where the panel was, from its client area's corner, when the user last hid it.
    QPoint placeFromCorner() const { return m_fromCorner; }

    // Moves the settings into the controls (false) or the controls into the settings (true, with
    // validation). False when a value is out of range.
    bool UpdateData(bool saveAndValidate = true);

    void OnOutline();
    void OnOpening();
    void OnClosing();

    // HTCAPTION inside the client area (the panel's body: the part inside its border), so a
    // press there drags the panel; HTBORDER on the border, HTNOWHERE outside.
    int OnNcHitTest(const QPoint& globalPos) const;

    // The control made from the template with that id; null when there is none.
    QWidget* control(int id) const { return m_controls.value(id); }

    int m_nThreshold = 50;
    int m_bGauss = 0;

public slots:
    // Enter away from the buttons: store the settings and, if they pass, hide the panel.
    void accept() override;
    // Esc and Enter end here: the panel is hidden, and remembers where it was.
    void done(int result) override;

protected:
    void DoDataExchange(DataExchange& dx);

    bool eventFilter(QObject* watched, QEvent* event) override;

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeAndShow();
    // The client area's corner and the panel's position in the coordinates the panel moves in:
    // the screen's for a floating panel, the view's for one inside it.
    QPoint cornerOf(const QWidget* clientArea) const;
    QPoint toPlacement(const QPoint& global) const;
    // `topLeft` moved just enough to keep the whole panel on the screen or in the view.
    QPoint keptInBounds(QPoint topLeft) const;

    Placement m_placement;
    QHash<int, QWidget*> m_controls;
    QSlider* m_threshold = nullptr;
    QAbstractButton* m_gauss = nullptr;
    bool m_dragging = false;
    QPoint m_dragOffset;            // from the panel's top-left corner to the pointer
    QPoint m_fromCorner;            // where the user left the panel, from the client area's corner
    QPointer<QWidget> m_clientArea; // the client area the panel is shown at
    QPointer<QWindow> m_waitingFor; // the window whose exposure that waits for
};
