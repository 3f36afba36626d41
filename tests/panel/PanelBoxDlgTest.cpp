// The tool panel driven through its widgets, on a document with stand-in services.
#include "PanelBoxDlg.h"
#include "DataExchange.h"
#include "PanelTestSupport.h"
#include "PixelPath.h"
#include "QuilletDoc.h"
#include "Resources.h"
#include "SnapshotStack.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Sends mouse and key events to the panel's own widgets and checks what reaches the document, the
// undo stack and the panel's stored settings, and where the panel stands. The picture files are
// written once; init then builds a window with a client area and a document whose services make
// the panel at the first load. A test that wants the panel inside the view must therefore set
// m_placement before calling loadPicture. The slider and check box are separate from m_nThreshold
// and m_bGauss, which change only when the outline runs or Enter accepts the panel, and many
// checks rest on that difference.
class TestPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstLoadShowsPanelAtClientAreaCorner();
    void controlsFollowTheTemplate();
    void laterLoadLeavesPanelAlone_data();
    void laterLoadLeavesPanelAlone();
    void openAndCloseLeaveThresholdOutlineReadsSlider_data();
    void openAndCloseLeaveThresholdOutlineReadsSlider();
    void buttonsGiveThePixelPathsPicture_data();
    void buttonsGiveThePixelPathsPicture();
    void runsThenUndosRestoreLoadedPicture();
    void buttonsWithoutPictureDoNothing();
    void escapeHidesUntilTheNextPicture();
    void enterAwayFromButtonsSavesAndHides_data();
    void enterAwayFromButtonsSavesAndHides();
    void enterOnButtonRunsItAndStays_data();
    void enterOnButtonRunsItAndStays();
    void dragOnBodyMovesPanel_data();
    void dragOnBodyMovesPanel();
    void pressOnButtonClicksWithoutMoving();
    void comesBackWhereTheUserLeftIt_data();
    void comesBackWhereTheUserLeftIt();
    void floatingPanelComesBackOnTheScreen();
    void insideTheViewAtItsCornerWithTheSameKeys();
    void insideTheViewStaysInsideIt();
    void rangeCheck_data();
    void rangeCheck();
    void failedSaveStopsBeforeCheckBox();
    void snapshotThatCannotBeHadChangesNothing();

private:
    // Reads the global on each call, so it is null until a load or a test makes the panel. The
    // control helpers below dereference it and need a panel to exist.
    PanelBoxDlg* panel() const { return g_pPanel; }
    QSlider* slider() const
    {
        return qobject_cast<QSlider*>(panel()->control(PanelBoxDlg::IDC_THRESHOLD));
    }
    QCheckBox* gaussBox() const
    {
        return qobject_cast<QCheckBox*>(panel()->control(PanelBoxDlg::IDC_GAUSS));
    }
    QPushButton* button(int id) const { return qobject_cast<QPushButton*>(panel()->control(id)); }
    // Loads the picture and makes sure the panel is there.
    void loadPicture();
    // Sets the slider by keys alone: Home, then PageUp steps of 10.
    void setSliderByKeys(int tens);
    // Presses on the panel's body at `at` (its own coordinates), moves the pointer by `by` and
    // lets go, through the window that holds the panel, as the pointer does.
    void dragBody(QPoint at, QPoint by);
    // The client area's corner where the panel moves: the screen's for a floating panel, the
    // client area's own inside it.
    QPoint corner() const
    {
        return m_placement == PanelBoxDlg::Placement::InsideView ? QPoint(0, 0)
                                                                 : m_client->mapToGlobal(QPoint());
    }

    // The files in here are shared by all tests and only read after initTestCase; the directory
    // goes away with the test object.
    QTemporaryDir m_dir;
    QString m_picture;
    QString m_other;
    QString m_garbage;
    std::unique_ptr<QWidget> m_owner;
    // Owned by m_owner as its child widget and made anew in init, so it is valid only as long as
    // that window.
    QWidget* m_client = nullptr;
    std::unique_ptr<CQuilletDoc> m_doc;
    FakeMessageBoxes m_messages;
    std::size_t m_budget = 0;
    PanelBoxDlg::Placement m_placement = PanelBoxDlg::Placement::FloatingWindow;
};

void TestPanel::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_picture = m_dir.filePath(QStringLiteral("picture.png"));
    m_other = m_dir.filePath(QStringLiteral("other.png"));
    m_garbage = m_dir.filePath(QStringLiteral("garbage.png"));
    QVERIFY(makePicture(29, 21, 0).save(m_picture));
    QVERIFY(makePicture(11, 9, 40).save(m_other));
    // The name ends in .png but the content is plain text, so loading fails on what is in the file
    // and not because the file is missing.
    QFile garbage(m_garbage);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("no picture in here");
    // Saved once, before any test lowers it; cleanup restores this value after every test.
    m_budget = SnapshotBudget();
}

