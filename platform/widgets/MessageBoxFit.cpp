#include "MessageBoxFit.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace MessageBoxFit {

namespace {

// A text wider than this share of the screen wraps after all.
constexpr int kWidestLineOfScreen = 2; // halves

// The longest line of `text` at `font`.
int lineWidth(const QString& text, const QFont& font)
{
    const QFontMetrics fm(font);
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

} // namespace

QString shownCaption(const QMessageBox& box)
{
    return box.windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName()
                                       : box.windowTitle();
}

int titleBarWidth(const QString& caption, const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int bar = fm.height() + 8;
    return fm.horizontalAdvance(caption) + 4 * bar + 2 * fm.height();
}

void fit(QMessageBox& box)
{
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int widest = screen ? screen->availableGeometry().width() / kWidestLineOfScreen : 640;
    // Qt unwraps the text itself as long as it fits half the screen; the informative text
    // (the reason) it always lets wrap, anywhere.
    if (auto* detail = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        if (lineWidth(detail->text(), detail->font()) <= widest)
            detail->setWordWrap(false);
    }
    // Room for the caption: a row of the box's grid that holds nothing else.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int width = std::min(widest, titleBarWidth(shownCaption(box), box.font()));
        const int margins = grid->contentsMargins().left() + grid->contentsMargins().right();
        grid->addItem(new QSpacerItem(std::max(0, width - margins), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

} // namespace MessageBoxFit
