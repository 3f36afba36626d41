// Start-up, the menu and accelerator keys and where each command lands, the command line, the
// settings kept between runs, and shut-down.
#include "AppTestSupport.h"

#include "AboutDlg.h"
#include "AcceleratorTable.h"
#include "CommandIds.h"
#include "CommandRouter.h"
#include "MainFrame.h"
#include "PanelBoxDlg.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "SnapshotStack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMenuBar>
#include <QPrintPreviewDialog>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <memory>

// What a command visibly does.
enum class Effect
{
    Nothing, // the picture, its undo history, the title and the caption stay as they were
    OpenDialog,
    SaveDialog,
    PrintDialog,
    Undo // the last change to the picture is taken back
};

// QTest's data columns and QVariant::value, used on the router's signal arguments, both need these
// types known to the meta-type system. The macro has to stand at global scope, so it cannot move
// into the unnamed namespace below.
Q_DECLARE_METATYPE(CommandRouter::Outcome)
Q_DECLARE_METATYPE(Effect)

namespace {

// One row of the expected key table. acceleratorRoutes turns each row into a test run, and
// everyAcceleratorHasARouteRow checks the rows against the live table.
struct KeyRoute
{
    // Also serves as the name of the test row, so each key should appear once.
    const char* key; // QKeySequence's portable form
    int command;
    CommandRouter::Outcome outcome;
    Effect effect;
};

// Every key of the main window's accelerator table, in table order: its command, whether a
// handler takes it, and what the user sees. Ctrl+N reaches the document's New, which does
// nothing; the application's would start the document anew and name it "Quillet" again.
constexpr CommandRouter::Outcome kHandled = CommandRouter::Outcome::Handled;
// Unhandled and Disabled look the same to the user, since nothing happens. The tests keep them
// apart because the router reports them differently: Ctrl+X comes back Unhandled, F6 Disabled.
constexpr CommandRouter::Outcome kUnhandled = CommandRouter::Outcome::Unhandled;
constexpr CommandRouter::Outcome kDisabled = CommandRouter::Outcome::Disabled;
// The order is checked, not just the contents: everyAcceleratorHasARouteRow compares these rows
// with the window's own entries as lists. A new accelerator needs its row at the same position
// here.
const KeyRoute kKeyRoutes[] = {
    {"Ctrl+N", ID_FILE_NEW, kHandled, Effect::Nothing},
    {"Ctrl+O", ID_FILE_OPEN, kHandled, Effect::OpenDialog},
    {"Ctrl+S", ID_FILE_SAVE, kHandled, Effect::SaveDialog},
    {"Ctrl+P", ID_FILE_PRINT, kHandled, Effect::PrintDialog},
    {"Ctrl+Z", ID_EDIT_UNDO, kHandled, Effect::Undo},
    {"Ctrl+X", ID_EDIT_CUT, kUnhandled, Effect::Nothing},
    {"Ctrl+C", ID_EDIT_COPY, kUnhandled, Effect::Nothing},
    {"Ctrl+V", ID_EDIT_PASTE, kUnhandled, Effect::Nothing},
    {"Alt+Backspace", ID_EDIT_UNDO, kHandled, Effect::Undo},
    {"Shift+Del", ID_EDIT_CUT, kUnhandled, Effect::Nothing},
    {"Ctrl+Ins", ID_EDIT_COPY, kUnhandled, Effect::Nothing},
    {"Shift+Ins", ID_EDIT_PASTE, kUnhandled, Effect::Nothing},
    {"F6", ID_NEXT_PANE, kDisabled, Effect::Nothing},
    {"Shift+F6", ID_PREV_PANE, kDisabled, Effect::Nothing},
};

// Joins a key and its command into one string such as "Ctrl+N=57600", so that a whole table can be
// compared as a QStringList and a mismatch shows both halves.
QString keyAndCommand(const QKeySequence& key, int command)
{
    return key.toString(QKeySequence::PortableText) + QLatin1Char('=') + QString::number(command);
}

// Opens the item's popup from the menu bar and clicks the item, as a user does; false when the
// item is not there or not enabled once its popup shows.
bool chooseFromMenu(CMainFrame* frame, const QString& item)
{
    for (QAction* popup : frame->menuBar()->actions()) {
        QMenu* menu = popup->menu();
        for (QAction* action : menu->actions()) {
            // The text must match in full, with the mnemonic mark, the tab and the key name, for
            // example "撤消(&U)\tCtrl+Z".
            if (action->text() != item)
                continue;
            // Opening the popup refreshes which items are enabled, so isEnabled is asked after the
            // popup is on the screen. Asked earlier, it could give a stale answer.
            frame->menuBar()->setActiveAction(popup);
            if (!QTest::qWaitForWindowExposed(menu) || !action->isEnabled())
                return false;
            // The click goes to the menu widget at the centre of the item's rectangle, which is
            // laid out once the menu shows. Triggering the action directly would skip the path a
            // user takes.
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                              menu->actionGeometry(action).center());
            // True says that the item was clicked. Whether its command did anything is for the
            // caller to check.
            return true;
        }
    }
    return false;
}