void TestPanel::init()
{
    m_messages.clear();
    m_owner = std::make_unique<QWidget>();
    // The position matters to later checks: with the client area 25 pixels down, its corner lies
    // at (160, 145) on the screen.
    m_owner->setGeometry(160, 120, 500, 400);
    // The client area sits below where a menu bar would be.
    m_client = new QWidget(m_owner.get());
    m_client->setGeometry(0, 25, 500, 375);
    m_owner->show();
    // The panel is placed from the client area's global position, so the window has to be up
    // before the first load.
    QVERIFY(QTest::qWaitForWindowExposed(m_owner.get()));

    m_doc = std::make_unique<CQuilletDoc>();
    QWidget* owner = m_owner.get();
    QWidget* client = m_client;
    CQuilletDoc::Services services;
    services.messages = &m_messages;
    m_placement = PanelBoxDlg::Placement::FloatingWindow;
    // The placement is read when the panel is made, not when the services are set, which is why a
    // test can still change it after init.
    services.createPanel = [this, owner, client] {
        if (m_placement == PanelBoxDlg::Placement::FloatingWindow)
            return PanelBoxDlg::createFor(owner, client);
        // With the client area as its parent the panel is an ordinary child widget, clipped to the
        // view and deleted with it.
        auto* panel = new PanelBoxDlg(client, m_placement);
        panel->showAt(client);
        return panel;
    };
    // The panel may not exist when this is called, hence the check. A panel that is already
    // visible is left where it is by showAgainAt.
    services.showPanelAgain = [client] {
        if (g_pPanel)
            g_pPanel->showAgainAt(client);
    };
    m_doc->setServices(std::move(services));
    m_doc->OnNewDocument();
}

void TestPanel::cleanup()
{
    // The document goes first, because its services hold plain pointers to the window and the
    // client area.
    m_doc.reset();
    m_owner.reset(); // takes the panel with it
    // The next test expects to find no panel before its first load, so the global must not keep
    // pointing at one that went with the window.
    g_pPanel = nullptr;
    SetSnapshotBudget(m_budget);
}

void TestPanel::loadPicture()
{
    QVERIFY(m_doc->LoadImageFile(m_picture));
    QVERIFY(panel());
    QVERIFY(m_doc->m_pImage && !m_doc->m_pImage->IsNull());
}

void TestPanel::setSliderByKeys(int tens)
{
    // Home brings the slider to its minimum, so the result does not depend on where it stood. With
    // the range of 0 to 100, tens may run from 0 to 10; 7 gives 70. The keys move only the slider
    // and leave m_nThreshold as it was.
    QTest::keyClick(slider(), Qt::Key_Home);
    for (int i = 0; i < tens; ++i)
        QTest::keyClick(slider(), Qt::Key_PageUp);
    QCOMPARE(slider()->value(), 10 * tens);
}

void TestPanel::dragBody(QPoint at, QPoint by)
{
    // The window holding the panel is the panel itself when floating and the main window when
    // inside the view. Sending the events to its handle lets Qt find the widget under the pointer,
    // and mapTo turns the panel's coordinates into that window's.
    QWidget* window = panel()->window();
    QWindow* handle = window->windowHandle();
    QVERIFY(handle);
    const QPoint start = panel()->mapTo(window, at);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + by);
    // A floating panel moves under the pointer, which then lies at `at` in it again.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, panel()->mapTo(window, at));
}

