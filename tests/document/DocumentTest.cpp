/*
 * Runs the document through its commands for open, save, undo and new, with scripted dialogs and
 * message boxes in place of a user. The fixture writes two good pictures and one bad file into a
 * temporary folder, and wires the fakes and a panel factory into a fresh document. A test sets the
 * fakes' next answers, calls a command, then looks at the picture's bytes, the snapshot count, the
 * recorded messages and the files on disk. The document, the panel pointer and the snapshot stack
 * are also reached through globals, so set-up and tear-down must put those back between tests.
 */
#include "FakeDialogs.h"
#include "FileNames.h"
#include "ImageBytes.h"
#include "OperationRun.h"
#include "PanelBoxDlg.h"
#include "QuilletDoc.h"
#include "SnapshotStack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <vector>

namespace {

// Goes through GetPixel, so pictures compare by colour and size of the list alone; pitch, padding
// and row order in memory play no part, unlike with rowsOf.
std::vector<COLORREF> pixelsOf(const Image& image)
{
    std::vector<COLORREF> pixels;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            pixels.push_back(image.GetPixel(x, y));
    return pixels;
}

// A file that can't be opened gives an empty array, the same as an empty file, so callers compare
// with non-empty content or test existence separately.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class DocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(m_dir.isValid());
        // The budget is global to the process; setting it here keeps a value left by another test
        // from deciding how many undo steps fit.
        SetSnapshotBudget(DefaultSnapshotBudget());
        m_owner = std::make_unique<QWidget>();
        m_doc = std::make_unique<CQuilletDoc>();
        // The document gets the addresses of the fakes, and the factory captures the fixture, so
        // both must outlive the document. The counter shows how often the factory ran.
        m_doc->setServices({&m_dialogs, &m_messages, [this] {
                                ++m_panelsMade;
                                return new PanelBoxDlg(m_owner.get()); // the owner deletes it
                            }});
        m_doc->OnNewDocument();
        // The widths 12 and 5 tell the two pictures apart in later checks.
        m_picture = writePicture(QStringLiteral("picture.png"), 12, 9, 1);
        m_other = writePicture(QStringLiteral("other.bmp"), 5, 4, 2);
        // The name promises a PNG but the content is plain text, so a load has to fail on what the
        // file holds. The file is closed when SetUp returns, before a test reads it.
        m_garbage = m_dir.filePath(QStringLiteral("garbage.png"));
        QFile g(m_garbage);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("this is not a picture");
    }
    // The order matters: the document goes before the widget that owns the panel. Deleting the
    // owner deletes the panel too, so the global pointer is cleared afterwards, or the next test
    // would start with a dangling one.
    void TearDown() override
    {
        m_doc.reset();
        m_owner.reset();
        g_pPanel = nullptr;
    }

    // Writes a small 24-bit picture with a stripe pattern.
    QString writePicture(const QString& name, int w, int h, int seed)
    {
        Image image;
        EXPECT_TRUE(image.CreateEx(w, h, 24));
        // With seed 1 the light columns are x = 2, 5, 8, 11; with seed 2 they are 1, 4, 7. In the
        // dark columns green grows by 20 a row, reaching 160 at y = 8, so rows differ as well.
        // Heights above 13 would push green past 255.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.SetPixel(x, y,
                               (x + seed) % 3 == 0 ? RGB(250, 250, 250) : RGB(10, 20 * y, 30));
        const QString path = m_dir.filePath(name);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(image.Save(QFile::encodeName(path).toStdString()), Image::kOk);
        return path;
    }

    // A press of the operation's button, with the panel's default settings for the outline.
    void runOperation(Operation op)
    {
        const SettingsExchange panelDefaults = [] { return OutlineSettings{50, false}; };
        // A failed ASSERT leaves only this helper; the calling test carries on, so its own checks
        // still run.
        ASSERT_EQ(RunOnDocument(m_doc.get(), op, panelDefaults), RunOutcome::Done);
    }

    // Declared first and so destroyed last; the folder and its files are removed then.
    QTemporaryDir m_dir;
    FakeFileDialogs m_dialogs;
    FakeMessageBoxes m_messages;
    int m_panelsMade = 0;
    std::unique_ptr<QWidget> m_owner; // the main frame's place: it owns the panel
    std::unique_ptr<CQuilletDoc> m_doc;
    QString m_picture, m_other, m_garbage;
};

} // namespace

