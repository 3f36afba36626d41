// Long sessions through the document's own commands: thousands of operations, undos and loads in
// a random but fixed order, held against a model of what the undo stack must contain; and a
// photo-sized picture worked on a hundred times in a row.
#include "LineDepth.h"
#include "OperationRun.h"
#include "PanelTestSupport.h"
#include "QuilletDoc.h"
#include "SnapshotStack.h"

#include <QFile>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Everything an undo copy must give back: the bitmap's shape, its colour table and every byte
// of its rows, padding included. An empty picture is the default.
struct Picture
{
    int width = 0;
    int height = 0;
    int bpp = 0;
    std::ptrdiff_t pitch = 0;
    bool alpha = false;
    std::vector<RgbQuad> table;
    std::vector<std::uint8_t> rows;
    friend bool operator==(const Picture&, const Picture&) = default;
};

Picture Capture(const Image* image)
{
    Picture p;
    if (!image || image->IsNull())
        return p;
    p.width = image->GetWidth();
    p.height = image->GetHeight();
    p.bpp = image->GetBPP();
    p.pitch = image->GetPitch();
    p.alpha = image->HasAlphaChannel();
    p.table.resize(std::size_t(image->GetMaxColorTableEntries()));
    image->GetColorTable(0, int(p.table.size()), p.table.data());
    p.rows = rowsOf(*image);
    return p;
}

// What the stack charges for an entry, by its own rule: the rows and the colour table.
std::size_t ChargeOf(const Picture& p)
{
    return p.rows.size() + p.table.size() * sizeof(RgbQuad);
}

// A picture file of the given depth as the loader will see it.
bool WritePicture(const QString& path, int width, int height, int bpp, int seed)
{
    const QImage source = makePicture(width, height, seed);
    if (path.endsWith(QLatin1String(".bmp"))) {
        // Our own encoder, for the depths Qt's writer does not keep.
        Image image;
        if (!image.CreateEx(width, height, bpp))
            return false;
        // Black to white with some colour between, so that the pixels differ.
        const int entries = image.GetMaxColorTableEntries();
        std::array<RgbQuad, 256> table{};
        for (int i = 0; i < entries; ++i) {
            const auto level = std::uint8_t(entries > 1 ? i * 255 / (entries - 1) : 0);
            table[std::size_t(i)] = {level, std::uint8_t(255 - level), level, 0};
        }
        // Pure black and white at the ends, so that lines keep the depth (and the copies stay
        // small) rather than making the picture 24 bits.
        if (entries > 1) {
            table[0] = {0, 0, 0, 0};
            table[std::size_t(entries - 1)] = {255, 255, 255, 0};
        }
        if (entries > 0)
            image.SetColorTable(0, entries, table.data());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const QRgb c = source.pixel(x, y);
                image.SetPixel(x, y, RGB(qRed(c), qGreen(c), qBlue(c)));
            }
        return image.Save(QFile::encodeName(path).toStdString()) == Image::kOk;
    }
    QImage converted;
    switch (bpp) {
    case 8:
        converted = source.convertToFormat(QImage::Format_Indexed8);
        break;
    case 32:
        converted = source.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                converted.setPixel(x, y, (converted.pixel(x, y) & 0xFFFFFF) | QRgb((x * 9) << 24));
        break;
    default:
        converted = source;
        break;
    }
    return QImageWriter(path).write(converted);
}

} // namespace

class TestLongSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void thousandsOfStepsKeepTheUndoStackExact();
    void photoSizedPictureStaysWithinTheBudget();

private:
    std::unique_ptr<CQuilletDoc> m_doc;
    FakeMessageBoxes m_messages;
    std::size_t m_budget = 0;
};

void TestLongSession::init()
{
    // Hundreds of failed loads would each leave a line in the output.
    QLoggingCategory::setFilterRules(QStringLiteral("quillet.document.info=false"));
    m_budget = SnapshotBudget();
    m_messages.clear();
    m_doc = std::make_unique<CQuilletDoc>();
    m_doc->setServices({nullptr, &m_messages, {}});
}

void TestLongSession::cleanup()
{
    m_doc.reset();
    SetSnapshotBudget(m_budget);
}