void TestPanel::firstLoadShowsPanelAtClientAreaCorner()
{
    // Where windows can be placed, as here; on Wayland the panel lives inside the view.
    QCOMPARE(PanelBoxDlg::placementForPlatform(), PanelBoxDlg::Placement::FloatingWindow);
    QVERIFY(!panel());
    loadPicture();
    QVERIFY(panel()->isVisible());
    QCOMPARE(panel()->parentWidget(), m_owner.get());
    QVERIFY(panel()->isWindow());
    QVERIFY(panel()->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(panel()->windowType(), Qt::Tool);
    QCOMPARE(panel()->pos(), m_client->mapToGlobal(QPoint(0, 0)));
    QCOMPARE(slider()->value(), 50);
    QVERIFY(!gaussBox()->isChecked());
    // The stored values start out equal to what the controls show; later tests move the controls
    // and watch these stay behind.
    QCOMPARE(panel()->m_nThreshold, 50);
    QCOMPARE(panel()->m_bGauss, 0);
    QCOMPARE(panel()->metaObject()->className(), "PanelBoxDlg");
}

void TestPanel::controlsFollowTheTemplate()
{
    loadPicture();
    QCOMPARE(slider()->minimum(), 0);
    QCOMPARE(slider()->maximum(), 100);
    QCOMPARE(slider()->orientation(), Qt::Horizontal);
    QCOMPARE(slider()->tickPosition(), QSlider::NoTicks);
    QCOMPARE(button(PanelBoxDlg::IDC_OPENING)->text(), QStringLiteral("开运算"));
    QCOMPARE(button(PanelBoxDlg::IDC_CLOSING)->text(), QStringLiteral("闭运算"));
    QCOMPARE(button(PanelBoxDlg::IDC_OUTLINE)->text(), QStringLiteral("勾勒轮廓"));
    QCOMPARE(gaussBox()->text(), QStringLiteral("gauss"));
    // In a dialog a default button would take Enter pressed on the slider or check box, and the
    // panel could then not accept it as OK.
    for (QPushButton* b : panel()->findChildren<QPushButton*>())
        QVERIFY(!b->isDefault() && !b->autoDefault());

    QStringList groups;
    for (QGroupBox* g : panel()->findChildren<QGroupBox*>())
        groups << g->title();
    // Both lists are sorted because only the set of titles matters here, not the order of the
    // boxes.
    groups.sort();
    QStringList expected{QStringLiteral("后处理"), QStringLiteral("预处理"),
                         QStringLiteral("方法")};
    expected.sort();
    QCOMPARE(groups, expected);

    // Tab order is template order; the group boxes take no focus.
    QList<QWidget*> order;
    QWidget* w = slider();
    // The focus chain is a ring, so the walk ends when it comes round to the slider. The chain
    // also runs through widgets that are no tab stops or are not direct children of the panel, and
    // the condition leaves those out.
    do {
        if (w->focusPolicy() & Qt::TabFocus && w->parentWidget() == panel())
            order << w;
        w = w->nextInFocusChain();
    } while (w != slider());
    const QList<QWidget*> templateOrder{slider(), button(PanelBoxDlg::IDC_OPENING),
                                        button(PanelBoxDlg::IDC_CLOSING),
                                        button(PanelBoxDlg::IDC_OUTLINE), gaussBox()};
    QCOMPARE(order, templateOrder);
}

void TestPanel::laterLoadLeavesPanelAlone_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("another picture") << false;
    QTest::newRow("a file that is no picture") << true;
}

void TestPanel::laterLoadLeavesPanelAlone()
{
    QFETCH(bool, fails);
    loadPicture();
    PanelBoxDlg* first = panel();
    setSliderByKeys(7);
    QTest::mouseClick(gaussBox(), Qt::LeftButton);
    QVERIFY(gaussBox()->isChecked());
    // The new place, like the slider and check box before it, differs from the starting state, so
    // a load that reset any of them would show.
    const QPoint moved = panel()->pos() + QPoint(40, 30);
    panel()->move(moved);

    QCOMPARE(m_doc->LoadImageFile(fails ? m_garbage : m_other), !fails);

    QCOMPARE(panel(), first);
    QCOMPARE(panel()->pos(), moved);
    QCOMPARE(slider()->value(), 70);
    QVERIFY(gaussBox()->isChecked());
    // The slider stands at 70 but the stored value is still 50: loading a picture does not read
    // the controls.
    QCOMPARE(panel()->m_nThreshold, 50);
    QVERIFY(panel()->isVisible());
}

void TestPanel::openAndCloseLeaveThresholdOutlineReadsSlider_data()
{
    QTest::addColumn<int>("buttonId");
    QTest::newRow("open") << int(PanelBoxDlg::IDC_OPENING);
    QTest::newRow("close") << int(PanelBoxDlg::IDC_CLOSING);
}

void TestPanel::openAndCloseLeaveThresholdOutlineReadsSlider()
{
    QFETCH(int, buttonId);
    loadPicture();
    // The slider now shows 30 and the box is about to be ticked, while the stored values are still
    // 50 and 0. Any exchange during the next press would therefore be visible.
    setSliderByKeys(3);
    QTest::mouseClick(gaussBox(), Qt::LeftButton);

    QTest::mouseClick(button(buttonId), Qt::LeftButton);
    QCOMPARE(g_nSnapshotTop, 1);
    QCOMPARE(panel()->m_nThreshold, 50);
    QCOMPARE(panel()->m_bGauss, 0);

    // The outline takes the slider and the check box as they are at its press.
    const std::unique_ptr<Image> expected = CloneImage(*m_doc->m_pImage);
    // The clone was taken after the first button's operation, so the outline is expected on top of
    // that result. The settings are those the controls show, 30 and true, not the stored ones.
    RunOperation(expected->view(), Operation::Outline, {30, true});
    QTest::mouseClick(button(PanelBoxDlg::IDC_OUTLINE), Qt::LeftButton);
    QCOMPARE(panel()->m_nThreshold, 30);
    QCOMPARE(panel()->m_bGauss, 1);
    QCOMPARE(rowsOf(*m_doc->m_pImage), rowsOf(*expected));
}

