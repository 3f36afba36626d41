#include "InputBlocker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace {

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

} // namespace

InputBlocker::InputBlocker()
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputBlocker::~InputBlocker()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool InputBlocker::isAllowed(QObject* receiver) const
{
    if (!m_allowed)
        return false;
    // A shortcut or an action counts as the widget it belongs to.
    QObject* o = receiver;
    while (o && !o->isWidgetType() && !qobject_cast<QWindow*>(o))
        o = o->parent();
    if (auto* widget = qobject_cast<QWidget*>(o))
        return widget->window() == m_allowed;
    if (auto* window = qobject_cast<QWindow*>(o))
        return window == m_allowed->windowHandle();
    return false;
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event)
{
    if (!isInput(event->type()) || isAllowed(watched))
        return false;
    // An accepted override keeps the key from becoming a shortcut; the key itself is dropped
    // next. Anything else is refused: a drop is not taken, a window not closed.
    if (event->type() == QEvent::ShortcutOverride)
        event->accept();
    else
        event->ignore();
    return true;
}
