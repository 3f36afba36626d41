// Long work never freezes the window: saving, loading and the operations run on a thread of their
// own while the window shows a busy cursor, then a progress dialog in Chinese, and drops whatever
// the user clicks or types meanwhile. The work is held at a gate so that the test can look.
#include "AppTestSupport.h"

#include "CommandIds.h"
#include "MainFrame.h"
#include "PanelBoxDlg.h"
#include "QtLongWork.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "SnapshotStack.h"
#include "WorkProgress.h"
#include "WorkProgressDlg.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace {

// The program's own long work with a gate in front of the next piece of work: it waits there on
// its thread while `whileHeld` runs on the window's thread, inside the wait; the gate opens when
// `whileHeld` returns, however it returns.
class HeldWork : public LongWork
{
public:
    std::function<void()> whileHeld; // used once, by the next run
    std::atomic<bool> arrived{false};
    QStringList labels;

    void run(const QString& label, bool cancellable,
             const std::function<void(WorkProgress&)>& work) override
    {
        labels << label;
        std::function<void()> look = std::exchange(whileHeld, {});
        if (!look) {
            m_real.run(label, cancellable, work);
            return;
        }
        arrived = false;
        QTimer::singleShot(0, [this, look] {
            look();
            m_gate.release();
        });
        m_real.run(label, cancellable, [this, &work](WorkProgress& progress) {
            arrived = true;
            m_gate.acquire();
            work(progress);
        });
    }

private:
    QtLongWork m_real;
    QSemaphore m_gate;
};

WorkProgressDlg* progressDialog()
{
    auto* dialog = qobject_cast<WorkProgressDlg*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

Qt::CursorShape cursorShape()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class LongWorkTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heldSaveShowsItIsBusyAndDropsInput();
    void cancelledSaveLeavesTheFileAsItWas();
    void operationsAndLoadingAreHeldAlike_data();
    void operationsAndLoadingAreHeldAlike();

private:
    CQuilletDoc* start(const QString& picture);
    QPushButton* panelButton(int id) const
    {
        return g_pPanel ? qobject_cast<QPushButton*>(g_pPanel->control(id)) : nullptr;
    }
    // What the user tries while the work runs: three clicks on 开运算 and Ctrl+O.
    void clickAndType();

    std::unique_ptr<AppHarness> m_h;
    HeldWork m_work;
    QImage m_picture;
    QString m_path;
};

void LongWorkTest::init()
{
    m_h = std::make_unique<AppHarness>();
    m_h->longWork = &m_work;
    m_work.labels.clear();
    m_picture = AppTest::pattern(40, 30);
    m_path = AppTest::writePicture(m_h->dir, QStringLiteral("photo.png"), m_picture);
}

void LongWorkTest::cleanup()
{
    m_h.reset();
}

CQuilletDoc* LongWorkTest::start(const QString& picture)
{
    if (!m_h->start({picture}))
        return nullptr;
    CMainFrame* frame = AppHarness::app()->mainFrame();
    if (!QTest::qWaitForWindowExposed(frame))
        return nullptr;
    return QTest::qWaitFor([] { return g_pPanel && g_pPanel->isVisible(); })
               ? AppHarness::app()->document()
               : nullptr;
}

void LongWorkTest::clickAndType()
{
    QPushButton* opening = panelButton(PanelBoxDlg::IDC_OPENING);
    QVERIFY(opening);
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(opening, Qt::LeftButton);
    QTest::keyClick(AppHarness::app()->mainFrame(), Qt::Key_O, Qt::ControlModifier);
}

void LongWorkTest::heldSaveShowsItIsBusyAndDropsInput()
{
    CQuilletDoc* doc = start(m_path);
    QVERIFY(doc);
    m_h->files.nextSave = m_h->dir.filePath(QStringLiteral("lines.png"));
    m_h->files.nextOpen = m_path;

    Qt::CursorShape atOnce = Qt::ArrowCursor;
    Qt::CursorShape withDialog = Qt::ArrowCursor;
    QString label;
    QString cancel;
    m_work.whileHeld = [&] {
        QTRY_VERIFY(m_work.arrived);
        atOnce = cursorShape();
        clickAndType();
        QTRY_VERIFY(progressDialog());
        withDialog = cursorShape();
        label = progressDialog()->labelText();
        if (QPushButton* button = progressDialog()->cancelButton())
            cancel = button->text();
        clickAndType(); // the dialog is modal now as well
    };
    QVERIFY(AppHarness::app()->mainFrame()->OnCmdMsg(ID_FILE_SAVE_AS));

    QCOMPARE(atOnce, Qt::WaitCursor);
    QCOMPARE(withDialog, Qt::BusyCursor);
    QCOMPARE(label, QStringLiteral("正在保存“lines.png”…"));
    QCOMPARE(cancel, QStringLiteral("取消"));
    // Done: the cursor and the dialog are gone, and nothing the user did ran, then or now.
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(!progressDialog());
    QCoreApplication::processEvents();
    QCOMPARE(g_nSnapshotTop, 0);
    QCOMPARE(m_h->files.openCalls, 0);
    QVERIFY(m_h->messages.texts.isEmpty());
    QCOMPARE(QImage(m_h->files.nextSave).convertToFormat(QImage::Format_RGB32), m_picture);
    // The window takes input again.
    QTest::mouseClick(panelButton(PanelBoxDlg::IDC_OPENING), Qt::LeftButton);
    QCOMPARE(g_nSnapshotTop, 1);
}

