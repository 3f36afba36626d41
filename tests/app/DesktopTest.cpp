// The program as a desktop user meets it: Qt's dialogs in Chinese, the file dialogs' filters,
// failure boxes that say why, the panel coming back where it was left, exact printing, and what a
// desktop needs to offer the program for a file.
#include "AppTestSupport.h"

#include "AboutDlg.h"
#include "CommandIds.h"
#include "MainFrame.h"
#include "PanelBoxDlg.h"
#include "PrintImage.h"
#include "QtFileDialogs.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "ReasonText.h"
#include "Resources.h"
#include "SnapshotStack.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// True as soon as one UTF-16 unit lies in U+4E00 to U+9FFF. "打开(O)" passes through its first
// character, while "PDF", an empty text or Chinese punctuation alone does not.
bool hasChinese(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

// Runs `drive` on the file dialog that `open` shows, once it is up; the dialog is rejected
// afterwards unless `drive` has closed it.
void whileDialogShows(const std::function<void(QFileDialog*)>& drive)
{
    // The call that opens the dialog blocks in the dialog's own event loop, so this has to be
    // called first: the zero timer waits and fires once that loop runs. `drive` is copied into the
    // timer, but whatever it captured by reference must live until the dialog closes.
    QTimer::singleShot(0, [drive] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        drive(dialog);
        // A Return key sent by `drive` may already have accepted the dialog. One that is still
        // open has to be rejected here, or the blocked call would never come back to the test.
        if (dialog->isVisible())
            dialog->reject();
    });
}

// Drops each "&" that is not followed by another one: "&Open" becomes "Open" and "A&&B" becomes
// "A&B". In "打开(&O)" only the sign goes, so the letter in brackets stays behind.
QString stripMnemonic(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

} // namespace

// Each test row gets its own AppHarness, built in init() and destroyed in cleanup(), so files,
// prepared dialog answers and recorded messages do not carry over to the next row. Tests of the
// running program call start() first; those that need only a dialog or a text conversion leave it
// out.
class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileDialogsSpeakChinese_data();
    void fileDialogsSpeakChinese();
    void standardDialogsSpeakChinese();
    void saveAsTakesTheChosenFiltersExtension_data();
    void saveAsTakesTheChosenFiltersExtension();
    void saveAsAsksBeforeReplacingAFile_data();
    void saveAsAsksBeforeReplacingAFile();
    void openAllFilesListsNamesWithoutADot();

    void aboutBoxHasAModalDialogFrame();

    void reasonsReadInChinese_data();
    void reasonsReadInChinese();
    void failuresSayWhy_data();
    void failuresSayWhy();
    void namesAndReasonsShowOnOneLine();

    void titleFollowsEverySuccessfulLoad();
    void panelComesBackWhereTheUserLeftIt();
    void doubleClickBeforeAnyPictureDoesNothing();
    void failedLoadLeavesAHiddenPanelHidden();

    void printsExactlyToPdf_data();
    void printsExactlyToPdf();

    void desktopEntryOffersEveryReadableFormat();
    void iconsAtEveryThemeSize();

private:
    CQuilletDoc* start(const QStringList& arguments = {});
    QString picture(const QString& name, const QImage& image)
    {
        return AppTest::writePicture(m_h->dir, name, image);
    }

    // Set only between init() and cleanup(), and null outside a test row.
    std::unique_ptr<AppHarness> m_h;
};

void DesktopTest::init()
{
    m_h = std::make_unique<AppHarness>();
}

void DesktopTest::cleanup()
{
    // The harness goes away here and not with the test object, so one row's program is gone before
    // the next row builds its own.
    m_h.reset();
}

// Starts the program and returns its document, or null if the start fails or the main window is
// not exposed in time. Callers check the result with QVERIFY, which ends the test at that point.
CQuilletDoc* DesktopTest::start(const QStringList& arguments)
{
    if (!m_h->start(arguments))
        return nullptr;
    CMainFrame* frame = AppHarness::app()->mainFrame();
    // Mouse clicks and window positions mean little before the window is really on the screen, so
    // the document is handed out only after that.
    return QTest::qWaitForWindowExposed(frame) ? AppHarness::app()->document() : nullptr;
}

void DesktopTest::fileDialogsSpeakChinese_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("acceptText");
    // Opening uses one word for both title and button, but Save As has 另存为 above and 保存 on the
    // button, hence the two columns.
    QTest::newRow("Open") << false << QStringLiteral("打开") << QStringLiteral("打开");
    QTest::newRow("Save As") << true << QStringLiteral("另存为") << QStringLiteral("保存");
}

