#include "PanelBoxDlg.h"

#include "DataExchange.h"
#include "DialogTemplate.h"
#include "OperationRun.h"
#include "QuilletDoc.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

#include <algorithm>

namespace {

// The thin border lies outside the template's area, as the dialog manager puts it.
constexpr int kBorder = 1;

MessageBoxes* programMessages()
{
    return g_pDocument ? g_pDocument->services().messages : nullptr;
}

} // namespace

PanelBoxDlg::PanelBoxDlg(QWidget* owner, Placement placement)
    : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint), m_placement(placement)
{
    if (m_placement == Placement::InsideView) {
        // A child of the view: it paints its own background over the picture, in the dialog
        // colour rather than the view's, whose background role a child takes by default.
        setWindowFlags(Qt::Widget);
        setBackgroundRole(QPalette::Window);
        setAutoFillBackground(true);
        hide();
    }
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

PanelBoxDlg::Placement PanelBoxDlg::placementForPlatform()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
               ? Placement::InsideView
               : Placement::FloatingWindow;
}

PanelBoxDlg* PanelBoxDlg::createFor(QWidget* owner, QWidget* clientArea)
{
    // Owned by the main frame, or by its view, which go down together.
    const Placement placement = clientArea ? placementForPlatform() : Placement::FloatingWindow;
    auto* panel =
        new PanelBoxDlg(placement == Placement::InsideView ? clientArea : owner, placement);
    panel->showAt(clientArea);
    return panel;
}

QPoint PanelBoxDlg::clientCorner(const QWidget* w)
{
    if (const auto* frame = qobject_cast<const QFrame*>(w))
        return frame->mapToGlobal(frame->contentsRect().topLeft());
    return w->mapToGlobal(QPoint(0, 0));
}

QPoint PanelBoxDlg::cornerOf(const QWidget* clientArea) const
{
    return toPlacement(clientCorner(clientArea));
}

QPoint PanelBoxDlg::toPlacement(const QPoint& global) const
{
    return isWindow() || !parentWidget() ? global : parentWidget()->mapFromGlobal(global);
}

QPoint PanelBoxDlg::keptInBounds(QPoint topLeft) const
{
    QRect bounds;
    if (!isWindow() && parentWidget()) {
        bounds = parentWidget()->rect();
        if (const auto* frame = qobject_cast<const QFrame*>(parentWidget()))
            bounds = frame->contentsRect();
    } else if (const QScreen* s = m_clientArea ? m_clientArea->screen() : screen()) {
        bounds = s->availableGeometry();
    }
    if (bounds.isEmpty())
        return topLeft;
    // Against the right and bottom edges first, so that the top-left corner is always in reach.
    topLeft.setX(std::max(bounds.left(), std::min(topLeft.x(), bounds.right() + 1 - width())));
    topLeft.setY(std::max(bounds.top(), std::min(topLeft.y(), bounds.bottom() + 1 - height())));
    return topLeft;
}

void PanelBoxDlg::showAt(QWidget* clientArea)
{
    if (m_waitingFor)
        m_waitingFor->removeEventFilter(this);
    m_waitingFor = nullptr;
    if (m_clientArea && m_clientArea != clientArea)
        m_clientArea->removeEventFilter(this);
    m_clientArea = clientArea;
    if (m_clientArea && m_placement == Placement::InsideView)
        m_clientArea->installEventFilter(this); // kept inside when the view shrinks
    QWindow* window = clientArea ? clientArea->window()->windowHandle() : nullptr;
    if (m_placement == Placement::FloatingWindow && window && !window->isExposed()) {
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
    if (m_clientArea)
        move(keptInBounds(cornerOf(m_clientArea) + m_fromCorner));
    show();
    if (m_placement == Placement::InsideView)
        raise(); // above whatever else the view holds
}

void PanelBoxDlg::done(int result)
{
    if (m_clientArea && isVisible())
        m_fromCorner = pos() - cornerOf(m_clientArea);
    QDialog::done(result);
}

bool PanelBoxDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_waitingFor && event->type() == QEvent::Expose && m_waitingFor->isExposed()) {
        m_waitingFor->removeEventFilter(this);
        m_waitingFor = nullptr;
        placeAndShow();
    } else if (watched == m_clientArea && event->type() == QEvent::Resize &&
               m_placement == Placement::InsideView && isVisible()) {
        move(keptInBounds(pos()));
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
        // A floating panel is moved by the window manager, as it expects; without one, and
        // inside the view, the panel follows the pointer itself.
        if (isWindow() && windowHandle() && windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
        m_dragging = true;
        m_dragOffset = toPlacement(global) - pos();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void PanelBoxDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        // Inside the view the panel cannot leave it; a floating one goes where it is taken.
        const QPoint to = toPlacement(event->globalPosition().toPoint()) - m_dragOffset;
        move(m_placement == Placement::InsideView ? keptInBounds(to) : to);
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