// The state a command could disturb, taken before and after it and compared field by field.
struct Snapshot
{
    // Not owned, and compared by address alone to tell whether the document still holds the same
    // picture object. It must not be dereferenced later, because an Open may have replaced the
    // picture since.
    const Image* image = nullptr;
    QByteArray bytes;
    int undoCount = 0;
    QString title;
    QString pathName;
    QString caption;
};

// Copies the pixels by value, so a later change made in place shows up as a difference in bytes
// even when the picture's address is the same. With no picture, image stays null and bytes stays
// empty.
Snapshot stateOf(const CQuilletDoc* doc, const QWidget* frame)
{
    Snapshot s;
    s.image = doc->m_pImage.get();
    if (const Image* image = doc->m_pImage.get()) {
        // Bits per row rounded up to whole bytes: 6 pixels at 24 bits give (144 + 7) / 8 = 18. The
        // rows are found through the pitch, but just these bytes are copied, so padding at the end
        // of a row cannot make two equal pictures differ.
        const int rowBytes = (image->GetWidth() * image->GetBPP() + 7) / 8;
        for (int y = 0; y < image->GetHeight(); ++y)
            s.bytes += QByteArray(
                reinterpret_cast<const char*>(image->GetBits() + y * image->GetPitch()), rowBytes);
    }
    // The undo depth is a global, not a member of the document. It is 1 after startWithAChange and
    // 0 once that change is undone.
    s.undoCount = g_nSnapshotTop;
    s.title = doc->GetTitle();
    s.pathName = doc->GetPathName();
    s.caption = frame->windowTitle();
    return s;
}

} // namespace

// QTest runs each private slot as a test, feeding it the rows of the slot with the same name and
// "_data" if there is one. init and cleanup run around every row, so each row gets a harness of
// its own and cleared settings. A test that needs a file, a stored setting or a prepared dialog
// answer sets it up after init and before the step that uses it.
class ShellTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ordinaryStart();
    void menuItemsCarryOutTheirCommands_data();
    void menuItemsCarryOutTheirCommands();
    void acceleratorRoutes_data();
    void acceleratorRoutes();
    void everyAcceleratorHasARouteRow();
    void commandsWithoutKeysOrItems_data();
    void commandsWithoutKeysOrItems();
    void deadKeysChangeNothing();
    void undoFromKeysAndMenu_data();
    void undoFromKeysAndMenu();
    void saveKeyNeverWritesAnEmptyFile();
    void exitNeverAsks();
    void outOfMemoryIsReportedAndSurvived();

    void commandLineFailures_data();
    void commandLineFailures();
    void commandLineOpensAFile();
    void commandLineSwitches_data();
    void commandLineSwitches();
    void printSwitches_data();
    void printSwitches();
    void printSwitchFailures();

    void settingsLiveUnderTheWizardsKey();
    void recentFilesAreKept();
    void previewPagesSetting_data();
    void previewPagesSetting();

private:
    // Returns null when the program does not start or its window does not become active. Callers
    // check this before going on.
    CMainFrame* startActive();
    // Starts with a picture whose pixel (2, 1) has been changed since its one undo copy.
    CMainFrame* startWithAChange();
    // Writes a test pattern into the harness's directory and returns its path. The default 6 by 4
    // size is large enough to contain pixel (2, 1), which startWithAChange edits.
    QString picture(const QString& name = QStringLiteral("pic.png"), int w = 6, int h = 4);

    std::unique_ptr<AppHarness> m_h;
    COLORREF m_original = 0; // pixel (2, 1) before startWithAChange changed it
};

// Clearing the settings keeps a recent file or page count stored by one test from reaching the
// next. sync writes the cleared state out at once, before a test or the program opens the settings
// through another QSettings object.
void ShellTest::init()
{
    m_h = std::make_unique<AppHarness>();
    QSettings settings = AppTest::programSettings();
    settings.clear();
    settings.sync();
}

// QTest calls this after a failed check too, so a test that returns early still gives up its
// harness before the next one is made.
void ShellTest::cleanup()
{
    m_h.reset();
}

// The window has to be active, because Qt matches a window's shortcuts against the active window.
// Key presses sent before that could go unanswered and look like a broken accelerator.
CMainFrame* ShellTest::startActive()
{
    if (!m_h->start())
        return nullptr;
    CMainFrame* frame = AppHarness::app()->mainFrame();
    frame->activateWindow();
    return QTest::qWaitForWindowActive(frame) ? frame : nullptr;
}

CMainFrame* ShellTest::startWithAChange()
{
    CMainFrame* frame = startActive();
    if (!frame)
        return nullptr;
    CQuilletDoc* doc = AppHarness::app()->document();
    if (!doc->LoadImageFile(picture()))
        return nullptr;
    // Read before the pixel is overwritten, because the undo tests compare the restored pixel with
    // this value.
    m_original = doc->m_pImage->GetPixel(2, 1);
    // The copy must be taken before SetPixel. In the other order the undo copy would already hold
    // the new colour, and undoing would restore nothing.
    PushSnapshot(*doc->m_pImage);
    doc->m_pImage->SetPixel(2, 1, RGB(1, 2, 3));
    // The first load's panel took the focus.
    frame->activateWindow();
    // The window is activated again here, since startActive did so before the panel existed.
    // Without it the key tests would type while another window is active.
    return QTest::qWaitForWindowActive(frame) ? frame : nullptr;
}