void DesktopTest::fileDialogsSpeakChinese()
{
    QFETCH(bool, save);
    QFETCH(QString, title);
    QFETCH(QString, acceptText);
    QtFileDialogs dialogs;
    QStringList seen;
    QString windowTitle;
    QString accept;
    QString cancel;
    // Starts as true so that the check below fails if the dialog was never driven or turns out to
    // be the system's own.
    bool native = true;
    // The lambda only collects texts and leaves the checks for later. A failed QVERIFY in here
    // would return from the lambda alone, and the dialog's widgets may be gone once the call
    // returns.
    whileDialogShows([&](QFileDialog* dialog) {
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        windowTitle = dialog->windowTitle();
        if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
            if (QPushButton* b =
                    box->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Open))
                accept = stripMnemonic(b->text());
            if (QPushButton* b = box->button(QDialogButtonBox::Cancel))
                cancel = stripMnemonic(b->text());
        }
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // Labels without text are left out, since hasChinese() would count them as
            // untranslated.
            if (!label->text().isEmpty())
                seen << label->text();
        }
    });
    const QString chosen = save ? dialogs.saveFileName(CQuilletDoc::saveFilter(),
                                                       QStringLiteral("jpg"), QStringLiteral("new"))
                                : dialogs.openFileName(CQuilletDoc::openFilter());
    // Nobody accepted the dialog, so whileDialogShows() rejected it, and a cancelled dialog gives
    // an empty name.
    QVERIFY(chosen.isEmpty());
    QVERIFY(!native);
    QCOMPARE(windowTitle, title);
    QVERIFY2(accept.startsWith(acceptText), qPrintable(accept)); // and its mnemonic
    QCOMPARE(cancel, QStringLiteral("取消"));
    qInfo("\"%s\": %s; %s, %s", qPrintable(windowTitle),
          qPrintable(seen.join(QStringLiteral(", "))), qPrintable(accept), qPrintable(cancel));
    // "Look in", "File name", "Files of type" and the rest.
    QVERIFY(seen.size() >= 3);
    for (const QString& text : std::as_const(seen))
        QVERIFY2(hasChinese(text), qPrintable(text));
}

void DesktopTest::standardDialogsSpeakChinese()
{
    // The failure boxes' button, and the print dialog.
    QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("保存失败"), QMessageBox::Ok);
    QCOMPARE(stripMnemonic(box.button(QMessageBox::Ok)->text()), QStringLiteral("确定"));
    QPrinter printer;
    // PDF output keeps the test independent of any printer set up on the machine.
    printer.setOutputFormat(QPrinter::PdfFormat);
    QPrintDialog print(&printer);
    QVERIFY2(hasChinese(print.windowTitle()), qPrintable(print.windowTitle()));
    QStringList buttons;
    for (QAbstractButton* b : print.findChildren<QAbstractButton*>()) {
        // The print dialog is built but never shown, so isVisible() would be false for every
        // button. isVisibleTo() asks instead whether the button would appear if the dialog did.
        if (!b->text().isEmpty() && b->isVisibleTo(&print))
            buttons << b->text();
    }
    QVERIFY(!buttons.isEmpty());
    qInfo("print dialog \"%s\": %s", qPrintable(print.windowTitle()),
          qPrintable(buttons.join(QStringLiteral(", "))));
    for (const QString& text : std::as_const(buttons)) {
        // Only "PDF" and the like may stay Latin.
        QVERIFY2(hasChinese(text) || text == text.toUpper(), qPrintable(text));
    }
}

void DesktopTest::saveAsTakesTheChosenFiltersExtension_data()
{
    // `filter` is the entry's index in the file type list. The value -1 stands for a detour:
    // another entry first, then back to entry 0.
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("returned");
    QTest::newRow("first entry, jpg") << 0 << "pic"
                                      << "pic.jpg";
    QTest::newRow("png entry") << 1 << "pic"
                               << "pic.png";
    QTest::newRow("bmp entry") << 2 << "pic"
                               << "pic.bmp";
    // "*.*" names no extension, so the default handed to saveFileName(), here "jpg", has to fill
    // in.
    QTest::newRow("All files takes jpg") << 3 << "pic"
                                         << "pic.jpg";
    QTest::newRow("svg entry, after All files") << 4 << "pic"
                                                << "pic.svg";
    // The png filter is chosen but the name already ends in .bmp, so it must come back unchanged
    // and not as "pic.bmp.png".
    QTest::newRow("a typed extension stays") << 1 << "pic.bmp"
                                             << "pic.bmp";
    QTest::newRow("back to the first entry") << -1 << "pic"
                                             << "pic.jpg";
}

