#include "QtMessageBoxes.h"

#include "MessageBoxFit.h"

#include <QMessageBox>

void QtMessageBoxes::show(const QString& text, Icon icon, const QString& caption)
{
    showWithDetail(text, QString(), icon, caption);
}

void QtMessageBoxes::showWithDetail(const QString& text, const QString& detail, Icon icon,
                                    const QString& caption)
{
    make(text, detail, icon, caption, m_owner)->exec();
}

std::unique_ptr<QMessageBox> QtMessageBoxes::make(const QString& text, const QString& detail,
                                                  Icon icon, const QString& caption, QWidget* owner)
{
    auto box = std::make_unique<QMessageBox>(icon == Icon::Exclamation ? QMessageBox::Warning
                                                                       : QMessageBox::NoIcon,
                                             caption, text, QMessageBox::Ok, owner);
    // X11 window managers show an untitled window under the program's name, a Wayland compositor
    // shows nothing: the default caption is given by name.
    if (caption.isEmpty())
        box->setWindowTitle(MessageBoxFit::shownCaption(*box));
    // In sight at once, under the message: the reason is the part the user needs.
    box->setInformativeText(detail);
    // A modal dialog frame: caption and close box, nothing to minimise or maximise.
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    MessageBoxFit::fit(*box);
    return box;
}