QString ShellTest::picture(const QString& name, int w, int h)
{
    return AppTest::writePicture(m_h->dir, name, AppTest::pattern(w, h));
}

// Checks the program as started with no arguments: window, menus, and the absence of a toolbar, a
// status bar, a panel and a picture.
void ShellTest::ordinaryStart()
{
    QVERIFY(m_h->start());
    CQuilletApp* app = AppHarness::app();
    CMainFrame* frame = app->mainFrame();
    QVERIFY(frame);
    QVERIFY(frame->isVisible());
    // The caption is the document's title, then " - ", then the application's name. An empty
    // document is itself titled "Quillet", hence the repeated word.
    QCOMPARE(frame->windowTitle(), QStringLiteral("Quillet - Quillet"));
    QVERIFY(!frame->windowIcon().isNull());
    QCOMPARE(app->applicationName(), QStringLiteral("Quillet"));

    const QList<QAction*> popups = frame->menuBar()->actions();
    QStringList popupTexts;
    for (const QAction* popup : popups)
        popupTexts << popup->text();
    QCOMPARE(popupTexts, (QStringList{QStringLiteral("文件(&F)"), QStringLiteral("编辑(&E)"),
                                      QStringLiteral("帮助(&H)")}));

    // As the user sees them: each popup opened, which asks afresh which items are enabled.
    const auto itemsOf = [frame](QAction* popup) {
        // Faults go into the list as extra entries beginning with "!". One comparison with the
        // expected texts then covers wording, separators, enabled state and stray shortcuts
        // together, and a failure shows which item was wrong.
        QStringList items;
        frame->menuBar()->setActiveAction(popup);
        if (!QTest::qWaitForWindowExposed(popup->menu()))
            items << QStringLiteral("!not shown");
        for (const QAction* item : popup->menu()->actions()) {
            items << (item->isSeparator() ? QStringLiteral("---") : item->text());
            // Keys come only from the accelerator table.
            if (!item->shortcut().isEmpty())
                items << QStringLiteral("!shortcut");
            if (!item->isEnabled())
                items << QStringLiteral("!disabled");
        }
        // Closed again so that the next popup opens from a clean state.
        popup->menu()->hide();
        return items;
    };
    QCOMPARE(itemsOf(popups[0]),
             (QStringList{QStringLiteral("打开(&O)...\tCtrl+O"), QStringLiteral("另存为(&A)..."),
                          QStringLiteral("---"), QStringLiteral("退出(&X)")}));
    // Undo is expected to be enabled although there is no picture and nothing to undo: no
    // "!disabled" entry follows it. The menu ends in a separator.
    QCOMPARE(itemsOf(popups[1]),
             (QStringList{QStringLiteral("撤消(&U)\tCtrl+Z"), QStringLiteral("---")}));
    // QMenu hides a separator at the end of a menu unless collapsing is turned off. The Edit menu
    // ends in one, so without this setting the user would not see it, although it would still be
    // among the menu's actions.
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

// The item column must equal the menu text exactly, because chooseFromMenu compares whole strings.
// The effect column picks the checks to run.
void ShellTest::menuItemsCarryOutTheirCommands_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("effect");
    QTest::newRow("open") << QStringLiteral("打开(&O)...\tCtrl+O") << "open";
    QTest::newRow("save as") << QStringLiteral("另存为(&A)...") << "save as";
    QTest::newRow("undo") << QStringLiteral("撤消(&U)\tCtrl+Z") << "undo";
    QTest::newRow("exit") << QStringLiteral("退出(&X)") << "exit";
    QTest::newRow("about") << QStringLiteral("关于 Quillet(&A)...") << "about";
}

