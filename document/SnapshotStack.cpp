/*
 * Keeps the undo pictures in a fixed array used as a stack, with a running byte count that has to
 * change together with the slots. A push copies the picture, then discards entries from the bottom
 * until both the count and the byte limit hold; a pop hands back the newest. The byte limit comes
 * from the environment or the machine's memory and can be replaced later, which drops nothing
 * until the next push.
 */
#include "SnapshotStack.h"

#include "EnvSettings.h"
#include "MachineMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

std::array<std::unique_ptr<Image>, kSnapshotCapacity> g_snapshots;
int g_nSnapshotTop = 0;

namespace {

std::size_t g_bytesHeld = 0;
std::size_t g_budget = DefaultSnapshotBudget();

void DropOldest()
{
    // Subtracted first, since the size is worked out from the entry itself. Needs at least one
    // entry.
    g_bytesHeld -= SnapshotBytes(g_snapshots[0].get());
    g_snapshots[0].reset();
    // Moves pointers, not pixels. With three entries, slots 1 and 2 go to 0 and 1, slot 2 is left
    // null and the top becomes 2.
    std::move(g_snapshots.begin() + 1, g_snapshots.begin() + g_nSnapshotTop, g_snapshots.begin());
    --g_nSnapshotTop;
}

} // namespace

std::optional<std::size_t> ParseSnapshotBudget(const char* megabytes)
{
    const auto value = EnvSettings::ParsePositive(megabytes, double(kMaxSettableBudgetMb));
    if (!value)
        return std::nullopt;
    // Fractions count: 1.5 gives 1572864 bytes. A value so small that it rounds to 0 bytes is
    // refused below.
    const auto bytes = std::size_t(std::llround(*value * double(1 << 20)));
    if (bytes == 0)
        return std::nullopt;
    return bytes;
}

std::size_t DefaultSnapshotBudget()
{
    // Read once: the budget is the process's, whatever the environment becomes later.
    static const std::size_t budget = [] {
        const char* setting = std::getenv("QUILLET_UNDO_BUDGET_MB");
        if (setting && *setting) {
            if (const auto bytes = ParseSnapshotBudget(setting))
                return *bytes;
            // After the warning control falls through to the memory-based default, as if the
            // variable were unset.
            EnvSettings::WarnIgnored("QUILLET_UNDO_BUDGET_MB", setting,
                                     "a number of megabytes above 0 and up to 16777216",
                                     "a quarter of the memory");
        }
        const std::uint64_t memory = MachineMemoryBytes();
        // When the memory size comes back as 0, the budget is 1 GiB.
        if (memory == 0)
            return std::size_t(1) << 30;
        return std::size_t(memory / 4);
    }();
    return budget;
}

std::size_t SnapshotBudget()
{
    return g_budget;
}
void SetSnapshotBudget(std::size_t bytes)
{
    g_budget = bytes;
}
std::size_t SnapshotBytesHeld()
{
    return g_bytesHeld;
}

std::size_t SnapshotBytes(const Image* entry)
{
    if (!entry || entry->IsNull())
        return 0;
    // The pitch may be negative, so its absolute value counts: -400 over 50 rows is 20000 bytes.
    const std::size_t rows =
        std::size_t(std::abs(entry->GetPitch())) * std::size_t(entry->GetHeight());
    return rows + std::size_t(entry->GetMaxColorTableEntries()) * sizeof(RgbQuad);
}

std::unique_ptr<Image> CloneImage(const Image& source)
{
    if (source.IsNull())
        return nullptr;
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    const int bpp = source.GetBPP();
    auto copy = std::make_unique<Image>();
    if (!copy->CreateEx(width, height, bpp, bpp == 32 ? unsigned(Image::createAlphaChannel) : 0u))
        throw std::bad_alloc();
    copy->SetIccProfile(source.IccProfile());
    if (const int n = source.GetMaxColorTableEntries(); bpp <= 8 && n > 0) {
        std::array<RgbQuad, 256> table{};
        source.GetColorTable(0, n, table.data());
        copy->SetColorTable(0, n, table.data());
    }
    // Both bitmaps store their rows with the same stride and direction, so the rows form one
    // block starting at the lowest row address.
    const std::ptrdiff_t pitch = source.GetPitch();
    const std::size_t rowBytes = std::size_t(std::abs(pitch));
    if (pitch == copy->GetPitch()) {
        // With a negative pitch row 0 has the highest address. For -400 and 50 rows the block
        // starts at -400 * 49 = -19600 from GetBits.
        const std::ptrdiff_t lowest = pitch < 0 ? pitch * (height - 1) : 0;
        std::memcpy(copy->GetBits() + lowest, source.GetBits() + lowest, rowBytes * height);
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(copy->GetBits() + y * copy->GetPitch(), source.GetBits() + y * pitch,
                        rowBytes);
    }
    return copy;
}

void PushSnapshot(const Image& current)
{
    const std::size_t bytes = SnapshotBytes(&current);
    // Refused before anything is dropped, as even an empty stack could not take it.
    if (bytes > g_budget)
        throw std::bad_alloc();
    // Copied before the loop drops anything, so a failed copy leaves the history whole; in return,
    // memory can briefly exceed the budget.
    std::unique_ptr<Image> copy = CloneImage(current);
    while (g_nSnapshotTop > 0 &&
           (g_nSnapshotTop == kSnapshotCapacity || g_bytesHeld + bytes > g_budget))
        DropOldest();
    g_snapshots[g_nSnapshotTop] = std::move(copy);
    ++g_nSnapshotTop;
    // Measured on the source, while removal subtracts the copy's own size; the two agree because
    // CloneImage keeps stride, height and depth.
    g_bytesHeld += bytes;
}

std::unique_ptr<Image> PopSnapshot()
{
    std::unique_ptr<Image> entry = std::move(g_snapshots[g_nSnapshotTop - 1]);
    --g_nSnapshotTop;
    g_bytesHeld -= SnapshotBytes(entry.get());
    return entry;
}

void ClearSnapshots()
{
    for (int i = g_nSnapshotTop; i > 0; --i) {
        if (g_snapshots[i - 1])
            g_snapshots[i - 1].reset();
        g_nSnapshotTop = i - 1;
    }
    g_bytesHeld = 0;
}

void InitSnapshots()
{
    // Clears the whole array, not just the slots below the top, so it does not depend on the
    // counter.
    for (auto& slot : g_snapshots)
        slot.reset();
    g_nSnapshotTop = 0;
    g_bytesHeld = 0;
}