void DesktopTest::saveAsTakesTheChosenFiltersExtension()
{
    QFETCH(int, filter);
    QFETCH(QString, typed);
    QFETCH(QString, returned);
    QtFileDialogs dialogs;
    QStringList labels;
    whileDialogShows([&](QFileDialog* dialog) {
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!types || !name)
            return;
        for (int i = 0; i < types->count(); ++i)
            labels << types->itemText(i);
        // Qt sends activated() only when the user picks an entry, not for setCurrentIndex().
        // Emitting it by hand makes the dialog react as it would to a real choice.
        const auto choose = [types](int index) {
            types->setCurrentIndex(index);
            emit types->activated(index);
        };
        if (filter < 0) {
            // Entry 2 is bmp. If its extension stuck after the return to entry 0, the result would
            // be "pic.bmp" and not "pic.jpg".
            choose(2);
            choose(0);
        } else {
            choose(filter);
        }
        // A bare name is resolved against the dialog's current folder, so the folder is set before
        // the name is confirmed with Return.
        dialog->setDirectory(m_h->dir.path());
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
    const QString path = dialogs.saveFileName(CQuilletDoc::saveFilter(), QStringLiteral("jpg"),
                                              QStringLiteral("new"));
    // The data rows choose by index, so this also pins down what each index means: 0 is jpg, 3 is
    // All files and 4 is svg.
    QCOMPARE(labels, (QStringList{"jpg files(*.jpg)", "png files(*.png)", "bmp files(*.bmp)",
                                  "All files (*.*)", "svg files(*.svg)", "pdf files(*.pdf)"}));
    QCOMPARE(path, m_h->dir.filePath(returned));
}

void DesktopTest::saveAsAsksBeforeReplacingAFile_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("No keeps the file") << false;
    QTest::newRow("Yes replaces it") << true;
}

void DesktopTest::saveAsAsksBeforeReplacingAFile()
{
    QFETCH(bool, replace);
    const QString path = picture(QStringLiteral("lines.png"), AppTest::pattern(6, 5));
    CQuilletDoc* doc = start({path});
    QVERIFY(doc);
    // Something else under the name the user is about to pick.
    const QString target = m_h->dir.filePath(QStringLiteral("keep.png"));
    // Plain text that cannot be mistaken for a PNG, so the file's contents show afterwards whether
    // it was replaced.
    const QByteArray kept = "not the picture: a file the user wants to keep";
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(kept), qint64(kept.size()));
    }
    // Save As through Qt's own dialog, as the program shows it.
    QtFileDialogs dialogs(AppHarness::app()->mainFrame());
    // The services are copied, changed in one member and set again, so everything else the harness
    // put in place stays as it is.
    CQuilletDoc::Services services = doc->services();
    services.fileDialogs = &dialogs;
    doc->setServices(services);

    QString question;
    // A std::function that captures itself by reference, so that it can queue itself again. It
    // looks every 10 ms until the active modal widget is a message box; while the file dialog is
    // still on top the cast gives null.
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, answer); // the question is not up yet
            return;
        }
        question = box->text();
        box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
    };
    bool stillAsking = false;
    whileDialogShows([&](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return;
        dialog->setDirectory(m_h->dir.path());
        name->setText(QStringLiteral("keep.png"));
        // The answer must be queued before the key press. keyClick() does not return while the
        // question is open, so a timer started after it would come too late and the test would
        // hang.
        QTimer::singleShot(0, answer);
        QTest::keyClick(name, Qt::Key_Return);
        // By now the question has been answered. "No" leads back to the open file dialog, which
        // whileDialogShows() then rejects, so nothing is saved; "Yes" has closed it.
        stillAsking = dialog->isVisible();
    });
    QVERIFY(AppHarness::app()->mainFrame()->OnCmdMsg(ID_FILE_SAVE_AS));

    QVERIFY2(question.contains(QStringLiteral("keep.png")) && hasChinese(question),
             qPrintable(question));
    QCOMPARE(stillAsking, !replace);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray now = file.readAll();
    // A PNG file opens with the byte 0x89 followed by "PNG", which tells the saved picture from
    // the text that stood there before.
    if (replace)
        QVERIFY(now.startsWith("\x89PNG"));
    else
        QCOMPARE(now, kept);
    // Backing out of a save is not a failure, so neither answer may lead to a failure box.
    QVERIFY(m_h->messages.texts.isEmpty());
}