// Clicks one item per row and checks both what the command did and what it left alone. Every row
// starts with a changed picture, so a command that wrongly discards or reloads it is noticed.
void ShellTest::menuItemsCarryOutTheirCommands()
{
    QFETCH(QString, item);
    QFETCH(QString, effect);
    CMainFrame* frame = startWithAChange();
    QVERIFY(frame);
    CQuilletDoc* doc = AppHarness::app()->document();
    const QString other = picture(QStringLiteral("other.png"), 9, 7);
    // Both dialog answers are prepared in every row. A command that opened the wrong dialog would
    // then be caught by the call counts below.
    m_h->files.nextOpen = other;
    m_h->files.nextSave = m_h->dir.filePath(QStringLiteral("saved.png"));
    const Snapshot before = stateOf(doc, frame);
    // The About box runs its own loop; it is closed as soon as it shows.
    QString aboutShown;
    QTimer closer;
    // A zero interval fires whenever the event loop is idle, including the dialog's own loop. The
    // timer must run before the click, because the click does not return until the box is closed.
    closer.setInterval(0);
    connect(&closer, &QTimer::timeout, this, [&] {
        // Ticks that come before the box is up find no CAboutDlg and do nothing, so the timer
        // keeps trying until it has closed the box once.
        if (auto* dialog = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            aboutShown = dialog->windowTitle();
            dialog->reject();
            closer.stop();
        }
    });
    if (effect == QLatin1String("about"))
        closer.start();
    // Made after start-up and loading, so the count of 1 covers the clicked item alone.
    QSignalSpy routed(&frame->router(), &CommandRouter::routed);
    QVERIFY(chooseFromMenu(frame, item));

    QCOMPARE(routed.size(), 1);
    // The signal's arguments are the command and then the outcome, at indexes 0 and 1.
    QCOMPARE(routed[0][1].value<CommandRouter::Outcome>(), CommandRouter::Outcome::Handled);
    QVERIFY(m_h->messages.texts.isEmpty());
    QCOMPARE(m_h->files.openCalls, effect == QLatin1String("open") ? 1 : 0);
    QCOMPARE(m_h->files.saveCalls, effect == QLatin1String("save as") ? 1 : 0);
    QCOMPARE(frame->isVisible(), effect != QLatin1String("exit"));
    QCOMPARE(aboutShown,
             effect == QLatin1String("about") ? QStringLiteral("关于 Quillet") : QString());
    // After Exit the window is hidden, but the document and the frame still exist, so their state
    // can be read in that row too.
    const Snapshot after = stateOf(doc, frame);
    if (effect == QLatin1String("open")) {
        // The document's own Open: the picture and its name, and no recent-file entry.
        QCOMPARE(doc->m_pImage->GetWidth(), 9);
        QCOMPARE(doc->m_pImage->GetHeight(), 7);
        QCOMPARE(after.title, QStringLiteral("other.png"));
        QCOMPARE(after.caption, QStringLiteral("other.png - Quillet"));
        // Opening a file drops the undo copies of the picture before it: the count was 1 and is
        // now 0.
        QCOMPARE(after.undoCount, 0);
        QVERIFY(AppHarness::app()->recentFiles().entries().isEmpty());
    } else if (effect == QLatin1String("undo")) {
        QCOMPARE(doc->m_pImage->GetPixel(2, 1), m_original);
        QCOMPARE(after.undoCount, 0);
        QCOMPARE(after.caption, before.caption);
    } else {
        // The same address and the same bytes: the picture was neither replaced nor edited in
        // place.
        QCOMPARE(after.image, before.image);
        QCOMPARE(after.bytes, before.bytes);
        QCOMPARE(after.undoCount, before.undoCount);
        // This holds for Save As as well: the caption keeps the name of the loaded file and does
        // not change to saved.png.
        QCOMPARE(after.caption, before.caption);
    }
    if (effect == QLatin1String("save as")) {
        // The suffix handed to the dialog is jpg, although the path chosen here ends in .png and
        // the picture was loaded from a .png.
        QCOMPARE(m_h->files.lastSuffix, QStringLiteral("jpg"));
        const QImage saved(m_h->files.nextSave);
        QCOMPARE(saved.size(), QSize(6, 4));
        // The mask drops the alpha byte, so only red, green and blue are compared. The edited
        // colour shows that the changed picture was saved and not the file it came from.
        QCOMPARE(saved.pixel(2, 1) & 0xFFFFFFu, qRgb(1, 2, 3) & 0xFFFFFFu);
    }
}

void ShellTest::acceleratorRoutes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("command");
    QTest::addColumn<CommandRouter::Outcome>("outcome");
    QTest::addColumn<Effect>("effect");
    for (const KeyRoute& r : kKeyRoutes)
        QTest::newRow(r.key) << QString::fromLatin1(r.key) << r.command << r.outcome << r.effect;
}

// Sends one key per row to a freshly started window. The open and save dialogs have no prepared
// answer here, so the rows check that the right dialog was asked for and that cancelling it leaves
// the picture alone.
void ShellTest::acceleratorRoutes()
{
    QFETCH(QString, key);
    QFETCH(int, command);
    QFETCH(CommandRouter::Outcome, outcome);
    QFETCH(Effect, effect);

    m_h->printing.accept = false; // the print dialog is cancelled
    CMainFrame* frame = startWithAChange();
    QVERIFY(frame);
    CQuilletDoc* doc = AppHarness::app()->document();
    const Snapshot before = stateOf(doc, frame);
    QSignalSpy routed(&frame->router(), &CommandRouter::routed);
    QTest::keySequence(frame, QKeySequence::fromString(key, QKeySequence::PortableText));

    // One report is expected for every key, including those that end Unhandled or Disabled. A
    // count of 0 would mean that the key did not reach the router at all.
    QCOMPARE(routed.size(), 1);
    QCOMPARE(routed[0][0].toInt(), command);
    QCOMPARE(routed[0][1].value<CommandRouter::Outcome>(), outcome);
    QCOMPARE(m_h->files.openCalls, effect == Effect::OpenDialog ? 1 : 0);
    QCOMPARE(m_h->files.saveCalls, effect == Effect::SaveDialog ? 1 : 0);
    QCOMPARE(m_h->printing.chooseCalls, effect == Effect::PrintDialog ? 1 : 0);
    if (effect == Effect::SaveDialog)
        QCOMPARE(m_h->files.lastSuffix, QStringLiteral("jpg")); // the Save As dialog
    if (effect == Effect::PrintDialog)
        QCOMPARE(m_h->printing.dialogParent, frame);
    QVERIFY(m_h->messages.texts.isEmpty());

    const Snapshot after = stateOf(doc, frame);
    if (effect == Effect::Undo) {
        QCOMPARE(AppHarness::app()->document()->m_pImage->GetPixel(2, 1), m_original);
        QCOMPARE(after.undoCount, 0);
    } else {
        // Dialogs that are cancelled change nothing either.
        QCOMPARE(after.image, before.image);
        QCOMPARE(after.bytes, before.bytes);
        QCOMPARE(after.undoCount, before.undoCount);
    }
    // Compared for every effect, Undo included: taking back a change does not rename the document.
    QCOMPARE(after.title, before.title);
    QCOMPARE(after.pathName, before.pathName);
    QCOMPARE(after.caption, before.caption);
}

