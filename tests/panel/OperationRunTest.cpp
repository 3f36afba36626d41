// The operation run on its own: the document's picture, the undo copy, the exchange and the
// repaint, with the pixel path and the exchange stood in for where a test needs it.
#include "OperationRun.h"
#include "PanelTestSupport.h"
#include "QuilletDoc.h"
#include "Resources.h"
#include "SnapshotStack.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <new>

// Runs single operations through RunOnDocument and checks what each leaves behind: the picture's
// bytes, the undo stack, how often settings were asked for, the repaints signalled and the
// messages shown. Expected pictures come from calling RunOperation directly on a clone, so these
// tests cover the steps around the pixel work, not the pixel work itself. Where a test needs a
// pass that only counts or that fails, it hands one in as the last argument. Each row gets a fresh
// document from init, and cleanup puts back the process-wide snapshot budget. The declaration here
// lets Operation be a column type in the data tables.
Q_DECLARE_METATYPE(Operation)

namespace {

// Fills the image pixel by pixel through SetPixel, which leaves the storage of each depth to
// Image. The result is null when CreateEx refuses the size or depth, so callers verify the pointer
// before using it.
std::unique_ptr<Image> pictureFrom(const QImage& source, int bitsPerPixel)
{
    auto image = std::make_unique<Image>();
    if (!image->CreateEx(source.width(), source.height(), bitsPerPixel))
        return nullptr;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const QRgb c = source.pixel(x, y);
            image->SetPixel(x, y, RGB(qRed(c), qGreen(c), qBlue(c)));
        }
    return image;
}

} // namespace

class TestOperationRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noPictureDoesNothing_data();
    void noPictureDoesNothing();
    void emptyPicturePushesNullEntryAndRepaints_data();
    void emptyPicturePushesNullEntryAndRepaints();
    void runGivesThePixelPathsPicture_data();
    void runGivesThePixelPathsPicture();
    void snapshotThatCannotBeHadChangesNothing_data();
    void snapshotThatCannotBeHadChangesNothing();
    void workingMemoryThatCannotBeHadTakesTheSnapshotBack();

private:
    void addOperationRows();
    // Counts the calls and hands back fixed settings.
    SettingsExchange countingExchange(OutlineSettings settings = {})
    {
        // The settings are captured by value because the returned function runs after this call's
        // argument is gone. The count goes to the member, which init sets back to 0 for each row.
        return [this, settings] {
            ++m_exchanges;
            return settings;
        };
    }

    std::unique_ptr<CQuilletDoc> m_doc;
    FakeMessageBoxes m_messages;
    int m_exchanges = 0;
    std::size_t m_budget = 0;
};

void TestOperationRun::init()
{
    m_budget = SnapshotBudget();
    m_messages.clear();
    m_exchanges = 0;
    m_doc = std::make_unique<CQuilletDoc>();
    m_doc->setServices({nullptr, &m_messages, {}});
}

void TestOperationRun::cleanup()
{
    // No test clears the global undo stack itself, yet each counts its entries from 0, so they
    // rely on the change of document to empty it.
    m_doc.reset();
    SetSnapshotBudget(m_budget);
}

void TestOperationRun::addOperationRows()
{
    QTest::addColumn<Operation>("op");
    QTest::newRow("outline") << Operation::Outline;
    QTest::newRow("opening") << Operation::Opening;
    QTest::newRow("closing") << Operation::Closing;
}

void TestOperationRun::noPictureDoesNothing_data()
{
    addOperationRows();
}

void TestOperationRun::noPictureDoesNothing()
{
    QFETCH(Operation, op);
    QSignalSpy repaints(m_doc.get(), &CQuilletDoc::imageChanged);
    int passes = 0;
    // This pass only counts and leaves the pixels alone, so a count of 0 shows that the run
    // stopped before any pixel work.
    const PixelPass pass = [&passes](const RasterView&, Operation, const OutlineSettings&) {
        ++passes;
    };

    // Here the document exists but holds no picture; the next call has no document at all. Both
    // must end in the same outcome.
    QCOMPARE(RunOnDocument(m_doc.get(), op, countingExchange(), pass), RunOutcome::NoPicture);
    QCOMPARE(RunOnDocument(nullptr, op, countingExchange(), pass), RunOutcome::NoPicture);

    QCOMPARE(g_nSnapshotTop, 0);
    QCOMPARE(m_exchanges, 0);
    QCOMPARE(passes, 0);
    QCOMPARE(repaints.count(), 0);
    QVERIFY(m_messages.texts.isEmpty());
    QVERIFY(!m_doc->m_pImage);
}

void TestOperationRun::emptyPicturePushesNullEntryAndRepaints_data()
{
    addOperationRows();
}

void TestOperationRun::emptyPicturePushesNullEntryAndRepaints()
{
    QFETCH(Operation, op);
    // An Image without CreateEx is a picture object with nothing in it: the pointer is set but
    // IsNull() is true. That is a different case from having no picture, and the run is expected
    // to finish as Done.
    m_doc->m_pImage = std::make_unique<Image>();
    QSignalSpy repaints(m_doc.get(), &CQuilletDoc::imageChanged);

    QCOMPARE(RunOnDocument(m_doc.get(), op, countingExchange()), RunOutcome::Done);

    QCOMPARE(g_nSnapshotTop, 1);
    // The entry counts towards the depth although its pointer is null, so code that walks the
    // stack must allow for null entries.
    QVERIFY(!g_snapshots[0]);
    QCOMPARE(m_exchanges, op == Operation::Outline ? 1 : 0);
    QCOMPARE(repaints.count(), 1);
    QVERIFY(m_doc->m_pImage && m_doc->m_pImage->IsNull());
    QVERIFY(m_messages.texts.isEmpty());
}