TEST_F(DocumentTest, StartsWithNoPictureAndTheTitleQuillet)
{
    EXPECT_EQ(g_pDocument, m_doc.get());
    EXPECT_EQ(m_doc->m_pImage, nullptr);
    EXPECT_EQ(m_doc->GetTitle(), QStringLiteral("Quillet"));
    EXPECT_EQ(g_nSnapshotTop, 0);
    EXPECT_EQ(g_pPanel, nullptr);
}

// The first load goes through the dialog and the second calls LoadImageFile directly; the panel
// must be made by the first and reused by the second.
TEST_F(DocumentTest, OpenLoadsThePictureMakesThePanelOnceAndNamesTheTitle)
{
    m_dialogs.nextOpen = m_picture;
    m_doc->OnFileOpen();
    ASSERT_TRUE(m_doc->m_pImage);
    EXPECT_EQ(m_doc->m_pImage->GetWidth(), 12);
    EXPECT_EQ(
        m_dialogs.lastFilter,
        QStringLiteral("All files (*.*);;png files(*.png);;jpg files(*.jpg);;bmp files(*.bmp)"));
    EXPECT_EQ(m_panelsMade, 1);
    ASSERT_NE(g_pPanel, nullptr);
    EXPECT_EQ(g_pPanel->parentWidget(), m_owner.get()); // the one the factory made
    PanelBoxDlg* const panel = g_pPanel;
    m_doc->LoadImageFile(m_other);
    EXPECT_EQ(m_doc->m_pImage->GetWidth(), 5);
    EXPECT_EQ(m_panelsMade, 1);
    EXPECT_EQ(g_pPanel, panel);
    // Every successful load names the loaded file.
    EXPECT_EQ(m_doc->GetTitle(), QFileInfo(m_other).fileName());
    EXPECT_EQ(m_doc->GetPathName(), QFileInfo(m_other).absoluteFilePath());
    EXPECT_TRUE(m_messages.texts.isEmpty());
}

TEST_F(DocumentTest, CancelledOpenChangesNothing)
{
    m_doc->LoadImageFile(m_picture);
    // An empty answer stands for a cancelled dialog. The call count is 1 because the load above
    // didn't use the dialog.
    m_dialogs.nextOpen.clear();
    m_doc->OnFileOpen();
    EXPECT_EQ(m_dialogs.openCalls, 1);
    EXPECT_EQ(m_doc->m_pImage->GetWidth(), 12);
}

// A load leaves nothing to undo, so undo on the empty stack must keep the picture, not clear it.
TEST_F(DocumentTest, UndoRightAfterALoadDoesNothing)
{
    m_doc->LoadImageFile(m_picture);
    const auto loaded = rowsOf(*m_doc->m_pImage);
    m_doc->OnEditUndo();
    ASSERT_TRUE(m_doc->m_pImage);
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), loaded);
}

TEST_F(DocumentTest, TwoOperationsAndTwoUndosRestoreTheLoadedPicture)
{
    m_doc->LoadImageFile(m_picture);
    const auto loaded = rowsOf(*m_doc->m_pImage);
    runOperation(Operation::Outline);
    const auto outlined = rowsOf(*m_doc->m_pImage);
    // If the outline changed nothing, the comparisons after each undo would prove nothing, so the
    // test stops here.
    ASSERT_NE(outlined, loaded);
    runOperation(Operation::Opening);
    m_doc->OnEditUndo();
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), outlined);
    m_doc->OnEditUndo();
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), loaded);
    // One undo more than there were operations: the history is empty by now and the loaded picture
    // must stay.
    m_doc->OnEditUndo();
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), loaded);
    EXPECT_EQ(g_nSnapshotTop, 0);
}