// Ties three things together: the window's accelerator entries, the kKeyRoutes rows and the
// QShortcut objects. Adding a key in one place alone makes this test fail.
void ShellTest::everyAcceleratorHasARouteRow()
{
    QVERIFY(m_h->start());
    CMainFrame* frame = AppHarness::app()->mainFrame();
    // The keys the main window answers, as it made them from its table.
    QStringList live;
    for (const AcceleratorTable::Entry& e : frame->accelerators()->entries())
        live << keyAndCommand(e.key, e.command);
    QCOMPARE(live.size(), 14);
    // The commands are written as numbers here and as ID_ names in kKeyRoutes. A constant whose
    // value changed would slip past the rows but not past this list.
    const QStringList expected{"Ctrl+N=57600",    "Ctrl+O=57601",   "Ctrl+S=57603",
                               "Ctrl+P=57607",    "Ctrl+Z=57643",   "Ctrl+X=57635",
                               "Ctrl+C=57634",    "Ctrl+V=57637",   "Alt+Backspace=57643",
                               "Shift+Del=57635", "Ctrl+Ins=57634", "Shift+Ins=57637",
                               "F6=57680",        "Shift+F6=57681"};
    QCOMPARE(live, expected);

    // The route rows name the same keys and commands, in the same order.
    QStringList rows;
    for (const KeyRoute& r : kKeyRoutes)
        rows << keyAndCommand(
            QKeySequence::fromString(QString::fromLatin1(r.key), QKeySequence::PortableText),
            r.command);
    QCOMPARE(rows, live);

    // Each key is a shortcut of the main window, and the router offers exactly the commands
    // that a row says a handler takes.
    QStringList shortcuts;
    // These are the shortcut objects Qt really answers to, as opposed to the table they were made
    // from.
    for (const QShortcut* shortcut : frame->findChildren<QShortcut*>())
        shortcuts << shortcut->key().toString(QKeySequence::PortableText);
    // The order in which findChildren returns objects is not the point here, so both lists are
    // sorted before they are compared.
    shortcuts.sort();
    QStringList keys;
    for (const KeyRoute& r : kKeyRoutes) {
        // Parsing the key and printing it again gives the same spelling that the shortcuts'
        // toString gives, so a difference in notation does not count as a mismatch.
        keys << QKeySequence::fromString(QString::fromLatin1(r.key), QKeySequence::PortableText)
                    .toString(QKeySequence::PortableText);
        // The enabled state cannot tell Unhandled from Disabled, as both must read false. The
        // row's key is the failure message.
        QVERIFY2(frame->router().isEnabled(r.command) == (r.outcome == kHandled), r.key);
    }
    keys.sort();
    QCOMPARE(shortcuts, keys);
}

void ShellTest::commandsWithoutKeysOrItems_data()
{
    // Commands in the route that no key or menu item sends.
    QTest::addColumn<int>("command");
    QTest::addColumn<CommandRouter::Outcome>("outcome");
    QTest::addColumn<QString>("effect");
    QTest::newRow("print setup") << ID_FILE_PRINT_SETUP << kHandled << "printer setup";
    QTest::newRow("print direct") << ID_FILE_PRINT_DIRECT << kHandled << "printed";
    QTest::newRow("print preview") << ID_FILE_PRINT_PREVIEW << kHandled << "preview";
    QTest::newRow("close") << ID_FILE_CLOSE << kHandled << "closed";
    QTest::newRow("send mail") << ID_FILE_SEND_MAIL << kDisabled << "";
    // The same command appears in two rows with opposite outcomes. What differs is whether a
    // recent file was stored before the start.
    QTest::newRow("recent file, empty list") << ID_FILE_MRU_FILE1 << kDisabled << "";
    QTest::newRow("recent file") << ID_FILE_MRU_FILE1 << kHandled << "opened";
    QTest::newRow("recent file past the list") << ID_FILE_MRU_FILE1 + 1 << kDisabled << "";
    QTest::newRow("last recent file") << ID_FILE_MRU_FILE16 << kDisabled << "";
}

