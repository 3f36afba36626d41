/*
 * Runs Qt's file dialogs over an owner window held by a guarded pointer, so an owner destroyed
 * first leaves null here, not a dangling parent.
 */
#pragma once

#include "FileDialogs.h"

#include <QPointer>
#include <QWidget>

class QtFileDialogs : public FileDialogs
{
public:
    explicit QtFileDialogs(QWidget* owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget* owner) { m_owner = owner; }

    QString openFileName(const QString& filter) override;
    QString saveFileName(const QString& filter, const QString& defaultSuffix,
                         const QString& initialName) override;

private:
    QPointer<QWidget> m_owner;
};