void DesktopTest::openAllFilesListsNamesWithoutADot()
{
    // The format is named outright because "README" has no extension from which Qt could choose
    // one.
    QVERIFY(AppTest::pattern(3, 3).save(m_h->dir.filePath(QStringLiteral("README")), "PNG"));
    QVERIFY(!picture(QStringLiteral("pic.png"), AppTest::pattern(3, 3)).isEmpty());
    QtFileDialogs dialogs;
    QString label;
    QStringList listedAll;
    QStringList listedPng;
    // Returns the names listed in `dir`, waiting up to five seconds because the file system model
    // fills in the background. The names are sorted, so `want` must be sorted too: "README" comes
    // before "pic.png" as capitals sort first. On a timeout an extra entry makes the later
    // comparison fail and still shows what was there.
    const auto listed = [](QFileDialog* dialog, const QString& dir, const QStringList& want) {
        QStringList names;
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        auto* model = dialog->findChild<QFileSystemModel*>();
        if (!view || !model)
            return names;
        const bool complete = QTest::qWaitFor(
            [&] {
                // The condition runs again and again, so the names of the last try have to go
                // first or they would pile up.
                names.clear();
                const QModelIndex root = model->index(dir);
                for (int row = 0; row < model->rowCount(root); ++row)
                    names << model->index(row, 0, root).data().toString();
                names.sort();
                return names == want;
            },
            5000);
        return complete ? names : names << QStringLiteral("(still loading)");
    };
    whileDialogShows([&](QFileDialog* dialog) {
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        if (!types)
            return;
        label = types->itemText(0);
        dialog->setDirectory(m_h->dir.path());
        listedAll = listed(dialog, m_h->dir.path(), {"README", "pic.png"});
        // The detour over jpg checks that a new filter replaces the one before it: afterwards
        // pic.png must be back in the list and README gone.
        types->setCurrentIndex(2); // jpg files
        emit types->activated(2);
        types->setCurrentIndex(1); // png files
        emit types->activated(1);
        listedPng = listed(dialog, m_h->dir.path(), {"pic.png"});
    });
    QVERIFY(dialogs.openFileName(CQuilletDoc::openFilter()).isEmpty());
    QCOMPARE(label, QStringLiteral("All files (*.*)"));
    QCOMPARE(listedAll, (QStringList{"README", "pic.png"}));
    QCOMPARE(listedPng, QStringList{"pic.png"});
}

void DesktopTest::aboutBoxHasAModalDialogFrame()
{
    QVERIFY(start());
    const std::unique_ptr<CAboutDlg> dialog = AppHarness::app()->createAboutDlg();
    const Qt::WindowFlags flags = dialog->windowFlags();
    // The window type is a value in the low bits, not a set of independent flags, so it is masked
    // out and compared whole.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    // This hint switches off the default title bar controls, so just the ones asked for explicitly
    // appear: here the title and the close button.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // With equal smallest and largest sizes the user cannot resize the box.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
}

void DesktopTest::reasonsReadInChinese_data()
{
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("plain") << "file not found"
                           << "找不到该文件";
    QTest::newRow("damaged") << "not a picture or damaged"
                             << "不是图片，或文件已损坏";
    // The numbers are carried over into the Chinese sentence, while the "x" between them becomes
    // "×" and the unit is added.
    QTest::newRow("size kept") << "picture too large (70000 x 60000)"
                               << "图片太大（70000 × 60000 像素）";
    QTest::newRow("system's words") << "cannot write file (No space left on device)"
                                    << "无法写入文件（磁盘已满）";
    // The parts are translated separately: the outer phrase is known and turns Chinese, and the
    // unknown text in brackets is copied as it stands.
    QTest::newRow("unknown part kept") << "cannot write file (Link has been severed)"
                                       << "无法写入文件（Link has been severed）";
    QTest::newRow("a reader's reason") << "damaged BMP file (pixel data ends early)"
                                       << "BMP 文件已损坏（像素数据提前结束）";
    // The input holds a real line break. The expected text holds a backslash and an "n" in its
    // place, so a reason cannot spread over two lines.
    QTest::newRow("on one line") << "cannot save as .t\nxt"
                                 << "不能保存为 .t\\nxt 格式";
    QTest::newRow("extension") << "cannot save as .txt"
                               << "不能保存为 .txt 格式";
    QTest::newRow("nested") << "damaged PNG file (bad chunk)"
                            << "PNG 文件已损坏（数据块有误）";
    QTest::newRow("unknown phrase stays English") << "the moon is in the way"
                                                  << "the moon is in the way";
}

void DesktopTest::reasonsReadInChinese()
{
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QCOMPARE(ReasonText::toChinese(english.toStdString()), chinese);
}

