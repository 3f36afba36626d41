// The About box: its texts, where it opens, how it closes, and its link.
#include "AppTestSupport.h"

#include "AboutDlg.h"
#include "CommandIds.h"
#include "DialogTemplate.h"
#include "MainFrame.h"
#include "PanelBoxDlg.h"
#include "QuilletDoc.h"
#include "QuilletView.h"
#include "Resources.h"

#include <QFontMetrics>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Child labels are searched at every depth. A label that shows only a pixmap has no text and is
// left out, so the icon never appears among the texts.
QStringList labelTexts(const QWidget* dialog)
{
    QStringList texts;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

// The middle of the link's visible text.
QPoint linkPoint(const QLabel* link)
{
    // Only the visible words are measured, in the label's own font, because the label's text also
    // holds the anchor's markup. The point is counted from the left edge and stops at the label's
    // middle, so a click still lands on the label when it is narrower than the words.
    const int width = link->fontMetrics().horizontalAdvance(QStringLiteral("美女图片"));
    return QPoint(qMin(width / 2, link->width() / 2), link->height() / 2);
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and around each row of a _data
// function, so each row gets a freshly started program. Settings are the exception: they outlive a
// row.
class AboutTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsTheTemplate();
    void dialogUnitsBecomePixels_data();
    void dialogUnitsBecomePixels();
    void opensAtTheClientAreaCorner_data();
    void opensAtTheClientAreaCorner();
    void modalFromTheMenuAndClosedBy_data();
    void modalFromTheMenuAndClosedBy();
    void leftClickOpensThePageAndStaysOpen();
    void rightClickDoesNothing();
    void configuredPage_data();
    void configuredPage();

private:
    // Holds the running program between init() and cleanup(). The tests keep their dialogs in
    // local variables, which are gone before this is.
    std::unique_ptr<AppHarness> m_h;
};

void AboutTest::init()
{
    m_h = std::make_unique<AppHarness>();
    QVERIFY(m_h->start());
    // The settings directory is shared by the whole run, so an address stored by configuredPage()
    // would otherwise reach the tests after it.
    AppTest::programSettings().remove(QStringLiteral("Settings/AboutPage"));
}

void AboutTest::cleanup()
{
    // Destroying the harness calls ExitInstance. Qt Test gets here after a failed test too, so the
    // next one does not start on top of a running program.
    m_h.reset();
}

void AboutTest::showsTheTemplate()
{
    const std::unique_ptr<CAboutDlg> dialog = AppHarness::app()->createAboutDlg();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("关于 Quillet"));
    const QStringList texts = labelTexts(dialog.get());
    QVERIFY(texts.contains(QStringLiteral("Quillet，0.1 版，更多功能请用“Vellumark”")));
    QVERIFY(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return t.contains(QStringLiteral("(C)")) || t.contains(QStringLiteral("©"));
    }));
    QVERIFY(dialog->link());
    QVERIFY(dialog->link()->text().contains(QStringLiteral(">美女图片</a>")));

    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    // The comparison returns on a mismatch, so buttons[0] below is reached only when it exists.
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->text(), QStringLiteral("确定"));
    QVERIFY(buttons[0]->isDefault());

    bool hasIcon = false;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        hasIcon = hasIcon || !label->pixmap().isNull();
    QVERIFY(hasIcon);

    // The template's 197 x 63 dialog units in pixels of the dialog's 9-point font: a unit is a
    // quarter of the font's average letter width across and an eighth of its height down.
    QCOMPARE(DialogTemplate::load(IDD_ABOUTBOX).rect(), QRect(0, 0, 197, 63));
    QCOMPARE(dialog->font().pointSize(), 9);
    const QFontMetrics fm(dialog->font());
    // 52 letters are measured, so letters / 26 is twice the average width. Adding 1 before halving
    // rounds a half up: 338 gives 13 and then 7, while 312 gives 12 and then 6.
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int averageWidth = (letters / 26 + 1) / 2; // half of twice the average, rounded
    // Adding half the divisor makes integer division round to nearest. With a 6 x 13 font, (1182 +
    // 2) / 4 is 296 and (819 + 4) / 8 is 102, as in the first row of
    // dialogUnitsBecomePixels_data().
    QCOMPARE(dialog->size(), QSize((197 * averageWidth + 2) / 4, (63 * fm.height() + 4) / 8));
    QCOMPARE(dialog->parentWidget(), AppHarness::app()->mainFrame());
}