TEST_F(DocumentTest, ASecondLoadForgetsTheHistory)
{
    m_doc->LoadImageFile(m_picture);
    runOperation(Operation::Outline);
    m_doc->LoadImageFile(m_other);
    EXPECT_EQ(g_nSnapshotTop, 0);
    const auto other = rowsOf(*m_doc->m_pImage);
    m_doc->OnEditUndo();
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), other);
}

TEST_F(DocumentTest, FailedLoadKeepsPictureAndHistoryAndSaysSo)
{
    m_doc->LoadImageFile(m_picture);
    const auto loaded = rowsOf(*m_doc->m_pImage);
    runOperation(Operation::Outline);
    const auto outlined = rowsOf(*m_doc->m_pImage);
    const QByteArray garbageBefore = fileBytes(m_garbage);

    // The outline left one snapshot. A failed load must touch neither it nor the picture, which
    // the undo below confirms by bringing back the loaded rows.
    EXPECT_FALSE(m_doc->LoadImageFile(m_garbage));
    ASSERT_EQ(m_messages.texts.size(), 1);
    EXPECT_TRUE(m_messages.texts[0].contains(QStringLiteral("garbage.png")));
    // Text is no picture format we know; the box says so rather than calling it damaged.
    EXPECT_EQ(m_messages.details[0], QStringLiteral("unsupported format"));
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), outlined);
    EXPECT_EQ(g_nSnapshotTop, 1);
    EXPECT_EQ(fileBytes(m_garbage), garbageBefore);
    m_doc->OnEditUndo();
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), loaded);

    // By now the undo has used up the history, so the picture to keep is the loaded one, not the
    // outlined one.
    m_doc->LoadImageFile(m_dir.filePath(QStringLiteral("missing.png")));
    EXPECT_EQ(m_messages.texts.size(), 2);
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), loaded);

    // A picture cut short is damaged, and the box says that instead.
    const QString cut = m_dir.filePath(QStringLiteral("cut.png"));
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    // A PNG starts with an 8-byte signature and a 25-byte header chunk, 33 bytes together. Forty
    // bytes thus keep enough to be recognised as PNG but end inside the next chunk.
    cutFile.write(fileBytes(m_picture).left(40));
    // Closing writes out the buffered bytes before the load reads the file.
    cutFile.close();
    EXPECT_FALSE(m_doc->LoadImageFile(cut));
    ASSERT_EQ(m_messages.texts.size(), 3);
    EXPECT_TRUE(m_messages.details[2].contains(QStringLiteral("damaged")))
        << m_messages.details[2].toStdString();
}

// The panel is made even though no picture came of the load, so making it doesn't depend on
// success.
TEST_F(DocumentTest, FailedFirstLoadStillMakesThePanel)
{
    m_doc->LoadImageFile(m_garbage);
    EXPECT_EQ(m_panelsMade, 1);
    EXPECT_EQ(m_doc->m_pImage, nullptr);
    EXPECT_EQ(m_messages.texts.size(), 1);
}

// Picture, history and title all stay, with a snapshot on the stack so that a reset would show.
TEST_F(DocumentTest, NewDocumentCommandChangesNothing)
{
    m_doc->LoadImageFile(m_picture);
    runOperation(Operation::Outline);
    const auto before = rowsOf(*m_doc->m_pImage);
    const QString title = m_doc->GetTitle();
    m_doc->OnFileNew();
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), before);
    EXPECT_EQ(g_nSnapshotTop, 1);
    EXPECT_EQ(m_doc->GetTitle(), title);
}