void TestPanel::buttonsGiveThePixelPathsPicture_data()
{
    QTest::addColumn<int>("buttonId");
    // The operation travels as an int and is cast back where it is used, so this file needs no
    // metatype declaration for it.
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("tens");
    QTest::addColumn<bool>("gauss");
    QTest::newRow("outline at 50")
        << int(PanelBoxDlg::IDC_OUTLINE) << int(Operation::Outline) << 5 << false;
    QTest::newRow("outline at 20, smoothed")
        << int(PanelBoxDlg::IDC_OUTLINE) << int(Operation::Outline) << 2 << true;
    QTest::newRow("open") << int(PanelBoxDlg::IDC_OPENING) << int(Operation::Opening) << 5 << false;
    QTest::newRow("close") << int(PanelBoxDlg::IDC_CLOSING) << int(Operation::Closing) << 5
                           << false;
}

void TestPanel::buttonsGiveThePixelPathsPicture()
{
    QFETCH(int, buttonId);
    QFETCH(int, op);
    QFETCH(int, tens);
    QFETCH(bool, gauss);
    loadPicture();
    setSliderByKeys(tens);
    if (gauss)
        QTest::mouseClick(gaussBox(), Qt::LeftButton);
    const std::vector<std::uint8_t> loaded = rowsOf(*m_doc->m_pImage);
    const std::unique_ptr<Image> expected = CloneImage(*m_doc->m_pImage);
    // The threshold is ten times the number of key steps: the row with tens 2 runs at 20. For
    // opening and closing the values are filled in all the same.
    RunOperation(expected->view(), Operation(op), {10 * tens, gauss});
    QSignalSpy repaints(m_doc.get(), &CQuilletDoc::imageChanged);

    QTest::mouseClick(button(buttonId), Qt::LeftButton);

    QCOMPARE(rowsOf(*m_doc->m_pImage), rowsOf(*expected));
    // Without this, an operation that changed nothing would match an equally unchanged clone and
    // pass.
    QVERIFY(rowsOf(*m_doc->m_pImage) != loaded);
    QCOMPARE(g_nSnapshotTop, 1);
    QCOMPARE(rowsOf(*g_snapshots[0]), loaded);
    QCOMPARE(repaints.count(), 1);
    QVERIFY(m_messages.texts.isEmpty());
}

void TestPanel::runsThenUndosRestoreLoadedPicture()
{
    loadPicture();
    // The shape and bytes are copied out before the first operation, because the reference need
    // not stay good once operations and undos have run.
    const Image& loaded = *m_doc->m_pImage;
    const int width = loaded.GetWidth(), height = loaded.GetHeight(), bpp = loaded.GetBPP();
    const std::vector<std::uint8_t> bytes = rowsOf(loaded);

    QTest::mouseClick(button(PanelBoxDlg::IDC_OUTLINE), Qt::LeftButton);
    QTest::mouseClick(button(PanelBoxDlg::IDC_CLOSING), Qt::LeftButton);
    QCOMPARE(g_nSnapshotTop, 2);
    QVERIFY(rowsOf(*m_doc->m_pImage) != bytes);
    // Entries come back newest first: this undo returns the outlined picture, the next one the
    // picture as loaded.
    m_doc->OnEditUndo();
    m_doc->OnEditUndo();

    QCOMPARE(g_nSnapshotTop, 0);
    QCOMPARE(m_doc->m_pImage->GetWidth(), width);
    QCOMPARE(m_doc->m_pImage->GetHeight(), height);
    QCOMPARE(m_doc->m_pImage->GetBPP(), bpp);
    QCOMPARE(rowsOf(*m_doc->m_pImage), bytes);
}

void TestPanel::buttonsWithoutPictureDoNothing()
{
    // A panel made before any picture: its buttons find nothing to work on.
    g_pPanel = PanelBoxDlg::createFor(m_owner.get(), m_client);
    // Moves the slider to 20, away from the stored 50, so that an exchange during the presses
    // would show in m_nThreshold.
    setSliderByKeys(2);
    QSignalSpy repaints(m_doc.get(), &CQuilletDoc::imageChanged);

    for (int id : {PanelBoxDlg::IDC_OUTLINE, PanelBoxDlg::IDC_OPENING, PanelBoxDlg::IDC_CLOSING})
        QTest::mouseClick(button(id), Qt::LeftButton);

    QVERIFY(!m_doc->m_pImage);
    QCOMPARE(g_nSnapshotTop, 0);
    QCOMPARE(repaints.count(), 0);
    QCOMPARE(panel()->m_nThreshold, 50); // no exchange either
    QVERIFY(m_messages.texts.isEmpty());
}