void DesktopTest::failuresSayWhy_data()
{
    // `what` steers the test: its first word picks loading or saving, its second the file. "save
    // txt" writes to out.txt, while "save bare" and "save nothing" both use "out" and differ in
    // whether a picture is loaded.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::newRow("load, no picture") << "load garbage"
                                      << "无法将文件“garbage.png”作为图片打开。"
                                      << "不支持这种格式";
    QTest::newRow("load, empty file") << "load empty"
                                      << "无法将文件“empty.png”作为图片打开。"
                                      << "文件是空的";
    QTest::newRow("save, unknown extension") << "save txt"
                                             << "保存失败"
                                             << "不能保存为 .txt 格式";
    QTest::newRow("save, no extension") << "save bare"
                                        << "保存失败"
                                        << "文件名没有扩展名，无法确定格式";
    QTest::newRow("save, no picture") << "save nothing"
                                      << "保存失败"
                                      << "没有图片";
}

void DesktopTest::failuresSayWhy()
{
    QFETCH(QString, what);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    const QString good = picture(QStringLiteral("good.png"), AppTest::pattern(4, 3));
    CQuilletDoc* doc =
        start(what == QLatin1String("save nothing") ? QStringList() : QStringList{good});
    QVERIFY(doc);
    // Taken before the failing command, so the last check can compare against it.
    const QString title = AppHarness::app()->mainFrame()->windowTitle();
    if (what.startsWith(QLatin1String("load"))) {
        const QString name = what.endsWith(QLatin1String("garbage")) ? QStringLiteral("garbage.png")
                                                                     : QStringLiteral("empty.png");
        QFile bad(m_h->dir.filePath(name));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // Opening the file for writing has already created it, so for "load empty" it simply stays
        // at zero bytes.
        if (name == QLatin1String("garbage.png"))
            bad.write("no picture in here");
        bad.close();
        m_h->files.nextOpen = bad.fileName();
        QVERIFY(AppHarness::app()->mainFrame()->OnCmdMsg(ID_FILE_OPEN));
    } else {
        const QString target =
            what.endsWith(QLatin1String("txt")) ? QStringLiteral("out.txt") : QStringLiteral("out");
        m_h->files.nextSave = m_h->dir.filePath(target);
        QVERIFY(AppHarness::app()->mainFrame()->OnCmdMsg(ID_FILE_SAVE_AS));
        // A refused save must not leave a file behind, not even an empty one.
        QVERIFY(!QFile::exists(m_h->files.nextSave));
    }
    // Whole lists are compared, so a second box for the same failure would be caught as well.
    QCOMPARE(m_h->messages.texts, QStringList{text});
    QCOMPARE(m_h->messages.details, QStringList{detail});
    // A failure leaves the title as it was.
    QCOMPARE(AppHarness::app()->mainFrame()->windowTitle(), title);
}

