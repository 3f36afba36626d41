#include "TemplateGroupBox.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// From the frame's left edge to the title, and the gap on either side of the title.
constexpr int kTitleIndent = 6;
constexpr int kTitleGap = 2;

} // namespace

TemplateGroupBox::TemplateGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent)
{
}

QRect TemplateGroupBox::titleRect() const
{
    const QFontMetrics fm(font());
    const int width = fm.horizontalAdvance(title());
    return QRect(kTitleIndent + kTitleGap, 0, width, fm.height());
}

QRect TemplateGroupBox::frameRect() const
{
    const int top = title().isEmpty() ? 0 : QFontMetrics(font()).height() / 2;
    return rect().adjusted(0, top, 0, 0);
}

void TemplateGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect frame = frameRect();
    const QColor dark = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    // Etched: a dark line with a light one just inside it, right and bottom included.
    painter.setPen(light);
    painter.drawRect(frame.adjusted(1, 1, -1, -1));
    painter.setPen(dark);
    painter.drawRect(frame.adjusted(0, 0, -2, -2));
    if (title().isEmpty())
        return;
    const QRect text = titleRect();
    painter.fillRect(text.adjusted(-kTitleGap, 0, kTitleGap, 0), palette().color(QPalette::Window));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, title());
}