void LongWorkTest::cancelledSaveLeavesTheFileAsItWas()
{
    CQuilletDoc* doc = start(m_path);
    QVERIFY(doc);
    const QString target = m_h->dir.filePath(QStringLiteral("lines.svg"));
    const QByteArray kept = "<svg>the lines saved yesterday</svg>";
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(kept), qint64(kept.size()));
    }
    m_h->files.nextSave = target;

    QString cancelling;
    bool buttonEnabled = true;
    m_work.whileHeld = [&] {
        QTRY_VERIFY(progressDialog());
        QPushButton* button = progressDialog()->cancelButton();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        cancelling = progressDialog()->labelText();
        buttonEnabled = button->isEnabled();
    };
    QVERIFY(AppHarness::app()->mainFrame()->OnCmdMsg(ID_FILE_SAVE_AS));

    QCOMPARE(cancelling, QStringLiteral("正在取消…"));
    QVERIFY(!buttonEnabled);
    QCOMPARE(fileBytes(target), kept);
    // No temporary file beside it, and no message: the user asked for it.
    QCOMPARE(QDir(m_h->dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"lines.svg", "photo.png"}));
    QVERIFY(m_h->messages.texts.isEmpty());
}

void LongWorkTest::operationsAndLoadingAreHeldAlike_data()
{
    QTest::addColumn<bool>("operation");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("snapshots");
    QTest::newRow("outline") << true << QStringLiteral("正在处理图片…") << 1;
    QTest::newRow("open a file") << false << QStringLiteral("正在打开“second.png”…") << 0;
}

void LongWorkTest::operationsAndLoadingAreHeldAlike()
{
    QFETCH(bool, operation);
    QFETCH(QString, label);
    QFETCH(int, snapshots);
    CQuilletDoc* doc = start(m_path);
    QVERIFY(doc);
    const QString second =
        AppTest::writePicture(m_h->dir, QStringLiteral("second.png"), AppTest::pattern(20, 10));
    CQuilletView* view = AppHarness::app()->view();
    view->grab(); // the picture as the user has seen it

    QString shownLabel;
    bool cancellable = true;
    bool stillUp = false;
    QRgb shownCorner = 0;
    m_work.whileHeld = [&] {
        QTRY_VERIFY(m_work.arrived);
        clickAndType();
        // The view still paints the picture it had.
        shownCorner = view->grab().toImage().pixel(view->contentsRect().topLeft());
        QTRY_VERIFY(progressDialog());
        shownLabel = progressDialog()->labelText();
        cancellable = progressDialog()->cancelButton() != nullptr;
        // Esc cannot close what cannot be stopped.
        QTest::keyClick(progressDialog(), Qt::Key_Escape);
        stillUp = progressDialog() != nullptr;
    };
    if (operation) {
        QTest::mouseClick(panelButton(PanelBoxDlg::IDC_OUTLINE), Qt::LeftButton);
    } else {
        m_h->files.nextOpen = second;
        QVERIFY(AppHarness::app()->mainFrame()->OnCmdMsg(ID_FILE_OPEN));
        m_h->files.nextOpen.clear();
    }
    QCOMPARE(m_h->files.openCalls, operation ? 0 : 1);

    QCOMPARE(shownLabel, label);
    QVERIFY(!cancellable);
    QVERIFY(stillUp);
    QCOMPARE(shownCorner, m_picture.pixel(0, 0));
    QCoreApplication::processEvents();
    // One outline and nothing else; or the new picture with no history.
    QCOMPARE(g_nSnapshotTop, snapshots);
    QCOMPARE(AppHarness::app()->mainFrame()->windowTitle(),
             operation ? QStringLiteral("photo.png - Quillet")
                       : QStringLiteral("second.png - Quillet"));
    QVERIFY(!QGuiApplication::overrideCursor());
}

QUILLET_APP_TEST_MAIN(LongWorkTest)
#include "LongWorkTest.moc"
