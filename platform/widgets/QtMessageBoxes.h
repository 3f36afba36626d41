#pragma once

#include "MessageBoxes.h"

#include <QPointer>
#include <QWidget>

class QtMessageBoxes : public MessageBoxes
{
public:
    explicit QtMessageBoxes(QWidget* owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget* owner) { m_owner = owner; }

    void show(const QString& text, Icon icon, const QString& caption) override;
    void showWithDetail(const QString& text, const QString& detail, Icon icon,
                        const QString& caption) override;

private:
    QPointer<QWidget> m_owner;
};