struct SaveCase
{
    const char* name;
    // The first bytes expected in the written file, which show the real format whatever the name
    // says.
    const char* magic; // empty: no file may be written
};

// Adds the parameter to the same fixture, so these cases get the same files and fakes as the plain
// tests.
class DocumentSaveTest : public DocumentTest, public ::testing::WithParamInterface<SaveCase>
{
};

TEST_P(DocumentSaveTest, ExtensionAloneChoosesTheFormat)
{
    const SaveCase c = GetParam();
    m_doc->LoadImageFile(m_picture);
    m_dialogs.nextSave = m_dir.filePath(QString::fromLatin1(c.name));
    m_doc->OnFileSaveAs();
    EXPECT_EQ(m_dialogs.lastSuffix, QStringLiteral("jpg"));
    EXPECT_EQ(m_dialogs.lastInitialName, QStringLiteral("new"));
    EXPECT_EQ(
        m_dialogs.lastFilter,
        QStringLiteral("jpg files(*.jpg);;png files(*.png);;bmp files(*.bmp);;All files (*.*);;"
                       "svg files(*.svg);;pdf files(*.pdf)"));
    const QByteArray magic(c.magic);
    if (magic.isEmpty()) {
        EXPECT_FALSE(QFile::exists(m_dialogs.nextSave));
        // Comparing the whole list also checks that exactly one box was shown. The text means
        // "save failed".
        EXPECT_EQ(m_messages.texts, QStringList{QStringLiteral("保存失败")});
    } else {
        EXPECT_TRUE(fileBytes(m_dialogs.nextSave).startsWith(magic));
        EXPECT_TRUE(m_messages.texts.isEmpty());
    }
    // No file with ".new" in its name may remain, hidden ones included, whether the save worked or
    // failed.
    EXPECT_EQ(QDir(m_dir.path())
                  .entryList(QDir::Files | QDir::Hidden)
                  .filter(QStringLiteral(".new"))
                  .size(),
              0);
}

