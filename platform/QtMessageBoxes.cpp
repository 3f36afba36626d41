/*
 * Shows a modal message with an OK button and returns once it is closed; only Exclamation gets an
 * icon.
 */
#include "QtMessageBoxes.h"

#include <QMessageBox>

void QtMessageBoxes::show(const QString& text, Icon icon, const QString& caption)
{
    QMessageBox box(icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
                    text, QMessageBox::Ok, m_owner);
    box.exec();
}
