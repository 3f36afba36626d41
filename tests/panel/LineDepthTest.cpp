// Lines are pure black and white whatever the depth and colour table of the document's picture,
// and Undo brings back the picture as it was, table and depth included.
#include "LineDepth.h"
#include "DepthPictures.h"
#include "OperationRun.h"
#include "PanelTestSupport.h"
#include "QuilletDoc.h"
#include "SnapshotStack.h"

#include <QTest>

#include <memory>
#include <new>

// Lets Operation travel through the test's data columns; the macro has to stand at global scope,
// ahead of the first use.
Q_DECLARE_METATYPE(Operation)

namespace {

// Gives an empty table for a picture without one, so two such pictures compare as equal.
std::vector<RgbQuad> TableOf(const Image& image)
{
    std::vector<RgbQuad> table(std::size_t(image.GetMaxColorTableEntries()));
    if (!table.empty())
        image.GetColorTable(0, int(table.size()), table.data());
    return table;
}

} // namespace

// Qt Test calls init and cleanup around every data row, so each starts with a new document and no
// messages.
class TestLineDepth : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void promotionKeepsEveryColour_data();
    void promotionKeepsEveryColour();
    void linesArePureAndUndoRestoresThePicture_data();
    void linesArePureAndUndoRestoresThePicture();
    void workingMemoryThatCannotBeHadLeavesTheDepthAlone();

private:
    std::unique_ptr<CQuilletDoc> m_doc;
    FakeMessageBoxes m_messages;
};

void TestLineDepth::init()
{
    m_messages.clear();
    m_doc = std::make_unique<CQuilletDoc>();
    m_doc->setServices({nullptr, &m_messages, {}});
}

void TestLineDepth::cleanup()
{
    // The document holds a pointer to m_messages, which is declared later and so destroyed first;
    // dropping the document here keeps it from outliving them.
    m_doc.reset();
}

void TestLineDepth::promotionKeepsEveryColour_data()
{
    QTest::addColumn<int>("index");
    const auto cases = DepthCases();
    // The row carries an index, and the test calls DepthCases again to look it up, so that
    // function must give the same order each time.
    for (int i = 0; i < int(cases.size()); ++i)
        QTest::addRow("%s", cases[std::size_t(i)].name) << i;
}

void TestLineDepth::promotionKeepsEveryColour()
{
    QFETCH(int, index);
    const DepthCase c = DepthCases()[std::size_t(index)];
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 2}, {3, 1}, {1, 3}, {24, 20}, {33, 5}}) {
        const auto image = MakeDepthPicture(c, w, h);
        QVERIFY(image);
        const std::unique_ptr<Image> original = CloneImage(*image);
        QCOMPARE(CanHoldPureLines(*image), !c.promoted);
        if (c.promoted && w > 2 && h > 2) {
            // The fault itself: lines drawn into the table as it is are not black and white.
            const std::unique_ptr<Image> kept = CloneImage(*image);
            // Run on a clone, since the outline overwrites the colours compared below.
            RunOperation(kept->view(), Operation::Outline);
            QVERIFY(!StrayOutlineColour(*kept).empty());
        }
        QVERIFY(PromoteForLines(*image));
        QCOMPARE(image->GetBPP(), c.promoted ? 24 : c.bpp);
        // Without promotion the rows must be untouched byte for byte; after it the layout differs,
        // and only colours can be compared.
        if (!c.promoted)
            QCOMPARE(rowsOf(*image), rowsOf(*original));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                QCOMPARE(image->GetPixel(x, y), original->GetPixel(x, y));
    }
}

void TestLineDepth::linesArePureAndUndoRestoresThePicture_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<Operation>("op");
    QTest::addColumn<bool>("gauss");
    const auto cases = DepthCases();
    for (int i = 0; i < int(cases.size()); ++i) {
        const char* name = cases[std::size_t(i)].name;
        QTest::addRow("%s outline", name) << i << Operation::Outline << false;
        QTest::addRow("%s outline gauss", name) << i << Operation::Outline << true;
        QTest::addRow("%s open", name) << i << Operation::Opening << false;
        QTest::addRow("%s close", name) << i << Operation::Closing << false;
    }
}

void TestLineDepth::linesArePureAndUndoRestoresThePicture()
{
    QFETCH(int, index);
    QFETCH(Operation, op);
    QFETCH(bool, gauss);
    const DepthCase c = DepthCases()[std::size_t(index)];
    m_doc->m_pImage = MakeDepthPicture(c);
    QVERIFY(m_doc->m_pImage);
    const std::unique_ptr<Image> original = CloneImage(*m_doc->m_pImage);
    const std::set<COLORREF> colours = ColoursOf(*original);

    const SettingsExchange exchange = [gauss] { return OutlineSettings{50, gauss}; };
    QCOMPARE(RunOnDocument(m_doc.get(), op, exchange), RunOutcome::Done);
    // Bound after the run, so it is right even if promotion put another image in the document.
    const Image& result = *m_doc->m_pImage;
    // The depth depends on the case and not on the operation: opening and closing promote too.
    QCOMPARE(result.GetBPP(), c.promoted ? 24 : c.bpp);
    if (op == Operation::Outline) {
        QVERIFY2(StrayOutlineColour(result).empty(), StrayOutlineColour(result).c_str());
        // The check means something only if there are lines.
        QCOMPARE(ColoursOf(result).count(kPureBlack), 1u);
    } else {
        // Opening and closing do not reduce the picture to two colours, so the result is checked
        // against the colours present before the run.
        QVERIFY2(AddedColour(colours, result).empty(), AddedColour(colours, result).c_str());
    }

    m_doc->OnEditUndo();
    const Image& undone = *m_doc->m_pImage;
    QCOMPARE(undone.GetBPP(), c.bpp);
    QCOMPARE(undone.HasAlphaChannel(), original->HasAlphaChannel());
    // Equal rows of indices mean equal pictures only if the tables match as well.
    QCOMPARE(TableOf(undone), TableOf(*original));
    QCOMPARE(rowsOf(undone), rowsOf(*original));
    QVERIFY(m_messages.texts.isEmpty());
}

void TestLineDepth::workingMemoryThatCannotBeHadLeavesTheDepthAlone()
{
    const DepthCase c = DepthCases()[0];
    // The case must be one that promotion would change, or an unchanged depth would prove nothing.
    QVERIFY(c.promoted);
    m_doc->m_pImage = MakeDepthPicture(c);
    const std::unique_ptr<Image> original = CloneImage(*m_doc->m_pImage);
    // Takes the place of the pixel work and fails as a refused buffer would.
    const PixelPass failing = [](const RasterView&, Operation, const OutlineSettings&) {
        throw std::bad_alloc();
    };

    QCOMPARE(RunOnDocument(m_doc.get(), Operation::Outline, {}, failing), RunOutcome::OutOfMemory);

    QCOMPARE(m_doc->m_pImage->GetBPP(), c.bpp);
    QCOMPARE(TableOf(*m_doc->m_pImage), TableOf(*original));
    QCOMPARE(rowsOf(*m_doc->m_pImage), rowsOf(*original));
    // A failed run leaves no undo step, and the user gets exactly one message.
    QCOMPARE(g_nSnapshotTop, 0);
    QCOMPARE(m_messages.texts.size(), 1);
}

// The class is declared in a .cpp file, so its moc output has to be included below for the slots
// to be found.
QUILLET_PANEL_TEST_MAIN(TestLineDepth)
#include "LineDepthTest.moc"