void AboutTest::dialogUnitsBecomePixels_data()
{
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QSize>("base"); // the font's average width and height
    QTest::addColumn<QRect>("pixels");
    // Worked by hand: x * width / 4 and y * height / 8, halves rounded up.
    QTest::newRow("About box, 6 x 13") // 295.5 x 102.375
        << QRect(0, 0, 197, 63) << QSize(6, 13) << QRect(0, 0, 296, 102);
    QTest::newRow("About box, 7 x 16") // 344.75 x 126
        << QRect(0, 0, 197, 63) << QSize(7, 16) << QRect(0, 0, 345, 126);
    QTest::newRow("OK button, 6 x 13") // 190.5, 68.25, 75 x 22.75
        << QRect(127, 42, 50, 14) << QSize(6, 13) << QRect(191, 68, 75, 23);
    QTest::newRow("link, 8 x 17") // 252, 53.125, 94 x 21.25
        << QRect(126, 25, 47, 10) << QSize(8, 17) << QRect(252, 53, 94, 21);
    QTest::newRow("halves round up") << QRect(1, 1, 1, 1) << QSize(2, 4) << QRect(1, 1, 1, 1);
    // Sizes are rounded by themselves, not as the distance between rounded edges: the right edge,
    // 2 * 1 / 4 = 0.5, would round to 1 and give a width of 1 instead of 0.
    QTest::newRow("quarters round down") // 0.25, 0.75, 0.25 x 0.75
        << QRect(1, 3, 1, 3) << QSize(1, 2) << QRect(0, 1, 0, 1);
}

void AboutTest::dialogUnitsBecomePixels()
{
    QFETCH(QRect, units);
    QFETCH(QSize, base);
    QFETCH(QRect, pixels);
    QCOMPARE(DialogTemplate::toPixels(units, base), pixels);
}

void AboutTest::opensAtTheClientAreaCorner_data()
{
    QTest::addColumn<bool>("afterAPicture");
    QTest::newRow("before any picture") << false;
    QTest::newRow("after a picture") << true;
}

void AboutTest::opensAtTheClientAreaCorner()
{
    QFETCH(bool, afterAPicture);
    CMainFrame* frame = AppHarness::app()->mainFrame();
    // Away from the screen's origin, a box that merely opened at (0, 0) would not pass. The new
    // position may be reported only after events have run, hence the retrying comparison.
    frame->move(120, 90);
    QTRY_COMPARE(frame->pos(), QPoint(120, 90));
    if (afterAPicture) {
        const QString path =
            AppTest::writePicture(m_h->dir, QStringLiteral("p.png"), AppTest::pattern(9, 9));
        QVERIFY(AppHarness::app()->document()->LoadImageFile(path));
    }
    const std::unique_ptr<CAboutDlg> dialog = AppHarness::app()->createAboutDlg();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const QPoint clientCorner = AppTest::viewClientCorner(frame);
    QCOMPARE(dialog->frameGeometry().topLeft(), clientCorner);
    // The corner worked out from the main window and the one the program computes from its view
    // must agree, so an error in either shows.
    QCOMPARE(clientCorner, PanelBoxDlg::clientCorner(AppHarness::app()->view()));
    QVERIFY(clientCorner.y() > frame->geometry().top()); // below the menu bar
}

void AboutTest::modalFromTheMenuAndClosedBy_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("确定") << "ok";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("close box") << "close";
}