void TestPanel::escapeHidesUntilTheNextPicture()
{
    loadPicture();
    PanelBoxDlg* first = panel();
    setSliderByKeys(8);
    QTest::mouseClick(gaussBox(), Qt::LeftButton);
    QSignalSpy rejected(panel(), &QDialog::rejected);

    // The key goes to the slider, which has no use for it, so it travels up to the dialog and
    // rejects it.
    QTest::keyClick(slider(), Qt::Key_Escape);

    QCOMPARE(rejected.count(), 1);
    QVERIFY(!panel()->isVisible());
    // Escape stores nothing: the slider shows 80 but the value from before is kept.
    QCOMPARE(panel()->m_nThreshold, 50);
    // A file that is no picture leaves it hidden.
    QVERIFY(!m_doc->LoadImageFile(m_garbage));
    QVERIFY(!panel()->isVisible());
    // The next picture brings it back at the client area's corner, as the user left it: without
    // it there would be no way left to run an operation.
    m_owner->move(m_owner->pos() + QPoint(30, 20));
    // The window's move may take effect late, so this waits for it. The corner was at (160, 145),
    // and the move by (30, 20) brings it to (190, 165).
    QTRY_COMPARE(m_client->mapToGlobal(QPoint(0, 0)), QPoint(190, 165));
    QVERIFY(m_doc->LoadImageFile(m_other));
    // It is the same panel shown again, not a new one, which is why the slider still stands at 80
    // and the box is still ticked below.
    QCOMPARE(panel(), first);
    QTRY_VERIFY(panel()->isVisible());
    QCOMPARE(panel()->pos(), m_client->mapToGlobal(QPoint(0, 0)));
    QCOMPARE(slider()->value(), 80);
    QVERIFY(gaussBox()->isChecked());
    QCOMPARE(panel()->m_nThreshold, 50);
}

void TestPanel::enterAwayFromButtonsSavesAndHides_data()
{
    QTest::addColumn<int>("focusId");
    QTest::addColumn<int>("key");
    // Return and the keypad's Enter are different key codes, and the panel must treat both as OK.
    QTest::newRow("slider, Return") << int(PanelBoxDlg::IDC_THRESHOLD) << int(Qt::Key_Return);
    QTest::newRow("check box, Enter") << int(PanelBoxDlg::IDC_GAUSS) << int(Qt::Key_Enter);
}

void TestPanel::enterAwayFromButtonsSavesAndHides()
{
    QFETCH(int, focusId);
    QFETCH(int, key);
    loadPicture();
    setSliderByKeys(9);
    QTest::mouseClick(gaussBox(), Qt::LeftButton);
    QWidget* focus = panel()->control(focusId);
    // Clicking the check box may have moved the focus, so it is set explicitly; the test is about
    // the widget that receives the key.
    focus->setFocus();
    QCOMPARE(panel()->focusWidget(), focus);
    QSignalSpy accepted(panel(), &QDialog::accepted);

    QTest::keyClick(focus, Qt::Key(key));

    QCOMPARE(accepted.count(), 1);
    QVERIFY(!panel()->isVisible());
    // Nine steps put the slider at 90, and accepting the panel stores that along with the check
    // box. No operation runs, so the undo stack stays empty.
    QCOMPARE(panel()->m_nThreshold, 90);
    QCOMPARE(panel()->m_bGauss, 1);
    QCOMPARE(g_nSnapshotTop, 0);
}

void TestPanel::enterOnButtonRunsItAndStays_data()
{
    QTest::addColumn<int>("buttonId");
    QTest::addColumn<int>("key");
    QTest::newRow("outline") << int(PanelBoxDlg::IDC_OUTLINE) << int(Qt::Key_Return);
    QTest::newRow("open") << int(PanelBoxDlg::IDC_OPENING) << int(Qt::Key_Return);
    QTest::newRow("close, keypad Enter") << int(PanelBoxDlg::IDC_CLOSING) << int(Qt::Key_Enter);
}

void TestPanel::enterOnButtonRunsItAndStays()
{
    QFETCH(int, buttonId);
    QFETCH(int, key);
    loadPicture();
    QPushButton* b = button(buttonId);
    b->setFocus();
    QCOMPARE(panel()->focusWidget(), b);
    QSignalSpy clicked(b, &QPushButton::clicked);
    // QDialog emits this for accept and reject alike, so a count of 0 rules out both.
    QSignalSpy finished(panel(), &QDialog::finished);

    QTest::keyClick(b, Qt::Key(key));

    QCOMPARE(clicked.count(), 1);
    QCOMPARE(g_nSnapshotTop, 1);
    QCOMPARE(finished.count(), 0);
    QVERIFY(panel()->isVisible());
}

