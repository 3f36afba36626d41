// Start-up, the menu and accelerator keys and where each command lands, the command line, the
// settings kept between runs, and shut-down.
#include "AppTestSupport.h"

#include "AcceleratorTable.h"
#include "CommandIds.h"
#include "CommandMap.h"
#include "CommandRouter.h"
#include "MainFrame.h"
#include "PanelBoxDlg.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "Resources.h"
#include "SnapshotStack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolBar>

#include <memory>

Q_DECLARE_METATYPE(CommandRouter::Outcome)

namespace {

QSettings programSettings()
{
    return QSettings(Resources::settings().value(QLatin1String("organization")).toString(),
                     QStringLiteral("Quillet"));
}

struct Snapshot
{
    const Image* image = nullptr;
    QByteArray bytes;
    int undoCount = 0;
    QString title;
    QString pathName;
    QString caption;
};

Snapshot stateOf(const CQuilletDoc* doc, const QWidget* frame)
{
    Snapshot s;
    s.image = doc->m_pImage.get();
    if (const Image* image = doc->m_pImage.get()) {
        const int rowBytes = (image->GetWidth() * image->GetBPP() + 7) / 8;
        for (int y = 0; y < image->GetHeight(); ++y)
            s.bytes += QByteArray(
                reinterpret_cast<const char*>(image->GetBits() + y * image->GetPitch()), rowBytes);
    }
    s.undoCount = g_nSnapshotTop;
    s.title = doc->GetTitle();
    s.pathName = doc->GetPathName();
    s.caption = frame->windowTitle();
    return s;
}

} // namespace

class ShellTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ordinaryStart();
    void menuItemsReachTheirHandlers_data();
    void menuItemsReachTheirHandlers();
    void acceleratorRoutes_data();
    void acceleratorRoutes();
    void everyAcceleratorHasARouteRow();
    void deadKeysChangeNothing();
    void undoFromKeysAndMenu_data();
    void undoFromKeysAndMenu();
    void saveKeyNeverWritesAnEmptyFile();
    void exitNeverAsks();
    void outOfMemoryIsReportedAndSurvived();

    void routerTakesTheFirstEntry();
    void routerDropsDisabledAndUnhandled();

    void commandLineFailures_data();
    void commandLineFailures();
    void commandLineOpensAFile();
    void commandLineSwitches_data();
    void commandLineSwitches();
    void printSwitches_data();
    void printSwitches();
    void printSwitchFailures();

    void recentFilesAreKept();
    void previewPagesSetting_data();
    void previewPagesSetting();

private:
    CMainFrame* startActive();
    QString picture(const QString& name = QStringLiteral("pic.png"), int w = 6, int h = 4);

    std::unique_ptr<AppHarness> m_h;
};

void ShellTest::init()
{
    m_h = std::make_unique<AppHarness>();
    QSettings settings = programSettings();
    settings.clear();
    settings.sync();
}

void ShellTest::cleanup()
{
    m_h.reset();
}

CMainFrame* ShellTest::startActive()
{
    if (!m_h->start())
        return nullptr;
    CMainFrame* frame = AppHarness::app()->mainFrame();
    frame->activateWindow();
    return QTest::qWaitForWindowActive(frame) ? frame : nullptr;
}

QString ShellTest::picture(const QString& name, int w, int h)
{
    return AppTest::writePicture(m_h->dir, name, AppTest::pattern(w, h));
}