void AboutTest::modalFromTheMenuAndClosedBy()
{
    QFETCH(QString, how);
    CMainFrame* frame = AppHarness::app()->mainFrame();
    CQuilletDoc* doc = AppHarness::app()->document();
    // Found by position: the first entry of the third menu. Rearranging the menus means changing
    // these indexes.
    QAction* about = frame->menuBar()->actions().at(2)->menu()->actions().at(0);

    bool sawModal = false;
    bool frameBlocked = false;
    QPoint where;
    // Queued before the trigger, because trigger() blocks in the box's own event loop, where this
    // timer then fires. Findings are stored and checked afterwards: a failing QVERIFY in here
    // would leave only the lambda, with the box still open and trigger() never returning.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        sawModal = dialog->isModal() && dialog->isVisible();
        frameBlocked = QApplication::activeModalWidget() != frame;
        where = dialog->frameGeometry().topLeft();
        if (how == QLatin1String("ok"))
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        else if (how == QLatin1String("esc"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
    });
    about->trigger(); // returns when the box is closed
    QVERIFY(sawModal);
    QVERIFY(frameBlocked);
    QCOMPARE(where, AppTest::viewClientCorner(frame));
    QVERIFY(!QApplication::activeModalWidget());
    // Closing the box by any of the three ways must neither open the link nor touch the document.
    QVERIFY(m_h->urls.opened.isEmpty());
    QCOMPARE(doc->GetTitle(), QStringLiteral("Quillet"));
    QVERIFY(!doc->m_pImage);
    QVERIFY(frame->isVisible());
}

void AboutTest::leftClickOpensThePageAndStaysOpen()
{
    const std::unique_ptr<CAboutDlg> dialog = AppHarness::app()->createAboutDlg();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTest::mouseClick(dialog->link(), Qt::LeftButton, Qt::NoModifier, linkPoint(dialog->link()));
    QCOMPARE(m_h->urls.opened.size(), 1);
    const QUrl page = m_h->urls.opened[0];
    // init() removed the user's setting, so the address expected is the one in the resources.
    QCOMPARE(page, QUrl(Resources::settings().value(QLatin1String("aboutPage")).toString()));
    QVERIFY(page.toString().endsWith(QStringLiteral("/?from=quillet")));
    QCOMPARE(page.path(), QStringLiteral("/"));
    QCOMPARE(page.query(), QStringLiteral("from=quillet"));
    QVERIFY(dialog->isVisible());
}

void AboutTest::rightClickDoesNothing()
{
    const std::unique_ptr<CAboutDlg> dialog = AppHarness::app()->createAboutDlg();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTest::mouseClick(dialog->link(), Qt::RightButton, Qt::NoModifier, linkPoint(dialog->link()));
    QVERIFY(m_h->urls.opened.isEmpty());
    QVERIFY(dialog->isVisible());
    // A context menu on the link would show up as the active popup.
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
}

void AboutTest::configuredPage_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("opened"); // empty: the program's default
    QTest::newRow("web address") << "https://quillet.example.org/?from=quillet"
                                 << "https://quillet.example.org/?from=quillet";
    QTest::newRow("local file refused") << "file:///etc/passwd"
                                        << "";
    QTest::newRow("program refused") << "/usr/bin/xterm"
                                     << "";
    QTest::newRow("garbage refused") << "http://"
                                     << "";
}

void AboutTest::configuredPage()
{
    QFETCH(QString, setting);
    QFETCH(QString, opened);
    // Stored after the program has started but before the box is made, so the setting has to be
    // read no earlier than that.
    AppTest::programSettings().setValue(QStringLiteral("Settings/AboutPage"), setting);
    const std::unique_ptr<CAboutDlg> dialog = AppHarness::app()->createAboutDlg();
    // The handler is called directly, so the box need not be shown or clicked.
    dialog->OnNMClickLink();
    // A refused setting still opens exactly one page, the default, rather than nothing.
    QCOMPARE(m_h->urls.opened.size(), 1);
    const QString fallback = Resources::settings().value(QLatin1String("aboutPage")).toString();
    QCOMPARE(m_h->urls.opened[0], QUrl(opened.isEmpty() ? fallback : opened));
}

// The generated main() points XDG_CONFIG_HOME at a temporary directory before it makes the
// application, which keeps these tests out of the user's own settings.
QUILLET_APP_TEST_MAIN(AboutTest)
#include "AboutTest.moc"
