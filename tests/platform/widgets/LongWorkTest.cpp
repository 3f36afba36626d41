// The program's long work on its own: the work on another thread, the caller waiting with the
// event loop alive, input to other windows dropped, the dialog following the work.
#include "QtLongWork.h"
#include "WorkProgress.h"
#include "WorkProgressDlg.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <new>

namespace {

// The progress dialog if it is the active modal window and visible, otherwise null. It looks
// afresh at each call, so callers can poll it and notice when the dialog has gone.
WorkProgressDlg* progressDialog()
{
    auto* dialog = qobject_cast<WorkProgressDlg*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Runs `look` inside the wait once the work is under way; the work goes on when it returns.
void runHeld(QtLongWork& work, bool cancellable, const std::function<void(WorkProgress&)>& step,
             const std::function<void()>& look)
{
    QSemaphore gate;
    // Queued before the work starts because run() does not return until the work ends; the timer
    // fires from the event loop that runs during the wait.
    QTimer::singleShot(0, [&] {
        look();
        // A failed QVERIFY inside `look` returns from `look` alone, so the release still happens
        // and the worker is not left blocked.
        gate.release();
    });
    // The step comes before the gate, so its progress is reported while the work is still held
    // open.
    work.run(QStringLiteral("正在保存…"), cancellable, [&](WorkProgress& progress) {
        step(progress);
        gate.acquire();
    });
}

} // namespace

class LongWorkTest : public QObject
{
    Q_OBJECT

private slots:
    void runsOnAnotherThreadAndThrowsWhatTheWorkThrew();
    void barFollowsTheWorkAndCancelOnlyAsks();
    void otherWindowsTakeNoClickAndDoNotClose();
};

void LongWorkTest::runsOnAnotherThreadAndThrowsWhatTheWorkThrew()
{
    QtLongWork work;
    QThread* ranOn = nullptr;
    work.run(QString(), false, [&](WorkProgress&) { ranOn = QThread::currentThread(); });
    QVERIFY(ranOn && ranOn != QThread::currentThread());
    // The exception is thrown on the worker's thread and has to arrive in the caller with its type
    // kept.
    QVERIFY_THROWS_EXCEPTION(
        std::bad_alloc, work.run(QString(), false, [](WorkProgress&) { throw std::bad_alloc(); }));
    // Neither the normal run nor the one that threw may leave a wait cursor behind.
    QVERIFY(!QGuiApplication::overrideCursor());
}

void LongWorkTest::barFollowsTheWorkAndCancelOnlyAsks()
{
    QtLongWork work;
    int shown = -1;
    bool cancelled = false;
    bool upAfterCancel = false;
    runHeld(
        work, true, [](WorkProgress& progress) { progress.SetFraction(0.25); },
        [&] {
            // Polls with events running, since the dialog need not be up at the moment `look`
            // starts.
            QTRY_VERIFY(progressDialog());
            auto* bar = progressDialog()->findChild<QProgressBar*>();
            QVERIFY(bar);
            // The bar counts in thousandths: a fraction of 0.25 stands at 250.
            QTRY_COMPARE(bar->value(), 250);
            shown = bar->value();
            // Escape asks for cancellation; this step never looks at the request, so the dialog
            // must stay up, with its button disabled, until the work ends.
            QTest::keyClick(progressDialog(), Qt::Key_Escape);
            upAfterCancel = progressDialog() != nullptr;
            cancelled = !progressDialog()->cancelButton()->isEnabled();
        });
    // These variables start at failing values, so a `look` that stopped early cannot pass here.
    QCOMPARE(shown, 250);
    QVERIFY(upAfterCancel);
    QVERIFY(cancelled);
    QVERIFY(!progressDialog());
}

void LongWorkTest::otherWindowsTakeNoClickAndDoNotClose()
{
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("开运算"), &window);
    int clicks = 0;
    connect(button, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QtLongWork work;
    // Starts as true so that the test fails unless `look` ran and found the window still open.
    bool closed = true;
    runHeld(
        work, false, [](WorkProgress&) {},
        [&] {
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::keyClick(button, Qt::Key_Space);
            window.close();
            closed = !window.isVisible();
        });
    // Delivers whatever is still queued, so input that was merely postponed would be counted too.
    QCoreApplication::processEvents();
    QCOMPARE(clicks, 0);
    QVERIFY(!closed);
    // The same click works once the wait is over, which shows that the zero above came from the
    // wait and not from a dead button.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
}

QTEST_MAIN(LongWorkTest)
#include "LongWorkTest.moc"
