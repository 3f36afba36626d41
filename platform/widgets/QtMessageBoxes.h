#pragma once

#include "MessageBoxes.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QMessageBox;

class QtMessageBoxes : public MessageBoxes
{
public:
    explicit QtMessageBoxes(QWidget* owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget* owner) { m_owner = owner; }

    void show(const QString& text, Icon icon, const QString& caption) override;
    void showWithDetail(const QString& text, const QString& detail, Icon icon,
                        const QString& caption) override;

    // The box as show and showWithDetail put it up (modal, by exec), sized for its texts.
    static std::unique_ptr<QMessageBox> make(const QString& text, const QString& detail, Icon icon,
                                             const QString& caption, QWidget* owner);

private:
    QPointer<QWidget> m_owner;
};
