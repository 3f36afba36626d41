#include "QtLongWork.h"

#include "InputBlocker.h"
#include "WorkProgress.h"
#include "WorkProgressDlg.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <exception>
#include <memory>

void QtLongWork::run(const QString& label, bool cancellable,
                     const std::function<void(WorkProgress&)>& work)
{
    WorkProgress progress;
    std::exception_ptr failure;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work(progress);
        } catch (...) {
            failure = std::current_exception();
        }
    }));

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    InputBlocker blocker;

    std::unique_ptr<WorkProgressDlg> dialog;
    QTimer delay;
    delay.setSingleShot(true);
    delay.setInterval(kDialogDelay);
    QObject::connect(&delay, &QTimer::timeout, [&] {
        dialog = std::make_unique<WorkProgressDlg>(label, progress, cancellable, m_owner);
        blocker.allow(dialog.get());
        // Over the dialog the pointer may click Cancel.
        QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
        dialog->show();
    });

    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    delay.start();
    if (!thread->isFinished())
        loop.exec();
    // The loop may also have been left because the program is quitting.
    thread->wait();
    delay.stop();
    // What the user did up to the end is dropped too, not delivered once the blocker is gone.
    QCoreApplication::processEvents();
    dialog.reset();

    if (failure)
        std::rethrow_exception(failure);
}