// Sends each command straight to the router, since there is nothing to press or click.
void ShellTest::commandsWithoutKeysOrItems()
{
    QFETCH(int, command);
    QFETCH(CommandRouter::Outcome, outcome);
    QFETCH(QString, effect);
    const bool opens = effect == QLatin1String("opened");
    const QString recent =
        QFileInfo(picture(QStringLiteral("recent.png"), 9, 7)).absoluteFilePath();
    // Stores one recent file for every row except the one that wants an empty list. With one entry
    // stored, ID_FILE_MRU_FILE1 + 1 points past the end and must be disabled. It has to be written
    // before the start, so that the program finds it in its settings.
    if (command != ID_FILE_MRU_FILE1 || opens)
        AppTest::programSettings().setValue(QStringLiteral("Recent File List/File1"), recent);
    CMainFrame* frame = startWithAChange();
    QVERIFY(frame);
    CQuilletDoc* doc = AppHarness::app()->document();
    const Snapshot before = stateOf(doc, frame);
    bool previewShown = false;
    if (effect == QLatin1String("preview")) {
        // Queued before route is called, because the preview runs its own loop and route does not
        // return until it closes. The callback fires inside that loop, notes the preview and
        // rejects it.
        QTimer::singleShot(0, this, [&previewShown] {
            if (auto* preview =
                    qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
                previewShown = true;
                preview->reject();
            }
        });
    }
    QSignalSpy routed(&frame->router(), &CommandRouter::routed);
    QCOMPARE(frame->router().route(command), outcome);
    QCOMPARE(routed.size(), 1);

    QCOMPARE(m_h->printing.setupCalls, effect == QLatin1String("printer setup") ? 1 : 0);
    QCOMPARE(m_h->printing.selectCalls, effect == QLatin1String("printed") ? 1 : 0);
    // Direct printing is the one row that leaves an output file. Printer setup and preview must
    // not produce one.
    QCOMPARE(QFile::exists(m_h->printing.outputFile), effect == QLatin1String("printed"));
    QCOMPARE(previewShown, effect == QLatin1String("preview"));
    QCOMPARE(frame->isVisible(), effect != QLatin1String("closed"));
    // Holds for the direct printing row too, which picks its printer through selectCalls without
    // showing the print dialog.
    QCOMPARE(m_h->printing.chooseCalls, 0);
    QVERIFY(m_h->messages.texts.isEmpty());
    const Snapshot after = stateOf(doc, frame);
    if (opens) {
        QCOMPARE(doc->m_pImage->GetWidth(), 9);
        QCOMPARE(after.caption, QStringLiteral("recent.png - Quillet"));
        QCOMPARE(after.undoCount, 0);
        // The opened row replaced the picture on purpose, so the comparisons with the earlier
        // state below do not apply to it.
        return;
    }
    QCOMPARE(after.image, before.image);
    QCOMPARE(after.bytes, before.bytes);
    QCOMPARE(after.undoCount, before.undoCount);
    QCOMPARE(after.caption, before.caption);
}

// Presses the keys one after another in a single session, where acceleratorRoutes starts the
// program anew for each. This would show an effect that builds up over several keys.
void ShellTest::deadKeysChangeNothing()
{
    CMainFrame* frame = startWithAChange();
    QVERIFY(frame);
    CQuilletDoc* doc = AppHarness::app()->document();

    const Snapshot before = stateOf(doc, frame);
    QSignalSpy routed(&frame->router(), &CommandRouter::routed);
    // The nine keys whose rows in kKeyRoutes have Effect::Nothing. A key that gains an effect
    // there must leave this list.
    const QStringList keys{"Ctrl+N",   "Ctrl+X",    "Ctrl+C", "Ctrl+V",  "Shift+Del",
                           "Ctrl+Ins", "Shift+Ins", "F6",     "Shift+F6"};
    for (const QString& key : keys)
        QTest::keySequence(frame, QKeySequence::fromString(key, QKeySequence::PortableText));
    QCOMPARE(routed.size(), keys.size());

    const Snapshot after = stateOf(doc, frame);
    QCOMPARE(after.image, before.image);
    QCOMPARE(after.bytes, before.bytes);
    // The one undo copy made by startWithAChange is still there, so the change can still be taken
    // back.
    QCOMPARE(after.undoCount, 1);
    QCOMPARE(after.title, before.title);
    QCOMPARE(after.pathName, before.pathName);
    QCOMPARE(after.caption, before.caption);
    // picture() writes the same file again; the call is made here for the name, which gives
    // "pic.png - Quillet".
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
    CMainFrame* frame = startWithAChange();
    QVERIFY(frame);
    CQuilletDoc* doc = AppHarness::app()->document();

    // An empty key stands for the menu item, so all three ways to undo share the checks below.
    if (key.isEmpty())
        QVERIFY(chooseFromMenu(frame, QStringLiteral("撤消(&U)\tCtrl+Z")));
    else
        QTest::keySequence(frame, QKeySequence::fromString(key, QKeySequence::PortableText));
    QCOMPARE(doc->m_pImage->GetPixel(2, 1), m_original);
    QCOMPARE(g_nSnapshotTop, 0);
}

