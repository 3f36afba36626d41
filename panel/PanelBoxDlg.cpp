#include "PanelBoxDlg.h"

#include "DataExchange.h"
#include "DialogTemplate.h"
#include "OperationRun.h"
#include "QuilletDoc.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

namespace {

// The thin border lies outside the template's area, as the dialog manager puts it.
constexpr int kBorder = 1;

MessageBoxes* programMessages()
{
    return g_pDocument ? g_pDocument->services().messages : nullptr;
}

} // namespace

PanelBoxDlg::PanelBoxDlg(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    m_controls = DialogTemplate::load(IDD).build(this);
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->move(child->pos() + QPoint(kBorder, kBorder));
    setFixedSize(size() + QSize(2 * kBorder, 2 * kBorder));

    m_threshold = qobject_cast<QSlider*>(control(IDC_THRESHOLD));
    m_gauss = qobject_cast<QAbstractButton*>(control(IDC_GAUSS));
    if (auto* b = qobject_cast<QPushButton*>(control(IDC_OUTLINE)))
        connect(b, &QPushButton::clicked, this, &PanelBoxDlg::OnOutline);
    if (auto* b = qobject_cast<QPushButton*>(control(IDC_OPENING)))
        connect(b, &QPushButton::clicked, this, &PanelBoxDlg::OnOpening);
    if (auto* b = qobject_cast<QPushButton*>(control(IDC_CLOSING)))
        connect(b, &QPushButton::clicked, this, &PanelBoxDlg::OnClosing);

    UpdateData(false);
}

PanelBoxDlg::~PanelBoxDlg() = default;

PanelBoxDlg* PanelBoxDlg::createFor(QWidget* owner, QWidget* clientArea)
{
    // Owned by the main frame, which takes it down with itself.
    auto* panel = new PanelBoxDlg(owner);
    panel->showAt(clientArea);
    return panel;
}

QPoint PanelBoxDlg::clientCorner(const QWidget* w)
{
    if (const auto* frame = qobject_cast<const QFrame*>(w))
        return frame->mapToGlobal(frame->contentsRect().topLeft());
    return w->mapToGlobal(QPoint(0, 0));
}

void PanelBoxDlg::showAt(QWidget* clientArea)
{
    if (m_waitingFor)
        m_waitingFor->removeEventFilter(this);
    m_waitingFor = nullptr;
    m_placeAt = clientArea;
    QWindow* window = clientArea ? clientArea->window()->windowHandle() : nullptr;
    if (window && !window->isExposed()) {
        // Until the window manager has mapped and placed the main window its position is only
        // what the program asked for.
        m_waitingFor = window;
        window->installEventFilter(this);
        return;
    }
    placeAndShow();
}

void PanelBoxDlg::showAgainAt(QWidget* clientArea)
{
    if (isHidden() && !m_waitingFor)
        showAt(clientArea);
}

void PanelBoxDlg::placeAndShow()
{
    if (m_placeAt)
        move(clientCorner(m_placeAt));
    m_placeAt = nullptr;
    show();
}

bool PanelBoxDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_waitingFor && event->type() == QEvent::Expose && m_waitingFor->isExposed()) {
        m_waitingFor->removeEventFilter(this);
        m_waitingFor = nullptr;
        placeAndShow();
    }
    return QDialog::eventFilter(watched, event);
}

bool PanelBoxDlg::UpdateData(bool saveAndValidate)
{
    DataExchange dx(saveAndValidate, programMessages());
    DoDataExchange(dx);
    return !dx.failed();
}

void PanelBoxDlg::DoDataExchange(DataExchange& dx)
{
    DDX_Slider(dx, m_threshold, m_nThreshold);
    if (!DDV_MinMaxInt(dx, m_nThreshold, 0, 100))
        return;
    DDX_Check(dx, m_gauss, m_bGauss);
}

void PanelBoxDlg::OnOutline()
{
    RunOnDocument(g_pDocument, Operation::Outline, [this] {
        // A failed check has told the user; the run goes on with what the members hold.
        UpdateData(true);
        return OutlineSettings{m_nThreshold, m_bGauss != 0};
    });
}

void PanelBoxDlg::OnOpening()
{
    RunOnDocument(g_pDocument, Operation::Opening);
}

void PanelBoxDlg::OnClosing()
{
    RunOnDocument(g_pDocument, Operation::Closing);
}

int PanelBoxDlg::OnNcHitTest(const QPoint& globalPos) const
{
    const QRect window(mapToGlobal(QPoint(0, 0)), size());
    if (window.adjusted(kBorder, kBorder, -kBorder, -kBorder).contains(globalPos))
        return HTCAPTION;
    return window.contains(globalPos) ? HTBORDER : HTNOWHERE;
}

void PanelBoxDlg::accept()
{
    if (!UpdateData(true))
        return;
    QDialog::accept();
}

void PanelBoxDlg::keyPressEvent(QKeyEvent* event)
{
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                       (!event->modifiers() || (event->modifiers() == Qt::KeypadModifier &&
                                                event->key() == Qt::Key_Enter));
    if (!enter) {
        QDialog::keyPressEvent(event); // Esc rejects: hidden without an exchange
        return;
    }
    // QDialog would only look for a default button, and the panel has none: Enter on a push
    // button presses it, anywhere else it is OK.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget());
        button && button->isVisible() && button->isEnabled()) {
        button->click();
        return;
    }
    accept();
}

void PanelBoxDlg::mousePressEvent(QMouseEvent* event)
{
    // Presses on the controls never get here; those on the surface or a group box frame drag.
    const QPoint global = event->globalPosition().toPoint();
    if (event->button() == Qt::LeftButton && OnNcHitTest(global) == HTCAPTION) {
        // The window system's own move works where a window cannot place itself (Wayland) and
        // is what a window manager expects; without one, the panel follows the pointer itself.
        if (windowHandle() && windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
        m_dragging = true;
        m_dragOffset = global - pos();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void PanelBoxDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void PanelBoxDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void PanelBoxDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