void ShellTest::ordinaryStart()
{
    QVERIFY(m_h->start());
    CQuilletApp* app = AppHarness::app();
    CMainFrame* frame = app->mainFrame();
    QVERIFY(frame);
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->windowTitle(), QStringLiteral("Quillet - Quillet"));
    QVERIFY(!frame->windowIcon().isNull());
    QCOMPARE(app->applicationName(), QStringLiteral("Quillet"));

    const QList<QAction*> popups = frame->menuBar()->actions();
    QStringList popupTexts;
    for (const QAction* popup : popups)
        popupTexts << popup->text();
    QCOMPARE(popupTexts, (QStringList{QStringLiteral("文件(&F)"), QStringLiteral("编辑(&E)"),
                                      QStringLiteral("帮助(&H)")}));

    const auto itemsOf = [](const QAction* popup) {
        QStringList items;
        for (const QAction* item : popup->menu()->actions()) {
            items << (item->isSeparator() ? QStringLiteral("---") : item->text());
            // Keys come only from the accelerator table.
            if (!item->shortcut().isEmpty())
                items << QStringLiteral("!shortcut");
            if (!item->isEnabled())
                items << QStringLiteral("!disabled");
        }
        return items;
    };
    QCOMPARE(itemsOf(popups[0]),
             (QStringList{QStringLiteral("打开(&O)...\tCtrl+O"), QStringLiteral("另存为(&A)..."),
                          QStringLiteral("---"), QStringLiteral("退出(&X)")}));
    QCOMPARE(itemsOf(popups[1]),
             (QStringList{QStringLiteral("撤消(&U)\tCtrl+Z"), QStringLiteral("---")}));
    QVERIFY(!popups[1]->menu()->separatorsCollapsible());
    QCOMPARE(itemsOf(popups[2]), (QStringList{QStringLiteral("关于 Quillet(&A)...")}));

    QVERIFY(frame->findChildren<QToolBar*>().isEmpty());
    QVERIFY(frame->findChildren<QStatusBar*>().isEmpty());
    QCOMPARE(frame->centralWidget(), app->view());
    QVERIFY(!g_pPanel);
    QVERIFY(frame->findChildren<PanelBoxDlg*>().isEmpty());
    QCOMPARE(app->document()->GetTitle(), QStringLiteral("Quillet"));
    QVERIFY(app->document()->GetPathName().isEmpty());
    QVERIFY(!app->document()->m_pImage);
}

void ShellTest::menuItemsReachTheirHandlers_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("handler");
    QTest::newRow("open") << QStringLiteral("打开(&O)...\tCtrl+O")
                          << QStringLiteral("CQuilletDoc::OnFileOpen");
    QTest::newRow("save as") << QStringLiteral("另存为(&A)...")
                             << QStringLiteral("CQuilletDoc::OnFileSaveAs");
    QTest::newRow("undo") << QStringLiteral("撤消(&U)\tCtrl+Z")
                          << QStringLiteral("CQuilletDoc::OnEditUndo");
    QTest::newRow("exit") << QStringLiteral("退出(&X)") << QStringLiteral("CQuilletApp::OnAppExit");
}

void ShellTest::menuItemsReachTheirHandlers()
{
    QFETCH(QString, item);
    QFETCH(QString, handler);
    QVERIFY(m_h->start());
    CMainFrame* frame = AppHarness::app()->mainFrame();
    QAction* action = nullptr;
    for (QAction* popup : frame->menuBar()->actions())
        for (QAction* candidate : popup->menu()->actions())
            if (candidate->text() == item)
                action = candidate;
    QVERIFY(action);
    QSignalSpy routed(&frame->router(), &CommandRouter::routed);
    action->trigger();
    QCOMPARE(routed.size(), 1);
    QCOMPARE(routed[0][2].toString(), handler);
}

void ShellTest::acceleratorRoutes_data()
{
    using Outcome = CommandRouter::Outcome;
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("command");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QString>("dialog"); // the dialog the handler opens, if any

    const QString doc = QStringLiteral("CQuilletDoc::");
    QTest::newRow("Ctrl+N") << "Ctrl+N" << ID_FILE_NEW << Outcome::Handled << doc + "OnFileNew"
                            << "";
    QTest::newRow("Ctrl+O") << "Ctrl+O" << ID_FILE_OPEN << Outcome::Handled << doc + "OnFileOpen"
                            << "open";
    QTest::newRow("Ctrl+S") << "Ctrl+S" << ID_FILE_SAVE << Outcome::Handled << doc + "OnFileSave"
                            << "save";
    QTest::newRow("Ctrl+P") << "Ctrl+P" << ID_FILE_PRINT << Outcome::Handled
                            << "CQuilletView::OnFilePrint"
                            << "print";
    QTest::newRow("Ctrl+Z") << "Ctrl+Z" << ID_EDIT_UNDO << Outcome::Handled << doc + "OnEditUndo"
                            << "";
    QTest::newRow("Ctrl+X") << "Ctrl+X" << ID_EDIT_CUT << Outcome::Unhandled << ""
                            << "";
    QTest::newRow("Ctrl+C") << "Ctrl+C" << ID_EDIT_COPY << Outcome::Unhandled << ""
                            << "";
    QTest::newRow("Ctrl+V") << "Ctrl+V" << ID_EDIT_PASTE << Outcome::Unhandled << ""
                            << "";
    QTest::newRow("Alt+Backspace")
        << "Alt+Backspace" << ID_EDIT_UNDO << Outcome::Handled << doc + "OnEditUndo"
        << "";
    QTest::newRow("Shift+Del") << "Shift+Del" << ID_EDIT_CUT << Outcome::Unhandled << ""
                               << "";
    QTest::newRow("Ctrl+Ins") << "Ctrl+Ins" << ID_EDIT_COPY << Outcome::Unhandled << ""
                              << "";
    QTest::newRow("Shift+Ins") << "Shift+Ins" << ID_EDIT_PASTE << Outcome::Unhandled << ""
                               << "";
    QTest::newRow("F6") << "F6" << ID_NEXT_PANE << Outcome::Disabled << ""
                        << "";
    QTest::newRow("Shift+F6") << "Shift+F6" << ID_PREV_PANE << Outcome::Disabled << ""
                              << "";
}