void DesktopTest::namesAndReasonsShowOnOneLine()
{
    // The file name holds a real tab character. The title has to show it as the two characters
    // "\t".
    const QString good = picture(QStringLiteral("tab\there.png"), AppTest::pattern(4, 3));
    CQuilletDoc* doc = start({good});
    QVERIFY(doc);
    CMainFrame* frame = AppHarness::app()->mainFrame();
    QCOMPARE(frame->windowTitle(), QStringLiteral("tab\\there.png - Quillet"));

    QFile bad(m_h->dir.filePath(QStringLiteral("two\nlines.png")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("no picture in here");
    bad.close();
    m_h->files.nextOpen = bad.fileName();
    QVERIFY(frame->OnCmdMsg(ID_FILE_OPEN));
    // The escape ends before the "x", which is no hex digit, so the extension is "t", the control
    // character 0x1B, then "xt". It must be shown in printable form as ".t\x1bxt".
    m_h->files.nextSave = m_h->dir.filePath(QStringLiteral("out.t\x1bxt"));
    QVERIFY(frame->OnCmdMsg(ID_FILE_SAVE_AS));
    // One entry for each command, in order: the failed open comes first and the failed save
    // second.
    QCOMPARE(m_h->messages.texts,
             (QStringList{QStringLiteral("无法将文件“two\\nlines.png”作为图片打开。"),
                          QStringLiteral("保存失败")}));
    QCOMPARE(m_h->messages.details, (QStringList{QStringLiteral("不支持这种格式"),
                                                 QStringLiteral("不能保存为 .t\\x1bxt 格式")}));
    QCOMPARE(frame->windowTitle(), QStringLiteral("tab\\there.png - Quillet"));
}

void DesktopTest::titleFollowsEverySuccessfulLoad()
{
    const QString first = picture(QStringLiteral("astronaut.png"), AppTest::pattern(5, 4));
    const QString second = picture(QStringLiteral("coffee.png"), AppTest::pattern(6, 3));
    CQuilletDoc* doc = start({first});
    QVERIFY(doc);
    CMainFrame* frame = AppHarness::app()->mainFrame();
    QCOMPARE(frame->windowTitle(), QStringLiteral("astronaut.png - Quillet"));

    m_h->files.nextOpen = second;
    QVERIFY(frame->OnCmdMsg(ID_FILE_OPEN));
    QCOMPARE(frame->windowTitle(), QStringLiteral("coffee.png - Quillet"));
    // The document keeps the absolute path, while the title shows just the file's name.
    QCOMPARE(doc->GetPathName(), QFileInfo(second).absoluteFilePath());

    // The print job takes the same name.
    QVERIFY(frame->OnCmdMsg(ID_FILE_PRINT));
    QCOMPARE(m_h->printing.docName, QStringLiteral("coffee.png"));
}

void DesktopTest::panelComesBackWhereTheUserLeftIt()
{
    const QString first = picture(QStringLiteral("first.png"), AppTest::pattern(5, 4));
    const QString second = picture(QStringLiteral("second.png"), AppTest::pattern(6, 3));
    CQuilletDoc* doc = start({first});
    QVERIFY(doc);
    CMainFrame* frame = AppHarness::app()->mainFrame();
    QTRY_VERIFY(g_pPanel && g_pPanel->isVisible());
    // Kept so that the later comparison with g_pPanel can prove the same panel came back. A newly
    // made one would have lost the slider and check box settings.
    PanelBoxDlg* panel = g_pPanel;
    auto* slider = qobject_cast<QSlider*>(panel->control(PanelBoxDlg::IDC_THRESHOLD));
    auto* gauss = qobject_cast<QCheckBox*>(panel->control(PanelBoxDlg::IDC_GAUSS));
    QVERIFY(slider && gauss);
    slider->setValue(70);
    QTest::mouseClick(gauss, Qt::LeftButton);
    QVERIFY(gauss->isChecked());
    // An outline the user would lose if a reload were the only way back.
    QTest::mouseClick(qobject_cast<QPushButton*>(panel->control(PanelBoxDlg::IDC_OUTLINE)),
                      Qt::LeftButton);
    // The outline has put one snapshot on the undo stack. If the count is still 1 later, showing
    // the panel again has neither reloaded nor edited the picture.
    QCOMPARE(g_nSnapshotTop, 1);
    // Reads the picture row by row through the document at each call, so two calls show whether
    // anything changed in between.
    const auto pixels = [doc] {
        QList<COLORREF> out;
        for (int y = 0; y < doc->m_pImage->GetHeight(); ++y)
            for (int x = 0; x < doc->m_pImage->GetWidth(); ++x)
                out << doc->m_pImage->GetPixel(x, y);
        return out;
    };
    const QList<COLORREF> outlined = pixels();

    // Moved aside, then hidden with Esc; the main window moves on.
    const QPoint aside(60, 40);
    panel->move(panel->pos() + aside);
    QTest::keyClick(slider, Qt::Key_Escape);
    QVERIFY(panel->isHidden());
    // The window moves while the panel is hidden. A panel that remembered its place on the screen
    // would now come back in the wrong spot beside the view.
    frame->move(frame->pos() + QPoint(40, 30));
    QTRY_COMPARE(frame->pos().x() > 0, true);

    // A double-click on the view brings it back beside the view as the user left it, with its
    // settings; the picture and its undo history are as they were.
    QTest::mouseDClick(AppHarness::app()->view(), Qt::LeftButton, {}, QPoint(200, 150));
    QCOMPARE(g_pPanel, panel);
    QTRY_VERIFY(panel->isVisible());
    // The place is kept as an offset from the view's corner: the corner has moved along with the
    // window, and the panel is again (60, 40) away from it.
    QCOMPARE(panel->pos(), AppTest::viewClientCorner(frame) + aside);
    QCOMPARE(slider->value(), 70);
    QVERIFY(gauss->isChecked());
    QCOMPARE(g_nSnapshotTop, 1);
    QCOMPARE(pixels(), outlined);
    // Another double-click leaves a shown panel where it is; so does the right button.
    panel->move(panel->pos() + QPoint(5, 5));
    // This is (65, 45) from the view's corner: the first (60, 40) plus the (5, 5) just added.
    const QPoint placed = panel->pos();
    QTest::mouseDClick(AppHarness::app()->view(), Qt::LeftButton, {}, QPoint(200, 150));
    QCOMPARE(panel->pos(), placed);

    // Enter hides it too; the next picture brings it back at the same place from the corner.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Return);
    QVERIFY(panel->isHidden());
    // A right double-click must not bring the panel back; that is left to the left button or a new
    // picture.
    QTest::mouseDClick(AppHarness::app()->view(), Qt::RightButton, {}, QPoint(200, 150));
    QVERIFY(panel->isHidden());
    // Unlike the double-clicks above, this loads another picture, which has to show the hidden
    // panel by itself.
    m_h->files.nextOpen = second;
    QVERIFY(frame->OnCmdMsg(ID_FILE_OPEN));
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(panel->pos(), placed);
    // The window has not moved since `placed` was taken, so screen position and offset agree: (60,
    // 40) + (5, 5) = (65, 45).
    QCOMPARE(panel->placeFromCorner(), aside + QPoint(5, 5));

    // A shown panel stays where the user put it when a picture loads.
    panel->move(panel->pos() + QPoint(50, 60));
    const QPoint moved = panel->pos();
    m_h->files.nextOpen = first;
    QVERIFY(frame->OnCmdMsg(ID_FILE_OPEN));
    QCOMPARE(panel->pos(), moved);
    QVERIFY(panel->isVisible());
}

void DesktopTest::doubleClickBeforeAnyPictureDoesNothing()
{
    QVERIFY(start());
    QTest::mouseDClick(AppHarness::app()->view(), Qt::LeftButton, {}, QPoint(50, 50));
    // Before the first picture there is no panel object at all, and the double-click must not
    // create one.
    QVERIFY(!g_pPanel);
    QVERIFY(m_h->messages.texts.isEmpty());
}

void DesktopTest::failedLoadLeavesAHiddenPanelHidden()
{
    const QString first = picture(QStringLiteral("first.png"), AppTest::pattern(5, 4));
    CQuilletDoc* doc = start({first});
    QVERIFY(doc);
    QTRY_VERIFY(g_pPanel && g_pPanel->isVisible());
    // reject() hides the panel without destroying it, so g_pPanel can still be used below.
    g_pPanel->reject();
    QVERIFY(g_pPanel->isHidden());
    QFile bad(m_h->dir.filePath(QStringLiteral("bad.png")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("no picture");
    bad.close();
    // The document is asked directly, without the open command. A successful load would show the
    // panel again, so it has to stay hidden until the file has proved readable.
    QVERIFY(!doc->LoadImageFile(bad.fileName()));
    QVERIFY(g_pPanel->isHidden());
    QCOMPARE(AppHarness::app()->mainFrame()->windowTitle(), QStringLiteral("first.png - Quillet"));
}

void DesktopTest::printsExactlyToPdf_data()
{
    QTest::addColumn<bool>("blackAndWhite");
    QTest::newRow("black and white, 600 x 400") << true;
    QTest::newRow("colour, 120 x 80") << false;
}

void DesktopTest::printsExactlyToPdf()
{
    QFETCH(bool, blackAndWhite);
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    // Without the tool the test fails instead of being skipped, so a missing package cannot pass
    // for exact printing.
    QVERIFY2(!pdftoppm.isEmpty(), "pdftoppm (poppler-utils) is needed to read the PDF back");

    // Random dots, the hardest case for any smoothing or lossy compression.
    QRandomGenerator random(20261216);
    QImage expected(blackAndWhite ? QSize(600, 400) : QSize(120, 80), QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            // One random number makes one pixel: its lowest bit picks black or white, or its low
            // 24 bits give red, green and blue. The seed is fixed, so every run draws the same
            // dots.
            const quint32 r = random.generate();
            expected.setPixel(x, y,
                              blackAndWhite ? ((r & 1) ? qRgb(255, 255, 255) : qRgb(0, 0, 0))
                                            : qRgb(r & 0xFF, (r >> 8) & 0xFF, (r >> 16) & 0xFF));
        }
    // The black and white picture goes to disk with one bit per pixel. Threshold conversion maps
    // each dot on its own, whereas error diffusion works across neighbouring dots.
    const QImage onDisk = blackAndWhite
                              ? expected.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
                              : expected;
    const QString path = picture(QStringLiteral("dots.png"), onDisk);
    QVERIFY(!path.isEmpty());
    CQuilletDoc* doc = start({path});
    QVERIFY(doc);
    // Makes sure that the picture really belongs to the kind named by the data row before anything
    // is printed.
    QCOMPARE(PrintImage::isBlackAndWhite(expected), blackAndWhite);
    QVERIFY(AppHarness::app()->mainFrame()->OnCmdMsg(ID_FILE_PRINT));
    QCOMPARE(AppHarness::app()->view()->lastPrintResult(), CQuilletView::PrintResult::Printed);

    // One dot per picture pixel: the page's corner read back at four times the printer's
    // resolution, where a reader copies image pixels instead of smoothing them, and each 4 x 4
    // block's middle taken.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // Nothing is printed on this second printer. It only tells the resolution of a high-resolution
    // PDF printer, which the rendering below has to match.
    const int dpi = printer.resolution();
    constexpr int kZoom = 4;
    QProcess render;
    const QString out = m_h->dir.filePath(QStringLiteral("page"));
    // Cuts out only the page's top left corner, four output pixels for each dot: a 600 x 400
    // picture needs 2400 x 1600. With -singlefile the result is called page.ppm, without a page
    // number in the name.
    render.start(pdftoppm,
                 {QStringLiteral("-r"), QString::number(kZoom * dpi), QStringLiteral("-x"),
                  QStringLiteral("0"), QStringLiteral("-y"), QStringLiteral("0"),
                  QStringLiteral("-W"), QString::number(kZoom * expected.width()),
                  QStringLiteral("-H"), QString::number(kZoom * expected.height()),
                  QStringLiteral("-singlefile"), m_h->printing.outputFile, out});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    const QImage page = QImage(out + QStringLiteral(".ppm")).convertToFormat(QImage::Format_RGB32);
    // Checked before the loop, which reads the page at positions worked out from the expected
    // size.
    QCOMPARE(page.size(), kZoom * expected.size());
    // Wrong pixels are counted and not checked one by one, so the log tells a slight shift from a
    // wholly different picture.
    int wrong = 0;
    // Picture pixel (10, 3) covers a 4 x 4 block and is read at (42, 14), away from the block's
    // edges. Setting the top byte on both sides leaves only the colours to compare.
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            wrong += (page.pixel(kZoom * x + kZoom / 2, kZoom * y + kZoom / 2) | 0xFF000000u) !=
                     (expected.pixel(x, y) | 0xFF000000u);
    qInfo("%d of %d pixels wrong", wrong, int(expected.width() * expected.height()));
    QCOMPARE(wrong, 0);
}

void DesktopTest::desktopEntryOffersEveryReadableFormat()
{
    QFile entry(QStringLiteral(QUILLET_SOURCE_DIR "/res/quillet.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList mimeTypes;
    QString exec;
    // The numbers 9 and 5 are the lengths of "MimeType=" and "Exec=". Empty parts are skipped
    // because the type list may end in a semicolon, which would otherwise add an empty type.
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("MimeType="))
            mimeTypes = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (line.startsWith("Exec="))
            exec = QString::fromUtf8(line.mid(5));
    }
    // "Open with" hands the file over.
    QVERIFY2(exec.split(QLatin1Char(' ')).contains(QStringLiteral("%f")), qPrintable(exec));
    QStringList missing;
    // What Qt can read depends on the image plugins installed where the test runs. All missing
    // types are gathered first, so one run names every one of them.
    for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
        if (!mimeTypes.contains(QString::fromLatin1(type)))
            missing << QString::fromLatin1(type);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not offered: ") + missing.join(u' ')));
    // Our own decoders add the formats that phones take photos in.
    for (const char* type : {"image/png", "image/jpeg", "image/bmp", "image/gif", "image/heic",
                             "image/heif", "image/avif"})
        QVERIFY(mimeTypes.contains(QLatin1String(type)));
}

void DesktopTest::iconsAtEveryThemeSize()
{
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // arg() replaces both places marked %1, so size 16 gives icons/16x16/quillet.png.
        const QString path =
            QStringLiteral(QUILLET_SOURCE_DIR "/res/icons/%1x%1/quillet.png").arg(size);
        const QImage icon(path);
        QVERIFY2(!icon.isNull(), qPrintable(path));
        // The picture must really have the size its folder promises.
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
    }
    QFile svg(QStringLiteral(QUILLET_SOURCE_DIR "/res/icons/scalable/quillet.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    // Only the text is searched, the drawing is not rendered. The viewBox is what lets an SVG
    // scale to whatever size the desktop asks for.
    QVERIFY(text.contains("<svg") && text.contains("viewBox"));
}

QUILLET_APP_TEST_MAIN(DesktopTest)
#include "DesktopTest.moc"