void TestPanel::dragOnBodyMovesPanel_data()
{
    // The values "surface" and "border" are words of this test; anything else is taken as the
    // title of the group box to press on.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("moves");
    QTest::newRow("bare surface") << QStringLiteral("surface") << true;
    QTest::newRow("group box frame") << QStringLiteral("方法") << true;
    QTest::newRow("thin border") << QStringLiteral("border") << false;
}

void TestPanel::dragOnBodyMovesPanel()
{
    QFETCH(QString, where);
    QFETCH(bool, moves);
    loadPicture();
    QPoint at(4, 4);
    if (where == QLatin1String("border")) {
        // The leftmost pixel column at half height lies on the panel's border, where a drag must
        // not move it.
        at = QPoint(0, panel()->height() / 2);
    } else if (where != QLatin1String("surface")) {
        QGroupBox* group = nullptr;
        for (QGroupBox* g : panel()->findChildren<QGroupBox*>())
            if (g->title() == where)
                group = g;
        QVERIFY(group);
        // One pixel in from the left edge, at mid height, is the box's frame and clear of the
        // controls within it.
        at = QPoint(group->x() + 1, group->geometry().center().y());
    }
    QVERIFY(!panel()->childAt(at)); // nothing there takes the press itself
    QWindow* window = panel()->windowHandle();
    QVERIFY(window);
    const QPoint start = panel()->pos();
    const QPoint delta(37, 23);

    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::mouseMove(window, at + delta);
    // The pointer stays where it was moved to, which is `at` again in a moved panel.
    QTest::mouseRelease(window, Qt::LeftButton, {}, moves ? at : at + delta);

    QCOMPARE(panel()->pos(), moves ? start + delta : start);
    QCOMPARE(g_nSnapshotTop, 0);
}

void TestPanel::pressOnButtonClicksWithoutMoving()
{
    loadPicture();
    QPushButton* b = button(PanelBoxDlg::IDC_OPENING);
    QSignalSpy clicked(b, &QPushButton::clicked);
    QWindow* window = panel()->windowHandle();
    const QPoint at = b->geometry().center();
    const QPoint start = panel()->pos();

    QTest::mousePress(window, Qt::LeftButton, {}, at);
    // The pointer moves but stays on the button, so the release still counts as a click, and the
    // panel must not take the movement for a drag.
    QTest::mouseMove(window, at + QPoint(6, 2));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at + QPoint(6, 2));

    QCOMPARE(clicked.count(), 1);
    QCOMPARE(panel()->pos(), start);
    QCOMPARE(g_nSnapshotTop, 1);
}

void TestPanel::comesBackWhereTheUserLeftIt_data()
{
    QTest::addColumn<bool>("inside");
    QTest::addColumn<int>("key");
    QTest::newRow("floating, Esc") << false << int(Qt::Key_Escape);
    QTest::newRow("floating, Enter") << false << int(Qt::Key_Return);
    QTest::newRow("inside the view, Esc") << true << int(Qt::Key_Escape);
    QTest::newRow("inside the view, Enter") << true << int(Qt::Key_Return);
}

void TestPanel::comesBackWhereTheUserLeftIt()
{
    QFETCH(bool, inside);
    QFETCH(int, key);
    if (inside)
        m_placement = PanelBoxDlg::Placement::InsideView;
    loadPicture();
    // The corner is in screen coordinates for a floating panel and (0, 0) inside the view, so the
    // same checks serve both placements.
    QCOMPARE(panel()->pos(), corner());
    const QPoint by(37, 23);
    dragBody(QPoint(4, 4), by);
    QCOMPARE(panel()->pos(), corner() + by);

    // Enter on a button would run it instead of hiding the panel, so the focus goes to the slider
    // first.
    slider()->setFocus();
    QTest::keyClick(slider(), Qt::Key(key));
    QVERIFY(panel()->isHidden());
    // What is kept is the distance from the client area's corner, not a place on the screen; that
    // lets the panel follow the main window.
    QCOMPARE(panel()->placeFromCorner(), by);
    // The main window moves meanwhile; the panel comes back beside the view all the same.
    const QPoint clientWas = m_client->mapToGlobal(QPoint());
    m_owner->move(m_owner->pos() + QPoint(30, 20));
    // Showing the panel uses the client area's present corner, so the move has to be complete
    // before that.
    QTRY_COMPARE(m_client->mapToGlobal(QPoint()), clientWas + QPoint(30, 20));

    panel()->showAgainAt(m_client);
    QTRY_VERIFY(panel()->isVisible());
    // With the corner now at (190, 165), the floating panel belongs at (227, 188) on the screen.
    // Inside the view it is at (37, 23), as before the move.
    QCOMPARE(panel()->pos(), corner() + by);
    // Shown, it is left alone.
    panel()->showAgainAt(m_client);
    QCOMPARE(panel()->pos(), corner() + by);
}