// Covers saving over an existing file, first without a picture and then with one.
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
        // Opening the target for writing before checking for a picture would already have emptied
        // it. This comparison guards that order.
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    // With a picture the key writes the picture.
    CQuilletDoc* doc = AppHarness::app()->document();
    QVERIFY(doc->LoadImageFile(picture(QStringLiteral("in.png"), 5, 3)));
    // Loading the first picture brings up the panel, which takes the focus, so the window must be
    // active again before the next key is sent.
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+S")));
    QCOMPARE(m_h->files.saveCalls, 2);
    // The old text is gone and the file now reads as a 5 by 3 picture, so the second save did
    // overwrite it.
    QCOMPARE(QImage(target).size(), QSize(5, 3));
}

// Leaves with an edited, unsaved picture. No message box and no save dialog may appear, and the
// panel must disappear together with the main window.
void ShellTest::exitNeverAsks()
{
    CMainFrame* frame = startWithAChange();
    QVERIFY(frame);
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
    // Makes the harness's open dialog fail for lack of memory, so the error arises inside the
    // command's handler and has to be caught on the way out.
    m_h->files.outOfMemoryOnOpen = true;
    QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+O")));
    // The framework's own out-of-memory box: its Chinese text under the application title.
    QCOMPARE(m_h->messages.texts, QStringList{QStringLiteral("内存不足。")});
    QCOMPARE(m_h->messages.captions, QStringList{QStringLiteral("Quillet")});
    QVERIFY(m_h->messages.icons[0] == MessageBoxes::Icon::Exclamation);
    QVERIFY(frame->isVisible());
    // The program goes on.
    m_h->files.outOfMemoryOnOpen = false;
    QTest::keySequence(frame, QKeySequence(QStringLiteral("Ctrl+O")));
    // The failed call was counted as well, so the second Ctrl+O brings the total to 2.
    QCOMPARE(m_h->files.openCalls, 2);
}

void ShellTest::commandLineFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("directory") << "directory";
    QTest::newRow("not a picture") << "text";
}

// Each kind of bad path must lead to the same result: a running program with an empty window, one
// message and no recent-file entry.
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
        // The folder carries a picture's suffix, so the name alone does not give it away.
        QVERIFY(QDir().mkdir(path));
    } else {
        name = QStringLiteral("notes.png");
        path = m_h->dir.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("these are words, not pixels");
    }

    // The program stays, on the empty window, having said why over it.
    QVERIFY(m_h->start({path}));
    CQuilletApp* app = AppHarness::app();
    // A file that cannot be opened is not a failed start, so the exit code stays 0.
    QCOMPARE(app->exitCode(), 0);
    QVERIFY(app->mainFrame());
    QVERIFY(app->mainFrame()->isVisible());
    QCOMPARE(app->mainFrame()->windowTitle(), QStringLiteral("Quillet - Quillet"));
    QVERIFY(!app->document()->m_pImage);
    QVERIFY(app->recentFiles().entries().isEmpty());
    // The message gives the bare file name, not the full path.
    QCOMPARE(m_h->messages.texts,
             QStringList{QStringLiteral("无法将文件“%1”作为图片打开。").arg(name)});
    QVERIFY(!m_h->messages.details[0].isEmpty());

    // Word for word what a failed Open of the same file says.
    m_h->files.nextOpen = path;
    QVERIFY(app->mainFrame()->OnCmdMsg(ID_FILE_OPEN));
    QCOMPARE(m_h->messages.texts.size(), 2);
    QCOMPARE(m_h->messages.texts[1], m_h->messages.texts[0]);
    QCOMPARE(m_h->messages.details[1], m_h->messages.details[0]);
    QCOMPARE(m_h->messages.captions[1], m_h->messages.captions[0]);
    QVERIFY(app->mainFrame()->isVisible());
}

// Follows a good path from the command line through title, caption, picture, recent files and
// panel.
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
    // A file from the command line enters the recent list. The menu's Open does not, as
    // menuItemsCarryOutTheirCommands checks.
    QCOMPARE(app->recentFiles().entries(), QStringList{QFileInfo(path).absoluteFilePath()});
    QVERIFY(m_h->messages.texts.isEmpty());
    // The first load made the panel; it shows once the main window is on the screen, over the
    // view's top-left corner as it is then.
    QVERIFY(g_pPanel);
    // Polls, because the panel appears some time after start has returned. A plain QVERIFY could
    // run too early.
    QTRY_VERIFY(g_pPanel->isVisible());
    QCOMPARE(g_pPanel->pos(), AppTest::viewClientCorner(app->mainFrame()));
}

// Requests for information end with code 0, a command line that cannot be accepted with code 2.
// The two file names are not created, as the switch rows are decided before any window exists.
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
    // start returns false whenever the program is not to go on running, even for --help. The exit
    // code tells success from failure.
    QVERIFY(!m_h->start(arguments));
    QCOMPARE(AppHarness::app()->exitCode(), exitCode);
    QVERIFY(!AppHarness::app()->mainFrame());
    QVERIFY(m_h->messages.texts.isEmpty());
}