void TestLongSession::thousandsOfStepsKeepTheUndoStackExact()
{
    // Small enough that copies of the larger pictures are dropped for bytes, large enough that a
    // long run on the smallest one reaches the 1024 entries first.
    constexpr std::size_t kBudget = 40000;
    constexpr int kSteps = 10000;
    // Loads stop for this stretch, so that the stack fills to its capacity.
    constexpr int kLongRunFrom = 2000, kLongRunTo = 3700;
    SetSnapshotBudget(kBudget);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::mt19937 rng(20240615);
    auto uniform = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };

    struct Kind
    {
        const char* suffix;
        int bpp;
    };
    const Kind kinds[] = {{"bmp", 1},  {"bmp", 4},  {"png", 8}, {"bmp", 24},
                          {"jpg", 24}, {"png", 32}, {"bmp", 16}};
    QStringList good;
    for (int i = 0; i < 21; ++i) {
        const Kind& kind = kinds[i % std::size(kinds)];
        const QString path =
            dir.filePath(QStringLiteral("p%1-%2.%3").arg(i).arg(kind.bpp).arg(kind.suffix));
        QVERIFY(WritePicture(path, uniform(8, 40), uniform(6, 30), kind.bpp, i));
        good << path;
    }
    const QString tiny = dir.filePath(QStringLiteral("tiny.bmp"));
    QVERIFY(WritePicture(tiny, 8, 6, 1, 0));
    // A copy of this one alone is over the budget: every operation on it is declined.
    const QString large = dir.filePath(QStringLiteral("large.png"));
    QVERIFY(WritePicture(large, 120, 100, 32, 1));

    QStringList bad{dir.filePath(QStringLiteral("missing.png"))};
    {
        QFile junk(dir.filePath(QStringLiteral("junk.png")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(300, 'x'));
        bad << junk.fileName();
        QFile whole(good[2]);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(dir.filePath(QStringLiteral("cut.png")));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(whole.readAll().left(40));
        bad << cut.fileName();
        QFile empty(dir.filePath(QStringLiteral("empty.bmp")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        bad << empty.fileName();
    }

    auto loadedAs = [](const QString& path) {
        Image image;
        return image.Load(QFile::encodeName(path).toStdString()) == Image::kOk ? Capture(&image)
                                                                               : Picture();
    };

    std::deque<Picture> model; // front: the oldest entry
    std::size_t modelBytes = 0;
    QVERIFY(m_doc->LoadImageFile(good[0]));
    Picture current = loadedAs(good[0]);

    int operations = 0, declined = 0, undos = 0, emptyUndos = 0, loads = 0, failedLoads = 0;
    int dropsForCount = 0, dropsForBytes = 0, deepest = 0;
    for (int step = 0; step < kSteps; ++step) {
        const bool longRun = step >= kLongRunFrom && step < kLongRunTo;
        if (step == kLongRunFrom) {
            QVERIFY(m_doc->LoadImageFile(tiny));
            current = loadedAs(tiny);
            model.clear();
            modelBytes = 0;
        }
        const int roll = uniform(0, 99);
        const QByteArray where = QByteArray("step ") + QByteArray::number(step);

        if (roll < (longRun ? 90 : 62)) {
            const auto op = Operation(uniform(0, 2));
            const OutlineSettings settings{uniform(0, 100), uniform(0, 1) == 1};
            const std::size_t charge = ChargeOf(current);
            const qsizetype messages = m_messages.texts.size();
            const RunOutcome outcome =
                RunOnDocument(m_doc.get(), op, [settings] { return settings; });
            if (charge > kBudget) {
                QVERIFY2(outcome == RunOutcome::OutOfMemory, where.constData());
                QCOMPARE(m_messages.texts.size(), messages + 1);
                ++declined;
            } else {
                QVERIFY2(outcome == RunOutcome::Done, where.constData());
                while (!model.empty() && (model.size() == std::size_t(kSnapshotCapacity) ||
                                          modelBytes + charge > kBudget)) {
                    (model.size() == std::size_t(kSnapshotCapacity) ? dropsForCount
                                                                    : dropsForBytes)++;
                    modelBytes -= ChargeOf(model.front());
                    model.pop_front();
                }
                model.push_back(current);
                modelBytes += charge;
                // The operation itself, on a copy of what the document held.
                Image expected;
                if (current.width > 0) {
                    QVERIFY(expected.CreateEx(current.width, current.height, current.bpp,
                                              current.alpha ? unsigned(Image::createAlphaChannel)
                                                            : 0u));
                    expected.SetColorTable(0, int(current.table.size()), current.table.data());
                    for (int y = 0; y < current.height; ++y)
                        std::memcpy(expected.GetBits() + y * expected.GetPitch(),
                                    current.rows.data() + y * std::abs(current.pitch),
                                    std::size_t(std::abs(current.pitch)));
                    // A table without pure black and white goes to 24 bits first.
                    QVERIFY(PromoteForLines(expected));
                    RunOperation(expected.view(), op, settings);
                }
                current = Capture(&expected);
                ++operations;
            }
        } else if (roll < (longRun ? 100 : 90)) {
            m_doc->OnEditUndo();
            if (model.empty()) {
                ++emptyUndos;
            } else {
                current = model.back();
                modelBytes -= ChargeOf(current);
                model.pop_back();
                ++undos;
            }
        } else if (roll < 95) {
            const QString path =
                uniform(0, 9) == 0 ? large : good[uniform(0, int(good.size()) - 1)];
            QVERIFY2(m_doc->LoadImageFile(path), where.constData());
            current = loadedAs(path);
            model.clear();
            modelBytes = 0;
            ++loads;
        } else {
            // A failed load changes nothing: not the picture, not one entry of the stack.
            std::vector<Picture> entries;
            for (int i = 0; i < g_nSnapshotTop; ++i)
                entries.push_back(Capture(g_snapshots[std::size_t(i)].get()));
            const qsizetype messages = m_messages.texts.size();
            QVERIFY2(!m_doc->LoadImageFile(bad[uniform(0, int(bad.size()) - 1)]),
                     where.constData());
            QCOMPARE(m_messages.texts.size(), messages + 1);
            QCOMPARE(g_nSnapshotTop, int(entries.size()));
            for (int i = 0; i < g_nSnapshotTop; ++i)
                QVERIFY2(Capture(g_snapshots[std::size_t(i)].get()) == entries[std::size_t(i)],
                         where.constData());
            ++failedLoads;
        }

        // After every step: the picture, the count and the bytes are what the model says, and
        // the limits hold.
        QVERIFY2(Capture(m_doc->m_pImage.get()) == current, where.constData());
        QCOMPARE(g_nSnapshotTop, int(model.size()));
        QVERIFY(g_nSnapshotTop <= kSnapshotCapacity);
        QCOMPARE(SnapshotBytesHeld(), modelBytes);
        QVERIFY(SnapshotBytesHeld() <= kBudget);
        if (!model.empty())
            QVERIFY2(Capture(g_snapshots[std::size_t(g_nSnapshotTop - 1)].get()) == model.back(),
                     where.constData());
        deepest = std::max(deepest, g_nSnapshotTop);
    }

    // The session did meet every case it is meant to.
    QCOMPARE(deepest, kSnapshotCapacity);
    QVERIFY(dropsForCount > 0);
    QVERIFY(dropsForBytes > 0);
    QVERIFY(declined > 0);
    QVERIFY(operations > kSteps / 2 && undos > 0 && emptyUndos > 0);
    QVERIFY(loads > 0 && failedLoads > 0);
}

void TestLongSession::photoSizedPictureStaysWithinTheBudget()
{
    // 24 megapixels at 24 bits is 72 MB a copy; a gigabyte holds fourteen, so the older copies
    // are dropped long before the hundredth operation. Under the sanitizers every pass is many
    // times slower: the same session on a picture a sixteenth the size keeps the suite short.
    const int width = kSanitized ? 1500 : 6000;
    const int height = kSanitized ? 1000 : 4000;
    const std::size_t budget = kSanitized ? (std::size_t(64) << 20) : (std::size_t(1) << 30);
    constexpr int kOperations = 100;
    SetSnapshotBudget(budget);

    auto picture = std::make_unique<Image>();
    QVERIFY(picture->CreateEx(width, height, 24));
    // A photo-like gradient with a disc, so that every operation has edges to work on.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->GetBits() + y * picture->GetPitch();
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 2;
            const bool disc = dx * dx + dy * dy < (height / 3) * (height / 3);
            row[3 * x] = std::uint8_t(disc ? 20 : (x * 255) / width);
            row[3 * x + 1] = std::uint8_t(disc ? 30 : (y * 255) / height);
            row[3 * x + 2] = std::uint8_t(disc ? 40 : ((x ^ y) & 0x3F) + 150);
        }
    }
    m_doc->m_pImage = std::move(picture);
    const std::size_t perCopy = SnapshotBytes(m_doc->m_pImage.get());

    std::vector<std::uint8_t> beforeLast;
    const Operation ops[] = {Operation::Outline, Operation::Closing, Operation::Opening};
    for (int i = 0; i < kOperations; ++i) {
        if (i == kOperations - 1)
            beforeLast = rowsOf(*m_doc->m_pImage);
        const OutlineSettings settings{(i * 37) % 101, i % 2 == 0};
        QCOMPARE(RunOnDocument(m_doc.get(), ops[i % 3], [settings] { return settings; }),
                 RunOutcome::Done);
        QVERIFY(SnapshotBytesHeld() <= budget);
        QVERIFY(g_nSnapshotTop <= kSnapshotCapacity);
        QCOMPARE(SnapshotBytesHeld(), std::size_t(g_nSnapshotTop) * perCopy);
    }
    QCOMPARE(g_nSnapshotTop, int(budget / perCopy));
    QVERIFY(m_messages.texts.isEmpty());

    // Undo still gives back the picture from before the last operation, byte for byte.
    m_doc->OnEditUndo();
    QVERIFY(rowsOf(*m_doc->m_pImage) == beforeLast);
    QCOMPARE(g_nSnapshotTop, int(budget / perCopy) - 1);
}

QUILLET_PANEL_TEST_MAIN_WITH(QCoreApplication, TestLongSession)
#include "LongSessionTest.moc"
