// Long work on a thread of its own while the window's event loop keeps running: a busy cursor at
// once, all input to the program's windows dropped (not kept for later), and after a moment a
// progress dialog, with Cancel for work that may be stopped.
#pragma once

#include "LongWork.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QtLongWork : public LongWork
{
public:
    // How long the work runs before its progress dialog appears: shorter work shows only the
    // cursor.
    static constexpr std::chrono::milliseconds kDialogDelay{500};

    explicit QtLongWork(QWidget* owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget* owner) { m_owner = owner; }

    void run(const QString& label, bool cancellable,
             const std::function<void(WorkProgress&)>& work) override;

private:
    QPointer<QWidget> m_owner;
};