void ShellTest::printSwitches_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QString>("printer");
    // With plain --print or -p no printer is named, and the name that reaches the printing side is
    // expected to be empty.
    QTest::newRow("--print") << QStringList{"--print"} << "";
    QTest::newRow("-p") << QStringList{"-p"} << "";
    QTest::newRow("--print-to") << QStringList{"--print-to", "Office"} << "Office";
}

void ShellTest::printSwitches()
{
    QFETCH(QStringList, switches);
    QFETCH(QString, printer);
    const QString path = picture(QStringLiteral("job.png"), 8, 6);
    // Printing ends the program, so start returns false although the job succeeded. Code 0 and the
    // one-page output below are the signs of success.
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
    // Loading a picture normally makes the panel, but not when the picture is loaded just to be
    // printed.
    QVERIFY(!g_pPanel);
    QVERIFY(m_h->messages.texts.isEmpty());
}

// Starts the program twice on one harness, so the counters and messages carry over from the first
// run to the second.
void ShellTest::printSwitchFailures()
{
    // No file to print.
    QVERIFY(!m_h->start({QStringLiteral("--print"), m_h->dir.filePath("gone.png")}));
    QVERIFY(AppHarness::app()->exitCode() != 0);
    QCOMPARE(m_h->printing.selectCalls, 0);
    QCOMPARE(m_h->messages.texts.size(), 1);
    QVERIFY(m_h->messages.texts[0].contains(QStringLiteral("gone.png")));
    // Ends the first run before the second start.
    AppHarness::app()->ExitInstance();

    // No printer.
    m_h->messages.texts.clear();
    // Here the refusal applies to choosing the named printer, not to the print dialog.
    m_h->printing.accept = false;
    QVERIFY(!m_h->start({QStringLiteral("--print-to"), QStringLiteral("Nowhere"), picture()}));
    QVERIFY(AppHarness::app()->exitCode() != 0);
    // The first run stopped before selecting a printer, so the total over both runs is 1.
    QCOMPARE(m_h->printing.selectCalls, 1);
    QCOMPARE(m_h->messages.texts, QStringList{QStringLiteral("打印失败")});
    QVERIFY(!QFile::exists(m_h->printing.outputFile));
}

void ShellTest::settingsLiveUnderTheWizardsKey()
{
    // The settings key the application wizard gives a program, with the application title under
    // it: on this platform a file of that name under the user's configuration folder.
    const QString path = QFileInfo(picture(QStringLiteral("kept.png"))).absoluteFilePath();
    QVERIFY(m_h->start({path}));
    // The settings file is looked at after the program has shut down, so that whatever it stores
    // on the way out is there.
    QCOMPARE(AppHarness::app()->ExitInstance(), 0);
    const QString file =
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
            .filePath(QStringLiteral("应用程序向导生成的本地应用程序/Quillet.conf"));
    QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    // Opened by its path instead of through AppTest::programSettings. If the helper and the
    // program agreed on a wrong place, this test would still notice.
    const QSettings settings(file, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Recent File List/File1")).toString(), path);
}

void ShellTest::recentFilesAreKept()
{
    {
        // The inner block destroys this object before the program starts, which writes the four
        // entries out. The /old paths do not exist and need not, since they are not opened.
        QSettings settings = AppTest::programSettings();
        for (int i = 1; i <= 4; ++i)
            settings.setValue(QStringLiteral("Recent File List/File%1").arg(i),
                              QStringLiteral("/old/%1.png").arg(i));
    }
    const QString path = QFileInfo(picture(QStringLiteral("newest.png"))).absoluteFilePath();
    QVERIFY(m_h->start({path}));
    // Four old entries and one new one would make five, but the list holds four. The new file goes
    // first, the others move down one place, and /old/4.png drops off.
    QCOMPARE(AppHarness::app()->recentFiles().count(), 4);
    QCOMPARE(AppHarness::app()->ExitInstance(), 0);

    QSettings settings = AppTest::programSettings();
    settings.beginGroup(QStringLiteral("Recent File List"));
    // Also shows that no File5 entry was left behind.
    QCOMPARE(settings.childKeys().size(), 4);
    QCOMPARE(settings.value("File1").toString(), path);
    QCOMPARE(settings.value("File2").toString(), QStringLiteral("/old/1.png"));
    QCOMPARE(settings.value("File4").toString(), QStringLiteral("/old/3.png"));
}

// 0 marks the row where nothing is stored, which is also the value previewPages gives when the
// setting is absent.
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
        AppTest::programSettings().setValue(QStringLiteral("Settings/PreviewPages"), stored);
    QVERIFY(m_h->start());
    QCOMPARE(AppHarness::app()->previewPages(), stored);
    AppHarness::app()->ExitInstance();
    const QSettings settings = AppTest::programSettings();
    // The absent row must stay absent: a run that met no setting may not write a 0 back on exit.
    QCOMPARE(settings.contains(QStringLiteral("Settings/PreviewPages")), stored != 0);
    if (stored != 0)
        QCOMPARE(settings.value(QStringLiteral("Settings/PreviewPages")).toInt(), stored);
}

QUILLET_APP_TEST_MAIN(ShellTest)
#include "ShellTest.moc"
