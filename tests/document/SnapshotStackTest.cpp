/*
 * Checks the undo stack on its own: what goes in comes out unchanged and in reverse, and the
 * number of entries and the bytes held stay within their limits. Pictures filled from a seed let a
 * test tell which entry survived, by making the same picture again and comparing rows. The stack
 * is global, so the fixture initialises it before a test and clears it after. The last tests cover
 * the budget setting; as that is read once per process, they start this same program again as a
 * child for each value.
 */
#include "SnapshotStack.h"
#include "ImageBytes.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// A picture whose bytes all differ from those of pictures made with another seed.
std::unique_ptr<Image> makeImage(int w, int h, int bpp, int seed, unsigned flags = 0)
{
    auto image = std::make_unique<Image>();
    EXPECT_TRUE(image->CreateEx(w, h, bpp, flags));
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = image->GetBits() + y * image->GetPitch();
        // The whole pitch is filled, padding included, so a copy that skips padding shows up.
        // Bytes at the same place differ by 31 times the difference in seeds, modulo 256; as 31 is
        // odd, that is zero only for seeds a multiple of 256 apart.
        for (std::ptrdiff_t i = 0; i < std::abs(image->GetPitch()); ++i)
            row[i] = std::uint8_t(seed * 31 + y * 7 + i);
    }
    // Only pictures with a colour table have a count above zero; the others skip this step.
    if (const int n = image->GetMaxColorTableEntries()) {
        std::vector<RgbQuad> table(n);
        for (int i = 0; i < n; ++i)
            table[i] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(seed), 0};
        image->SetColorTable(0, n, table.data());
    }
    return image;
}

class SnapshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitSnapshots();
        // One GiB, far above what these small pictures need, so only tests that set their own
        // budget meet the limit.
        SetSnapshotBudget(std::size_t(1) << 30);
    }
    void TearDown() override { ClearSnapshots(); }
};

} // namespace

TEST_F(SnapshotTest, PopsReturnPushesInReverseOrder)
{
    std::vector<std::unique_ptr<Image>> pictures;
    for (int seed = 1; seed <= 3; ++seed) {
        pictures.push_back(makeImage(5, 4, 24, seed));
        PushSnapshot(*pictures.back());
    }
    ASSERT_EQ(g_nSnapshotTop, 3);
    for (int seed = 3; seed >= 1; --seed) {
        std::unique_ptr<Image> entry = PopSnapshot();
        ASSERT_TRUE(entry);
        // Seeds start at 1 and the list at 0, hence the minus one: the first pop must match
        // pictures[2].
        EXPECT_EQ(rowsOf(*entry), rowsOf(*pictures[seed - 1]));
    }
    EXPECT_EQ(g_nSnapshotTop, 0);
    // Popping hands the entry to the caller, so its bytes no longer count as held.
    EXPECT_EQ(SnapshotBytesHeld(), 0u);
}

struct CloneCase
{
    int width;
    int height;
    int bpp;
    unsigned flags;
    // Bytes per row, rounded up to a multiple of four: 7 pixels at 1 bit need 1 byte and take 4; 9
    // at 4 bits need 5 and take 8; 6 at 24 bits need 18 and take 20.
    std::ptrdiff_t pitch;
};

class CloneTest : public ::testing::TestWithParam<CloneCase>
{
};

TEST_P(CloneTest, CopyEqualsSourceByteForByte)
{
    const CloneCase c = GetParam();
    auto source = makeImage(c.width, c.height, c.bpp, 5, c.flags);
    source->SetIccProfile({1, 2, 3, 4});
    std::unique_ptr<Image> copy = CloneImage(*source);
    ASSERT_TRUE(copy);
    // The copy needs its own buffer, or a later edit of the picture would change the snapshot as
    // well.
    EXPECT_NE(copy->GetBits(), source->GetBits());
    EXPECT_EQ(copy->GetWidth(), c.width);
    EXPECT_EQ(copy->GetHeight(), c.height);
    EXPECT_EQ(copy->GetBPP(), c.bpp);
    EXPECT_EQ(std::abs(copy->GetPitch()), c.pitch);
    // The line above checks the size without the sign; this one also requires the same row
    // direction.
    EXPECT_EQ(copy->GetPitch(), source->GetPitch());
    EXPECT_EQ(rowsOf(*copy), rowsOf(*source));
    // The alpha flag is set exactly at 32 bits, whether or not the source had it.
    EXPECT_EQ(copy->HasAlphaChannel(), c.bpp == 32);
    const int n = source->GetMaxColorTableEntries();
    EXPECT_EQ(copy->GetMaxColorTableEntries(), n);
    // Room for the largest table. Where there is none, n is 0, both lists stay zeroed and compare
    // equal.
    std::vector<RgbQuad> a(256), b(256);
    source->GetColorTable(0, n, a.data());
    copy->GetColorTable(0, n, b.data());
    EXPECT_EQ(a, b);
    // Undo brings back the colour profile with the picture.
    EXPECT_EQ(copy->IccProfile(), source->IccProfile());
}