void ShellTest::acceleratorRoutes()
{
    QFETCH(QString, key);
    QFETCH(int, command);
    QFETCH(CommandRouter::Outcome, outcome);
    QFETCH(QString, handler);
    QFETCH(QString, dialog);

    m_h->printing.accept = false; // the print dialog is cancelled
    CMainFrame* frame = startActive();
    QVERIFY(frame);
    QSignalSpy routed(&frame->router(), &CommandRouter::routed);
    QTest::keySequence(frame, QKeySequence::fromString(key, QKeySequence::PortableText));

    QCOMPARE(routed.size(), 1);
    QCOMPARE(routed[0][0].toInt(), command);
    QCOMPARE(routed[0][1].value<CommandRouter::Outcome>(), outcome);
    QCOMPARE(routed[0][2].toString(), handler);
    QCOMPARE(m_h->files.openCalls, dialog == QLatin1String("open") ? 1 : 0);
    QCOMPARE(m_h->files.saveCalls, dialog == QLatin1String("save") ? 1 : 0);
    QCOMPARE(m_h->printing.chooseCalls, dialog == QLatin1String("print") ? 1 : 0);
    if (dialog == QLatin1String("save"))
        QCOMPARE(m_h->files.lastSuffix, QStringLiteral("jpg")); // the Save As dialog
    if (dialog == QLatin1String("print"))
        QCOMPARE(m_h->printing.dialogParent, frame);
    QVERIFY(m_h->messages.texts.isEmpty());
}

void ShellTest::everyAcceleratorHasARouteRow()
{
    // The rows above name every key of the table, with its command.
    QStringList table;
    for (const AcceleratorTable::Entry& e : AcceleratorTable::parse(Resources::accelerators(128)))
        table << e.key.toString(QKeySequence::PortableText) + QLatin1Char('=') +
                     QString::number(e.command);
    QCOMPARE(table.size(), 14);
    const QStringList expected{"Ctrl+N=57600",    "Ctrl+O=57601",   "Ctrl+S=57603",
                               "Ctrl+P=57607",    "Ctrl+Z=57643",   "Ctrl+X=57635",
                               "Ctrl+C=57634",    "Ctrl+V=57637",   "Alt+Backspace=57643",
                               "Shift+Del=57635", "Ctrl+Ins=57634", "Shift+Ins=57637",
                               "F6=57680",        "Shift+F6=57681"};
    QCOMPARE(table, expected);
}

void ShellTest::deadKeysChangeNothing()
{
    CMainFrame* frame = startActive();
    QVERIFY(frame);
    CQuilletDoc* doc = AppHarness::app()->document();
    QVERIFY(doc->LoadImageFile(picture()));
    PushSnapshot(*doc->m_pImage);
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));

    const Snapshot before = stateOf(doc, frame);
    QSignalSpy routed(&frame->router(), &CommandRouter::routed);
    const QStringList keys{"Ctrl+N",   "Ctrl+X",    "Ctrl+C", "Ctrl+V",  "Shift+Del",
                           "Ctrl+Ins", "Shift+Ins", "F6",     "Shift+F6"};
    for (const QString& key : keys)
        QTest::keySequence(frame, QKeySequence::fromString(key, QKeySequence::PortableText));
    QCOMPARE(routed.size(), keys.size());

    const Snapshot after = stateOf(doc, frame);
    QCOMPARE(after.image, before.image);
    QCOMPARE(after.bytes, before.bytes);
    QCOMPARE(after.undoCount, 1);
    QCOMPARE(after.title, before.title);
    QCOMPARE(after.pathName, before.pathName);
    QCOMPARE(after.caption, before.caption);
    QCOMPARE(after.caption, QFileInfo(picture()).fileName() + QStringLiteral(" - Quillet"));
    QVERIFY(m_h->messages.texts.isEmpty());
    QCOMPARE(m_h->files.openCalls + m_h->files.saveCalls + m_h->printing.chooseCalls, 0);
}