void TestOperationRun::runGivesThePixelPathsPicture_data()
{
    QTest::addColumn<Operation>("op");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("gauss");
    QTest::newRow("outline 24") << Operation::Outline << 24 << 50 << false;
    QTest::newRow("outline 32 gauss") << Operation::Outline << 32 << 20 << true;
    QTest::newRow("outline threshold 0") << Operation::Outline << 24 << 0 << false;
    QTest::newRow("opening") << Operation::Opening << 24 << 50 << false;
    QTest::newRow("closing 32") << Operation::Closing << 32 << 50 << false;
}

void TestOperationRun::runGivesThePixelPathsPicture()
{
    QFETCH(Operation, op);
    QFETCH(int, bitsPerPixel);
    QFETCH(int, threshold);
    QFETCH(bool, gauss);
    m_doc->m_pImage = pictureFrom(makePicture(23, 17, 0), bitsPerPixel);
    QVERIFY(m_doc->m_pImage);
    const std::vector<std::uint8_t> before = rowsOf(*m_doc->m_pImage);
    // The clone has to be taken before the run, because afterwards the document no longer holds
    // the picture to start from.
    const std::unique_ptr<Image> expected = CloneImage(*m_doc->m_pImage);
    RunOperation(expected->view(), op, {threshold, gauss});
    QSignalSpy repaints(m_doc.get(), &CQuilletDoc::imageChanged);

    QCOMPARE(RunOnDocument(m_doc.get(), op, countingExchange({threshold, gauss})),
             RunOutcome::Done);

    QCOMPARE(rowsOf(*m_doc->m_pImage), rowsOf(*expected));
    QCOMPARE(g_nSnapshotTop, 1);
    QVERIFY(g_snapshots[0]);
    QCOMPARE(rowsOf(*g_snapshots[0]), before);
    // Only the outline asks for settings; opening and closing must run without calling the
    // exchange.
    QCOMPARE(m_exchanges, op == Operation::Outline ? 1 : 0);
    QCOMPARE(repaints.count(), 1);
    QVERIFY(m_messages.texts.isEmpty());
}

void TestOperationRun::snapshotThatCannotBeHadChangesNothing_data()
{
    addOperationRows();
}

void TestOperationRun::snapshotThatCannotBeHadChangesNothing()
{
    QFETCH(Operation, op);
    m_doc->m_pImage = pictureFrom(makePicture(20, 12, 3), 24);
    QVERIFY(m_doc->m_pImage);
    const std::vector<std::uint8_t> before = rowsOf(*m_doc->m_pImage);
    // A row of 20 pixels at 24 bits takes 60 bytes, so 12 rows need at least 720. One copy is over
    // 64 bytes even with an empty stack, and dropping older entries could not make room.
    SetSnapshotBudget(64);
    QSignalSpy repaints(m_doc.get(), &CQuilletDoc::imageChanged);

    QCOMPARE(RunOnDocument(m_doc.get(), op, countingExchange()), RunOutcome::OutOfMemory);

    QCOMPARE(rowsOf(*m_doc->m_pImage), before);
    QCOMPARE(g_nSnapshotTop, 0);
    // Zero holds for the outline too: the undo copy is secured before the settings are asked for,
    // so a declined run leaves the stored settings alone.
    QCOMPARE(m_exchanges, 0);
    QCOMPARE(repaints.count(), 0);
    QCOMPARE(m_messages.texts.size(), 1);
    QCOMPARE(m_messages.texts[0], Resources::string(AFX_IDP_FAILED_MEMORY_ALLOC));
    QVERIFY(!m_messages.texts[0].isEmpty());
}

void TestOperationRun::workingMemoryThatCannotBeHadTakesTheSnapshotBack()
{
    m_doc->m_pImage = pictureFrom(makePicture(16, 16, 5), 24);
    QVERIFY(m_doc->m_pImage);
    // A first successful run leaves one entry, so that the test can tell taking back the newest
    // entry from emptying the whole stack.
    QCOMPARE(RunOnDocument(m_doc.get(), Operation::Outline, countingExchange()), RunOutcome::Done);
    const Image* earlier = g_snapshots[0].get();
    const std::vector<std::uint8_t> before = rowsOf(*m_doc->m_pImage);
    QSignalSpy repaints(m_doc.get(), &CQuilletDoc::imageChanged);
    // It throws before touching a pixel, as a pass does whose working memory cannot be allocated.
    const PixelPass failing = [](const RasterView&, Operation, const OutlineSettings&) {
        throw std::bad_alloc();
    };

    // Closing asks for no settings, so an empty exchange is enough here.
    QCOMPARE(RunOnDocument(m_doc.get(), Operation::Closing, {}, failing), RunOutcome::OutOfMemory);

    QCOMPARE(rowsOf(*m_doc->m_pImage), before);
    QCOMPARE(g_nSnapshotTop, 1);
    QCOMPARE(g_snapshots[0].get(), earlier);
    // The byte count must come back down along with the entry, or later runs would be charged for
    // a copy that is no longer held.
    QCOMPARE(SnapshotBytesHeld(), SnapshotBytes(earlier));
    QCOMPARE(repaints.count(), 0);
    QCOMPARE(m_messages.texts.size(), 1);
    QCOMPARE(m_messages.texts[0], Resources::string(AFX_IDP_FAILED_MEMORY_ALLOC));
}

QUILLET_PANEL_TEST_MAIN(TestOperationRun)
#include "OperationRunTest.moc"