// Mixed and upper case names check that case doesn't matter. An unknown or absent extension is
// refused rather than given a default format.
INSTANTIATE_TEST_SUITE_P(
    Extensions, DocumentSaveTest,
    ::testing::Values(SaveCase{"out.png", "\x89PNG"}, SaveCase{"OUT.PNG", "\x89PNG"},
                      SaveCase{"out.Bmp", "BM"}, SaveCase{"out.jpg", "\xFF\xD8"},
                      SaveCase{"out.jpeg", "\xFF\xD8"}, SaveCase{"out.pdf", "%PDF-"},
                      SaveCase{"out.txt", ""}, SaveCase{"noextension", ""},
                      // Their writers change the picture.
                      SaveCase{"out.ico", ""}, SaveCase{"out.pbm", ""}, SaveCase{"out.ppm", ""},
                      SaveCase{"out.xpm", ""}),
    [](const ::testing::TestParamInfo<SaveCase>& info) {
        // GoogleTest wants unique names of letters, digits and underscores: "out.png" becomes
        // "out_png", and "OUT.PNG" stays distinct as "OUT_PNG". The cast matters because isalnum
        // is undefined for negative char values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(DocumentTest, SaveBeforeAnyLoadFails)
{
    m_dialogs.nextSave = m_dir.filePath(QStringLiteral("out.png"));
    m_doc->OnFileSaveAs();
    EXPECT_FALSE(QFile::exists(m_dialogs.nextSave));
    EXPECT_EQ(m_messages.texts, QStringList{QStringLiteral("保存失败")});
}

// The .txt extension makes the save fail while the target already exists, so the old content would
// be lost if the file were opened for writing first.
TEST_F(DocumentTest, FailedSaveLeavesTheExistingFileAndTheDocumentAlone)
{
    m_doc->LoadImageFile(m_picture);
    runOperation(Operation::Outline);
    const auto before = rowsOf(*m_doc->m_pImage);
    const QString target = m_dir.filePath(QStringLiteral("keep.txt"));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
    f.close();
    m_dialogs.nextSave = target;
    m_doc->OnFileSaveAs();
    EXPECT_EQ(fileBytes(target), QByteArray("precious"));
    EXPECT_EQ(rowsOf(*m_doc->m_pImage), before);
    EXPECT_EQ(g_nSnapshotTop, 1);
    EXPECT_EQ(m_messages.texts.size(), 1);
}

TEST_F(DocumentTest, SaveCommandDoesWhatSaveAsDoes)
{
    m_doc->LoadImageFile(m_picture);
    m_dialogs.nextSave = m_dir.filePath(QStringLiteral("saved.png"));
    m_doc->OnFileSave();
    EXPECT_EQ(m_dialogs.saveCalls, 1);
    EXPECT_TRUE(fileBytes(m_dialogs.nextSave).startsWith("\x89PNG"));
    // The second save is cancelled, and cancelling must not count as a failure: no message
    // appears.
    m_dialogs.nextSave.clear();
    m_doc->OnFileSave();
    EXPECT_TRUE(m_messages.texts.isEmpty());
}

// Compares colours rather than rows, since the reloaded picture may be laid out differently in
// memory.
TEST_F(DocumentTest, SavedPngReloadsPixelForPixel)
{
    m_doc->LoadImageFile(m_picture);
    runOperation(Operation::Outline);
    const auto before = pixelsOf(*m_doc->m_pImage);
    m_dialogs.nextSave = m_dir.filePath(QStringLiteral("line.png"));
    m_doc->OnFileSaveAs();
    m_doc->LoadImageFile(m_dialogs.nextSave);
    EXPECT_EQ(pixelsOf(*m_doc->m_pImage), before);
}

// Linux names are bytes; one that is not valid UTF-8 is opened and saved under exactly its bytes.
TEST_F(DocumentTest, NamesThatAreNotTextOpenAndSave)
{
    // Paths are built with std::filesystem, which keeps the raw bytes; FileNames turns them into
    // the QString the dialogs hand over and back again.
    const std::filesystem::path folder = FileNames::ToPath(m_dir.path());
    Image image;
    ASSERT_TRUE(image.CreateEx(7, 5, 24));
    image.SetPixel(3, 2, RGB(200, 10, 10));
    ASSERT_EQ(image.Save(folder / "in\xFF.png"), Image::kOk);

    m_dialogs.nextOpen = FileNames::FromPath(folder / "in\xFF.png");
    m_doc->OnFileOpen();
    ASSERT_TRUE(m_doc->m_pImage);
    // One pixel of a distinct colour shows that the file loaded is the one written above.
    EXPECT_EQ(m_doc->m_pImage->GetPixel(3, 2), RGB(200, 10, 10));

    m_dialogs.nextSave = FileNames::FromPath(folder / "out\xFE.bmp");
    m_doc->OnFileSaveAs();
    EXPECT_TRUE(m_messages.texts.isEmpty()) << m_messages.texts.join('|').toStdString();
    EXPECT_TRUE(std::filesystem::exists(folder / "out\xFE.bmp"));

    // A missing one is named in the message, its stray bytes shown as such.
    EXPECT_FALSE(m_doc->LoadImageFile(FileNames::FromPath(folder / "gone\xFF.png")));
    // Exactly one message, so the open and the save before it added none. The byte FF appears as
    // the replacement character U+FFFD.
    ASSERT_EQ(m_messages.texts.size(), 1);
    EXPECT_TRUE(m_messages.texts[0].contains(QStringLiteral("gone\uFFFD.png")))
        << m_messages.texts[0].toStdString();

    for (const char* name : {"in\xFF.png", "out\xFE.bmp"}) // Qt's clean-up cannot spell them
        std::filesystem::remove(folder / name);
}