INSTANTIATE_TEST_SUITE_P(Depths, CloneTest,
                         ::testing::Values(CloneCase{7, 3, 1, 0, 4}, CloneCase{9, 2, 4, 0, 8},
                                           CloneCase{5, 5, 8, 0, 8}, CloneCase{3, 4, 24, 0, 12},
                                           CloneCase{6, 2, 24, 0, 20}, CloneCase{4, 3, 32, 0, 16},
                                           CloneCase{4, 3, 32, Image::createAlphaChannel, 16}),
                         [](const ::testing::TestParamInfo<CloneCase>& info) {
                             const CloneCase& c = info.param;
                             // The suffix keeps the two 4x3x32 cases apart, as GoogleTest needs
                             // unique names.
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                    std::to_string(c.bpp) + (c.flags ? "alpha" : "");
                         });

// An empty picture still takes a place on the stack, so the count goes up and a null from
// PopSnapshot can be a real entry.
TEST_F(SnapshotTest, EmptyImageClonesToNullEntryThatIsStillPushed)
{
    Image empty;
    EXPECT_EQ(CloneImage(empty), nullptr);
    PushSnapshot(empty);
    EXPECT_EQ(g_nSnapshotTop, 1);
    EXPECT_EQ(g_snapshots[0], nullptr);
    EXPECT_EQ(PopSnapshot(), nullptr);
}

