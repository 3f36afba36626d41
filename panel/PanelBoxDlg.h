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

    // A frameless tool window in front of `owner`, which owns it; the members are loaded into
    // the controls. Not shown yet.
    explicit PanelBoxDlg(QWidget* owner = nullptr);
    ~PanelBoxDlg() override;

    // Makes the panel for the main frame `owner` (which owns it), loads the settings into the
    // controls and shows it at the top-left corner of `clientArea` (see showAt).
    static PanelBoxDlg* createFor(QWidget* owner, QWidget* clientArea);

    // Shows the panel with its top-left corner on that of `clientArea`'s client area (inside a
    // frame's edge). The corner is read in screen coordinates once the window holding
    // `clientArea` is on the screen: a window manager places a new window only when it maps it,
    // so until then the panel waits, hidden.
    void showAt(QWidget* clientArea);
    // After the user hid the panel (Esc or Enter), shows it again at `clientArea`'s corner with
    // the settings it had; a shown panel stays where the user put it.
    void showAgainAt(QWidget* clientArea);
    // The top-left corner of `w`'s client area in screen coordinates.
    static QPoint clientCorner(const QWidget* w);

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

    QHash<int, QWidget*> m_controls;
    QSlider* m_threshold = nullptr;
    QAbstractButton* m_gauss = nullptr;
    bool m_dragging = false;
    QPoint m_dragOffset;            // from the panel's top-left corner to the pointer
    QPointer<QWidget> m_placeAt;    // the client area the panel is to be shown at
    QPointer<QWindow> m_waitingFor; // the window whose exposure that waits for
};