void ShellTest::undoFromKeysAndMenu_data()
{
    QTest::addColumn<QString>("key"); // empty: the menu item
    QTest::newRow("Ctrl+Z") << "Ctrl+Z";
    QTest::newRow("Alt+Backspace") << "Alt+Backspace";
    QTest::newRow("menu") << "";
}

void ShellTest::undoFromKeysAndMenu()
{
    QFETCH(QString, key);
    CMainFrame* frame = startActive();
    QVERIFY(frame);
    CQuilletDoc* doc = AppHarness::app()->document();
    QVERIFY(doc->LoadImageFile(picture()));
    const COLORREF original = doc->m_pImage->GetPixel(2, 1);
    PushSnapshot(*doc->m_pImage);
    doc->m_pImage->SetPixel(2, 1, RGB(1, 2, 3));
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));

    if (key.isEmpty()) {
        frame->menuBar()->actions().at(1)->menu()->actions().at(0)->trigger();
    } else {
        QTest::keySequence(frame, QKeySequence::fromString(key, QKeySequence::PortableText));
    }
    QCOMPARE(doc->m_pImage->GetPixel(2, 1), original);
    QCOMPARE(g_nSnapshotTop, 0);
}

void ShellTest::saveKeyNeverWritesAnEmptyFile()
{
    CMainFrame* frame = startActive();
    QVERIFY(frame);
    const QString target = m_h->dir.filePath(QStringLiteral("kept.png"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    m_h->files.nextSave = target;

    // No picture yet: the save fails, is reported, and the file is left alone.
    QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+S")));
    QCOMPARE(m_h->files.saveCalls, 1);
    QCOMPARE(m_h->messages.texts, QStringList{QStringLiteral("保存失败")});
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    // With a picture the key writes the picture.
    CQuilletDoc* doc = AppHarness::app()->document();
    QVERIFY(doc->LoadImageFile(picture(QStringLiteral("in.png"), 5, 3)));
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+S")));
    QCOMPARE(m_h->files.saveCalls, 2);
    QCOMPARE(QImage(target).size(), QSize(5, 3));
}

void ShellTest::exitNeverAsks()
{
    CMainFrame* frame = startActive();
    QVERIFY(frame);
    CQuilletDoc* doc = AppHarness::app()->document();
    QVERIFY(doc->LoadImageFile(picture()));
    PushSnapshot(*doc->m_pImage);
    doc->m_pImage->SetPixel(0, 0, RGB(9, 9, 9));
    QVERIFY(g_pPanel);
    QVERIFY(g_pPanel->isVisible());

    QVERIFY(frame->OnCmdMsg(ID_APP_EXIT));
    QVERIFY(!frame->isVisible());
    QVERIFY(!g_pPanel->isVisible());
    QVERIFY(m_h->messages.texts.isEmpty());
    QCOMPARE(m_h->files.saveCalls, 0);
}

void ShellTest::outOfMemoryIsReportedAndSurvived()
{
    CMainFrame* frame = startActive();
    QVERIFY(frame);
    m_h->files.outOfMemoryOnOpen = true;
    QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(m_h->messages.texts, QStringList{Resources::string(61704)});
    QVERIFY(frame->isVisible());
    // The program goes on.
    m_h->files.outOfMemoryOnOpen = false;
    QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(m_h->files.openCalls, 2);
}

void ShellTest::routerTakesTheFirstEntry()
{
    QStringList calls;
    CommandMap view(QStringLiteral("View"));
    CommandMap doc(QStringLiteral("Doc"));
    CommandMap app(QStringLiteral("App"));
    view.on(1, QStringLiteral("OnOne"), [&] { calls << "view 1"; });
    doc.on(1, QStringLiteral("OnOne"), [&] { calls << "doc 1"; })
        .on(2, QStringLiteral("OnTwo"), [&] { calls << "doc 2"; });
    app.on(2, QStringLiteral("OnTwo"), [&] { calls << "app 2"; })
        .on(3, QStringLiteral("OnThree"), [&] { calls << "app 3"; });
    CommandRouter router;
    router.setRoute([&] { return std::vector<const CommandMap*>{&view, &doc, &app}; });
    QSignalSpy routed(&router, &CommandRouter::routed);

    QCOMPARE(router.route(1), CommandRouter::Outcome::Handled);
    QCOMPARE(router.route(2), CommandRouter::Outcome::Handled);
    QCOMPARE(router.route(3), CommandRouter::Outcome::Handled);
    QCOMPARE(calls, (QStringList{"view 1", "doc 2", "app 3"}));
    QCOMPARE(routed[1][2].toString(), QStringLiteral("Doc::OnTwo"));

    // A handler that runs out of memory is abandoned and reported.
    int reported = 0;
    router.setOutOfMemoryHandler([&] { ++reported; });
    app.on(4, QStringLiteral("OnFour"), [] { throw std::bad_alloc(); });
    QCOMPARE(router.route(4), CommandRouter::Outcome::Handled);
    QCOMPARE(reported, 1);
}

void ShellTest::routerDropsDisabledAndUnhandled()
{
    int later = 0;
    CommandMap first(QStringLiteral("First"));
    CommandMap second(QStringLiteral("Second"));
    first.on(
        5, QStringLiteral("OnFive"), [] {}, [] { return false; });
    second.on(5, QStringLiteral("OnFive"), [&] { ++later; });
    CommandRouter router;
    router.setRoute([&] { return std::vector<const CommandMap*>{&first, &second}; });

    QCOMPARE(router.route(5), CommandRouter::Outcome::Disabled);
    QCOMPARE(later, 0);
    QVERIFY(!router.isEnabled(5));
    QCOMPARE(router.route(6), CommandRouter::Outcome::Unhandled);
    QVERIFY(!router.isEnabled(6));
}

void ShellTest::commandLineFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("directory") << "directory";
    QTest::newRow("not a picture") << "text";
}

void ShellTest::commandLineFailures()
{
    QFETCH(QString, kind);
    QString path;
    QString name;
    if (kind == QLatin1String("missing")) {
        name = QStringLiteral("nowhere.png");
        path = m_h->dir.filePath(name);
    } else if (kind == QLatin1String("directory")) {
        name = QStringLiteral("folder.png");
        path = m_h->dir.filePath(name);
        QVERIFY(QDir().mkdir(path));
    } else {
        name = QStringLiteral("notes.png");
        path = m_h->dir.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("these are words, not pixels");
    }

    QVERIFY(!m_h->start({path}));
    QVERIFY(AppHarness::app()->exitCode() != 0);
    QCOMPARE(m_h->messages.texts.size(), 1);
    QVERIFY2(m_h->messages.texts[0].contains(name), qPrintable(m_h->messages.texts[0]));
    QVERIFY(!AppHarness::app()->mainFrame());
    QVERIFY(AppHarness::app()->recentFiles().entries().isEmpty());
}

void ShellTest::commandLineOpensAFile()
{
    const QString path = picture(QStringLiteral("start.png"), 7, 5);
    QVERIFY(m_h->start({path}));
    CQuilletApp* app = AppHarness::app();
    CQuilletDoc* doc = app->document();
    QCOMPARE(app->exitCode(), 0);
    QCOMPARE(doc->GetTitle(), QStringLiteral("start.png"));
    QCOMPARE(doc->GetPathName(), QFileInfo(path).absoluteFilePath());
    QCOMPARE(app->mainFrame()->windowTitle(), QStringLiteral("start.png - Quillet"));
    QVERIFY(doc->m_pImage);
    QCOMPARE(doc->m_pImage->GetWidth(), 7);
    QCOMPARE(doc->m_pImage->GetHeight(), 5);
    QCOMPARE(app->recentFiles().entries(), QStringList{QFileInfo(path).absoluteFilePath()});
    QVERIFY(m_h->messages.texts.isEmpty());
    // The first load made the panel; it shows once the main window is on the screen, over the
    // view's top-left corner as it is then.
    QVERIFY(g_pPanel);
    QTRY_VERIFY(g_pPanel->isVisible());
    QCOMPARE(g_pPanel->pos(), PanelBoxDlg::clientCorner(app->view()));
}

void ShellTest::commandLineSwitches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("help") << QStringList{"--help"} << 0;
    QTest::newRow("help with Qt's options") << QStringList{"--help-all"} << 0;
    QTest::newRow("version") << QStringList{"--version"} << 0;
    QTest::newRow("unknown switch") << QStringList{"--frobnicate"} << 2;
    QTest::newRow("two files") << QStringList{"a.png", "b.png"} << 2;
    QTest::newRow("print without file") << QStringList{"--print"} << 2;
}

