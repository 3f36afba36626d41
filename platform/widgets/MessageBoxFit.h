// Sizes a message box for its caption and its text. Qt's own sizing squeezes a short text into a
// narrow box: the window manager then cuts the caption short, and Chinese text, which may break
// between any two characters, wraps in mid-phrase.
#pragma once

class QMessageBox;
class QString;
class QFont;

namespace MessageBoxFit {

// Keeps each line of the box's text and informative text whole while the box stays well within
// the screen, and makes the box wide enough for its caption in a title bar. Call it once the
// texts and the caption are set, before the box is shown.
void fit(QMessageBox& box);

// The caption as the title bar shows it: the application's name when the box has none.
QString shownCaption(const QMessageBox& box);

// What a title bar needs for `caption` at `font`: the caption in bold, and room for the window
// icon and three buttons as wide as the bar is high, with a margin.
int titleBarWidth(const QString& caption, const QFont& font);

} // namespace MessageBoxFit
