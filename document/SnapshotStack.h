// The undo memory: full copies of the picture, newest on top, bounded in count and in bytes.
#pragma once

#include "Image.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

constexpr int kSnapshotCapacity = 1024;

// Slots below g_nSnapshotTop hold the entries, slot 0 the oldest; a null entry stands for the
// copy of an empty Image.
extern std::array<std::unique_ptr<Image>, kSnapshotCapacity> g_snapshots;
extern int g_nSnapshotTop;

// A full copy: same size, depth, stride and bytes, the colour table at 8 bits or fewer, and the
// alpha flag exactly at 32 bits. Null for an empty Image. Throws std::bad_alloc when the copy's
// bitmap cannot be had.
std::unique_ptr<Image> CloneImage(const Image& source);

// Pushes a copy of the current picture. A full stack, or one whose copies would pass the memory
// budget, first drops its oldest entries. Throws std::bad_alloc, pushing nothing, when no copy
// can be had or the picture alone is larger than the budget.
void PushSnapshot(const Image& current);
// The top entry, now the caller's. Only with g_nSnapshotTop > 0.
std::unique_ptr<Image> PopSnapshot();
// Deletes every entry from the top down.
void ClearSnapshots();
// Empties the slots and forgets the byte count; at the document's construction.
void InitSnapshots();

// Bytes an entry holds: the pixel rows and, at 8 bits or fewer, the colour table.
std::size_t SnapshotBytes(const Image* entry);
// Bytes held by all entries.
std::size_t SnapshotBytesHeld();
std::size_t SnapshotBudget();
void SetSnapshotBudget(std::size_t bytes);
// A quarter of the machine's memory, or QUILLET_UNDO_BUDGET_MB when it is set to a sensible
// value (anything else is reported once and ignored). Read on the first call; the same after.
std::size_t DefaultSnapshotBudget();
// The largest budget that can be set, in megabytes (16 TB): more is surely a typing error.
constexpr std::size_t kMaxSettableBudgetMb = std::size_t(1) << 24;
// QUILLET_UNDO_BUDGET_MB's value in bytes: a number of megabytes above 0 and at most the
// largest; nothing for anything else.
std::optional<std::size_t> ParseSnapshotBudget(const char* megabytes);