void ShellTest::commandLineSwitches()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QVERIFY(!m_h->start(arguments));
    QCOMPARE(AppHarness::app()->exitCode(), exitCode);
    QVERIFY(!AppHarness::app()->mainFrame());
    QVERIFY(m_h->messages.texts.isEmpty());
}

void ShellTest::printSwitches_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QString>("printer");
    QTest::newRow("--print") << QStringList{"--print"} << "";
    QTest::newRow("-p") << QStringList{"-p"} << "";
    QTest::newRow("--print-to") << QStringList{"--print-to", "Office"} << "Office";
}

void ShellTest::printSwitches()
{
    QFETCH(QStringList, switches);
    QFETCH(QString, printer);
    const QString path = picture(QStringLiteral("job.png"), 8, 6);
    QVERIFY(!m_h->start(switches + QStringList{path}));
    CQuilletApp* app = AppHarness::app();
    QCOMPARE(app->exitCode(), 0);
    QCOMPARE(m_h->printing.selectCalls, 1);
    QCOMPARE(m_h->printing.chooseCalls, 0);
    QCOMPARE(m_h->printing.selectedPrinter, printer);
    QCOMPARE(m_h->printing.docName, QStringLiteral("job.png"));
    QFile pdf(m_h->printing.outputFile);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QCOMPARE(AppTest::pdfPageCount(pdf.readAll()), 1);
    // Printing shows no window.
    QVERIFY(!app->mainFrame()->isVisible());
    QVERIFY(!g_pPanel);
    QVERIFY(m_h->messages.texts.isEmpty());
}