// The null sits between two pictures, so clearing must go on past it to reach the entry on the
// other side.
TEST_F(SnapshotTest, ClearDeletesEveryEntryAndSkipsNulls)
{
    auto picture = makeImage(3, 3, 24, 1);
    Image empty;
    PushSnapshot(*picture);
    PushSnapshot(empty);
    PushSnapshot(*picture);
    ClearSnapshots();
    EXPECT_EQ(g_nSnapshotTop, 0);
    EXPECT_EQ(SnapshotBytesHeld(), 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(g_snapshots[i], nullptr);
}

TEST_F(SnapshotTest, FullStackDropsItsOldestEntry)
{
    for (int seed = 0; seed < kSnapshotCapacity + 2; ++seed)
        PushSnapshot(*makeImage(2, 1, 24, seed));
    EXPECT_EQ(g_nSnapshotTop, kSnapshotCapacity);
    // Entries 0 and 1 went; the bottom is now the third picture pushed.
    EXPECT_EQ(rowsOf(*g_snapshots[0]), rowsOf(*makeImage(2, 1, 24, 2)));
    // Seeds run from 0 to capacity + 1, so the newest picture has that last seed and sits at the
    // top.
    EXPECT_EQ(rowsOf(*g_snapshots[kSnapshotCapacity - 1]),
              rowsOf(*makeImage(2, 1, 24, kSnapshotCapacity + 1)));
}

TEST_F(SnapshotTest, BudgetDropsOldestEntriesAndIsNeverExceeded)
{
    auto picture = makeImage(100, 10, 24, 1);
    const std::size_t one = SnapshotBytes(picture.get());
    // Room for three and a half pictures: a fourth never fits. After seeds 0 to 5 the entries left
    // are 3, 4 and 5, with 3 at the bottom.
    SetSnapshotBudget(3 * one + one / 2);
    for (int seed = 0; seed < 6; ++seed) {
        PushSnapshot(*makeImage(100, 10, 24, seed));
        EXPECT_LE(SnapshotBytesHeld(), SnapshotBudget());
    }
    EXPECT_EQ(g_nSnapshotTop, 3);
    EXPECT_EQ(rowsOf(*g_snapshots[0]), rowsOf(*makeImage(100, 10, 24, 3)));
}

TEST_F(SnapshotTest, PictureLargerThanTheBudgetIsRefusedAndNothingIsPushed)
{
    auto small = makeImage(4, 4, 24, 1);
    PushSnapshot(*small);
    SetSnapshotBudget(SnapshotBytes(small.get()) + 10);
    auto large = makeImage(200, 200, 24, 2);
    // The refusal must come before old entries are dropped: emptying the stack couldn't make room
    // for this picture, so the small one has to survive.
    EXPECT_THROW(PushSnapshot(*large), std::bad_alloc);
    EXPECT_EQ(g_nSnapshotTop, 1);
    EXPECT_EQ(rowsOf(*g_snapshots[0]), rowsOf(*small));
}

// The text is a number of megabytes of 2^20 bytes, fractions allowed. 16777216 (2^24) gives 2^44
// bytes and is the largest accepted; one more is refused. 0.0000001 is refused too, being about a
// tenth of a byte.
TEST(SnapshotBudget, SettingIsParsedStrictly)
{
    struct Case
    {
        const char* text;
        std::optional<std::size_t> bytes;
    };
    const Case cases[] = {
        {"12", std::size_t(12) << 20},
        {"0.5", std::size_t(1) << 19},
        {"16777216", std::size_t(1) << 44},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {" 12", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e300", std::nullopt},
        {"16777217", std::nullopt},
        {"0.0000001", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSnapshotBudget(c.text), c.bytes) << '"' << c.text << '"';
}

// Run in a child process by the test below: the budget as the process sees it, before and after
// the environment changes.
TEST(SnapshotBudget, DISABLED_Probe)
{
    std::printf("%zu\n", DefaultSnapshotBudget());
    // Had the variable been read again, the second line would be 3145728, which is 3 times 2^20.
    setenv("QUILLET_UNDO_BUDGET_MB", "3", 1);
    std::printf("%zu\n", DefaultSnapshotBudget());
}

TEST(SnapshotBudget, EnvironmentIsReadOnceAndABadValueWarnsOnce)
{
    struct Run
    {
        QStringList lines;
        QString err;
    };
    // Runs the probe above in a child with the variable set to the value, or removed for null,
    // since the parent's own environment might hold it.
    const auto probe = [](const char* value) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (value)
            env.insert("QUILLET_UNDO_BUDGET_MB", value);
        else
            env.remove("QUILLET_UNDO_BUDGET_MB");
        child.setProcessEnvironment(env);
        // The probe's DISABLED_ prefix keeps it out of normal runs, so the child must ask for it
        // explicitly.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SnapshotBudget.DISABLED_Probe",
                     "--gtest_also_run_disabled_tests", "--gtest_brief=1"});
        EXPECT_TRUE(child.waitForFinished(30000));
        Run run;
        const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        // Keeps just the lines that start with a digit, dropping what GoogleTest itself prints.
        for (const QString& line : out)
            if (!line.isEmpty() && line.front().isDigit())
                run.lines.append(line);
        run.err = QString::fromUtf8(child.readAllStandardError());
        return run;
    };

    const Run plain = probe(nullptr);
    ASSERT_EQ(plain.lines.size(), 2);
    EXPECT_EQ(plain.lines[0], plain.lines[1]) << "read again after the environment changed";
    EXPECT_FALSE(plain.err.contains("QUILLET_UNDO_BUDGET_MB"));

    const Run set = probe("12");
    // 12 times 2^20 is 12582912, printed twice although the child set the variable to 3 in
    // between.
    EXPECT_EQ(set.lines, QStringList({"12582912", "12582912"}));
    EXPECT_FALSE(set.err.contains("QUILLET_UNDO_BUDGET_MB"));

    // Zero, a negative, a word and a number above the upper limit must each fall back to the
    // default. The child asks for the budget twice, so a count of one shows that the warning isn't
    // repeated.
    for (const char* bad : {"0", "-1", "lots", "99999999999"}) {
        const Run run = probe(bad);
        EXPECT_EQ(run.lines, plain.lines) << bad << ": the default";
        EXPECT_EQ(run.err.count("QUILLET_UNDO_BUDGET_MB"), 1)
            << bad << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString("QUILLET_UNDO_BUDGET_MB=\"%1\" ignored").arg(bad)))
            << run.err.toStdString();
    }
}