void TestPanel::floatingPanelComesBackOnTheScreen()
{
    loadPicture();
    const QRect screen = m_owner->screen()->availableGeometry();
    // Left partly past the screen's right and bottom edges.
    panel()->move(screen.bottomRight() - QPoint(20, 10));
    // Hiding keeps this place, whose top-left corner is only 20 pixels from the right edge and 10
    // from the bottom. Used unchanged, it would leave most of the panel off the screen.
    QTest::keyClick(slider(), Qt::Key_Escape);
    panel()->showAgainAt(m_client);
    QTRY_VERIFY(panel()->isVisible());
    // The whole frame has to lie in the available area, so the remembered place gives way when it
    // does not fit.
    QVERIFY2(screen.contains(panel()->frameGeometry()),
             qPrintable(QStringLiteral("panel at (%1,%2)").arg(panel()->x()).arg(panel()->y())));
}

void TestPanel::insideTheViewAtItsCornerWithTheSameKeys()
{
    m_placement = PanelBoxDlg::Placement::InsideView;
    loadPicture();
    QVERIFY(!panel()->isWindow());
    QCOMPARE(panel()->parentWidget(), m_client);
    QVERIFY(panel()->isVisible());
    QCOMPARE(panel()->pos(), QPoint(0, 0));
    // The picture does not show through, and the panel has the floating one's colour.
    QVERIFY(panel()->autoFillBackground());
    QCOMPARE(panel()->backgroundRole(), QPalette::Window);
    QCOMPARE(slider()->value(), 50);

    // The keys of the floating panel: Enter on a button runs it, elsewhere it stores and hides;
    // Esc hides.
    button(PanelBoxDlg::IDC_OPENING)->setFocus();
    QTest::keyClick(button(PanelBoxDlg::IDC_OPENING), Qt::Key_Return);
    // The button ran its operation and the panel stayed; the next Return goes to the slider and
    // hides it instead.
    QCOMPARE(g_nSnapshotTop, 1);
    QVERIFY(panel()->isVisible());
    setSliderByKeys(6);
    slider()->setFocus();
    QTest::keyClick(slider(), Qt::Key_Return);
    QVERIFY(panel()->isHidden());
    QCOMPARE(panel()->m_nThreshold, 60);
    panel()->showAgainAt(m_client);
    QVERIFY(panel()->isVisible());
    QTest::keyClick(slider(), Qt::Key_Escape);
    QVERIFY(panel()->isHidden());
    // A new picture shows it again, as the floating one.
    QVERIFY(m_doc->LoadImageFile(m_other));
    QVERIFY(panel()->isVisible());
}

void TestPanel::insideTheViewStaysInsideIt()
{
    m_placement = PanelBoxDlg::Placement::InsideView;
    loadPicture();
    // This rectangle is in the client area's own coordinates, the same ones the panel's geometry
    // uses as its child, so the two can be compared directly.
    const QRect view = m_client->rect();
    QVERIFY(view.contains(panel()->geometry()));

    // Dragged to the window's bottom-right corner, far enough to take the panel past the view's:
    // it stops at the view's edges.
    const QPoint grip(4, 4);
    // Gives the movement that takes the grip from where it is now to a point of the window, so it
    // must be called anew for each drag. At first the grip is at (4, 29) in the window; reaching
    // (498, 398) takes a movement of (494, 369).
    const auto toWindowPoint = [&](QPoint p) { return p - panel()->mapTo(m_owner.get(), grip); };
    const QPoint farCorner(m_owner->width() - 2, m_owner->height() - 2);
    dragBody(grip, toWindowPoint(farCorner));
    QCOMPARE(panel()->geometry().bottomRight(), view.bottomRight());
    // And to the top-left one, above the view.
    dragBody(grip, toWindowPoint(QPoint(1, 1)));
    // The grip at (1, 1) in the window would put the panel at (-3, -28) in the view, and both
    // coordinates are held at 0.
    QCOMPARE(panel()->pos(), QPoint(0, 0));

    // When the view shrinks the panel is moved back into it.
    dragBody(grip, toWindowPoint(farCorner));
    // The view goes from 500 by 375 to 460 by 345, which would leave a panel in its corner 40 and
    // 30 pixels outside.
    m_client->resize(m_client->width() - 40, m_client->height() - 30);
    QCOMPARE(panel()->geometry().bottomRight(), m_client->rect().bottomRight());
    QCOMPARE(g_nSnapshotTop, 0);
}