void ShellTest::printSwitchFailures()
{
    // No file to print.
    QVERIFY(!m_h->start({QStringLiteral("--print"), m_h->dir.filePath("gone.png")}));
    QVERIFY(AppHarness::app()->exitCode() != 0);
    QCOMPARE(m_h->printing.selectCalls, 0);
    QCOMPARE(m_h->messages.texts.size(), 1);
    QVERIFY(m_h->messages.texts[0].contains(QStringLiteral("gone.png")));
    AppHarness::app()->ExitInstance();

    // No printer.
    m_h->messages.texts.clear();
    m_h->printing.accept = false;
    QVERIFY(!m_h->start({QStringLiteral("--print-to"), QStringLiteral("Nowhere"), picture()}));
    QVERIFY(AppHarness::app()->exitCode() != 0);
    QCOMPARE(m_h->printing.selectCalls, 1);
    QCOMPARE(m_h->messages.texts, QStringList{QStringLiteral("打印失败")});
    QVERIFY(!QFile::exists(m_h->printing.outputFile));
}

void ShellTest::recentFilesAreKept()
{
    {
        QSettings settings = programSettings();
        for (int i = 1; i <= 4; ++i)
            settings.setValue(QStringLiteral("Recent File List/File%1").arg(i),
                              QStringLiteral("/old/%1.png").arg(i));
    }
    const QString path = QFileInfo(picture(QStringLiteral("newest.png"))).absoluteFilePath();
    QVERIFY(m_h->start({path}));
    QCOMPARE(AppHarness::app()->recentFiles().count(), 4);
    QCOMPARE(AppHarness::app()->ExitInstance(), 0);

    QSettings settings = programSettings();
    settings.beginGroup(QStringLiteral("Recent File List"));
    QCOMPARE(settings.childKeys().size(), 4);
    QCOMPARE(settings.value("File1").toString(), path);
    QCOMPARE(settings.value("File2").toString(), QStringLiteral("/old/1.png"));
    QCOMPARE(settings.value("File4").toString(), QStringLiteral("/old/3.png"));
}

void ShellTest::previewPagesSetting_data()
{
    QTest::addColumn<int>("stored"); // 0: absent
    QTest::newRow("absent") << 0;
    QTest::newRow("two") << 2;
}

void ShellTest::previewPagesSetting()
{
    QFETCH(int, stored);
    if (stored != 0)
        programSettings().setValue(QStringLiteral("Settings/PreviewPages"), stored);
    QVERIFY(m_h->start());
    QCOMPARE(AppHarness::app()->previewPages(), stored);
    AppHarness::app()->ExitInstance();
    const QSettings settings = programSettings();
    QCOMPARE(settings.contains(QStringLiteral("Settings/PreviewPages")), stored != 0);
    if (stored != 0)
        QCOMPARE(settings.value(QStringLiteral("Settings/PreviewPages")).toInt(), stored);
}

QUILLET_APP_TEST_MAIN(ShellTest)
#include "ShellTest.moc"