void TestPanel::rangeCheck_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("passes");
    QTest::newRow("saving 0") << true << 0 << true;
    QTest::newRow("saving 100") << true << 100 << true;
    QTest::newRow("saving -1") << true << -1 << false;
    QTest::newRow("saving 101") << true << 101 << false;
    QTest::newRow("saving 150") << true << 150 << false;
    // The range is checked only when values are saved from the controls, so 150 passes while
    // loading. When saving, both ends, 0 and 100, are allowed.
    QTest::newRow("loading 150") << false << 150 << true;
}

void TestPanel::rangeCheck()
{
    QFETCH(bool, save);
    QFETCH(int, value);
    QFETCH(bool, passes);
    loadPicture();
    // The focus starts away from the slider, so that the two outcomes differ: a failed check moves
    // it to the slider, a passed one leaves it here.
    button(PanelBoxDlg::IDC_OUTLINE)->setFocus();
    DataExchange dx(save, &m_messages);
    // Names the control that the following check belongs to, which is the one that gets the focus
    // if the check fails.
    dx.prepareControl(slider());

    QCOMPARE(DDV_MinMaxInt(dx, value, 0, 100), passes);

    QCOMPARE(dx.failed(), !passes);
    if (passes) {
        QVERIFY(m_messages.texts.isEmpty());
        QCOMPARE(panel()->focusWidget(), button(PanelBoxDlg::IDC_OUTLINE));
        return;
    }
    QCOMPARE(m_messages.texts.size(), 1);
    QCOMPARE(m_messages.texts[0], QStringLiteral("请输入一个 0 至 100 之间的整数。"));
    QCOMPARE(m_messages.captions[0], QStringLiteral("Quillet"));
    QVERIFY(m_messages.icons[0] == MessageBoxes::Icon::Exclamation);
    QCOMPARE(panel()->focusWidget(), slider());
}

void TestPanel::failedSaveStopsBeforeCheckBox()
{
    // A slider that reaches past 100 is the only way a position can fail the check.
    loadPicture();
    slider()->setRange(0, 200);
    slider()->setValue(150);
    // The box is ticked so that m_bGauss would become 1 if the exchange went on past the failed
    // check.
    QTest::mouseClick(gaussBox(), Qt::LeftButton);
    button(PanelBoxDlg::IDC_OPENING)->setFocus();

    QVERIFY(!panel()->UpdateData(true));

    QCOMPARE(m_messages.texts.size(), 1);
    QCOMPARE(m_messages.texts[0], QStringLiteral("请输入一个 0 至 100 之间的整数。"));
    QCOMPARE(panel()->focusWidget(), slider());
    // The value is stored before it is checked, so the rejected 150 stays in the member. Callers
    // have to go by the result of UpdateData and not by the member.
    QCOMPARE(panel()->m_nThreshold, 150);
    QCOMPARE(panel()->m_bGauss, 0); // the check box step was skipped

    // OK with a failing check keeps the panel up.
    QTest::keyClick(slider(), Qt::Key_Return);
    // Return tried the exchange once more and got a second message; since it failed again, the
    // panel was not accepted.
    QCOMPARE(m_messages.texts.size(), 2);
    QVERIFY(panel()->isVisible());
}

void TestPanel::snapshotThatCannotBeHadChangesNothing()
{
    loadPicture();
    const std::vector<std::uint8_t> loaded = rowsOf(*m_doc->m_pImage);
    setSliderByKeys(1);
    // The picture has 29 by 21, or 609, pixels. Even at one bit each these need more than 76
    // bytes, so no copy fits into 16.
    SetSnapshotBudget(16);
    QSignalSpy repaints(m_doc.get(), &CQuilletDoc::imageChanged);

    QTest::mouseClick(button(PanelBoxDlg::IDC_OUTLINE), Qt::LeftButton);

    QCOMPARE(rowsOf(*m_doc->m_pImage), loaded);
    QCOMPARE(g_nSnapshotTop, 0);
    QCOMPARE(repaints.count(), 0);
    // The slider shows 10, yet 50 is still stored: the run gave up at the undo copy, before the
    // outline read the controls.
    QCOMPARE(panel()->m_nThreshold, 50);
    QCOMPARE(m_messages.texts.size(), 1);
    QCOMPARE(m_messages.texts[0], Resources::string(AFX_IDP_FAILED_MEMORY_ALLOC));
}

QUILLET_PANEL_TEST_MAIN(TestPanel)
#include "PanelBoxDlgTest.moc"
