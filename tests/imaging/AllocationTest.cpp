// Runs whose working memory cannot be had, by an allocator that can be told to fail.
#include "ChannelBuffers.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Allocations made on the arming thread while armed: which one fails, and which are still alive.
struct Allocations
{
    // Set last when a scope opens and cleared when it closes; while false, the operators below
    // allocate without counting or failing.
    bool armed = false;
    // Allocations on other threads are neither counted nor failed, so a helper thread cannot shift
    // the index at which the failure falls.
    std::thread::id owner;
    int failAt = -1;
    // Counts the failed attempt too, so a failure at index 2 leaves 3 here.
    int made = 0;
    // A fixed array, because a growing container would call operator new from inside operator new.
    std::array<void*, 64> live{};

    int liveCount() const
    {
        return int(std::count_if(live.begin(), live.end(), [](void* p) { return p != nullptr; }));
    }
};

Allocations g_allocations;

// Fails the failAt-th allocation (counting from 0) of the scope's lifetime; -1 fails none.
class FailingAllocations
{
public:
    explicit FailingAllocations(int failAt)
    {
        // Drops the counts and pointers left by an earlier scope, which would otherwise show up in
        // this one.
        g_allocations = {};
        g_allocations.owner = std::this_thread::get_id();
        g_allocations.failAt = failAt;
        g_allocations.armed = true;
    }
    // Only disarms: Free does not look at armed, so memory released after the scope still clears
    // its slot.
    ~FailingAllocations() { g_allocations.armed = false; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

void* Allocate(std::size_t size)
{
    const bool counted = g_allocations.armed && g_allocations.owner == std::this_thread::get_id();
    // The increment happens on failing attempts as well, so exactly one attempt fails and those
    // made later, during unwinding for instance, go through.
    if (counted && g_allocations.made++ == g_allocations.failAt)
        throw std::bad_alloc();
    // malloc(0) may return null, which would be taken for a failure, while operator new must
    // return a real pointer even for size 0.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    if (counted) {
        const auto slot = std::find(g_allocations.live.begin(), g_allocations.live.end(), nullptr);
        if (slot != g_allocations.live.end())
            *slot = p;
    }
    return p;
}

void Free(void* p) noexcept
{
    // Clears the slot before the memory goes back, while the pointer may still be compared.
    const auto it = std::find(g_allocations.live.begin(), g_allocations.live.end(), p);
    if (p && it != g_allocations.live.end())
        *it = nullptr;
    std::free(p);
}

} // namespace

// Replacing the global operators reaches the whole program, the imaging code under test included.
void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void operator delete(void* p) noexcept
{
    Free(p);
}

void operator delete[](void* p) noexcept
{
    Free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    Free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    Free(p);
}

namespace {

// How many allocations a successful run makes, so that each of them can be failed in turn.
int AllocationsOfARun(Path path, Operation op, int bitsPerPixel)
{
    // Built before the scope opens, so that the picture's own storage is not counted. Size, depth
    // and settings must match those in the test below, or the count would not fit its runs.
    TestPicture picture(6, 5, bitsPerPixel, true);
    FailingAllocations counting(-1);
    RunOn(path, picture, op, {50, true});
    return g_allocations.made;
}

class FailedAllocationTest : public testing::TestWithParam<std::tuple<Path, Operation, int>>
{
};

TEST_P(FailedAllocationTest, ThrowsFreesWhatWasMadeAndLeavesThePictureUnchanged)
{
    const auto& [path, op, bitsPerPixel] = GetParam();
    const int count = AllocationsOfARun(path, op, bitsPerPixel);
    // With a count of 0 the loop would pass without failing anything.
    ASSERT_GT(count, 0);
    for (int failAt = 0; failAt < count; ++failAt) {
        SCOPED_TRACE(failAt);
        // Seeded anew each round, so that every failing index meets the same picture.
        std::mt19937 rng(11);
        TestPicture picture(6, 5, bitsPerPixel, true);
        picture.randomise(rng);
        const TestPicture before = picture;
        bool threw = false;
        int made = 0, live = 0;
        {
            FailingAllocations failing(failAt);
            try {
                RunOn(path, picture, op, {50, true});
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Read before the expectations, since those may allocate and would be counted while
            // the scope is armed.
            made = g_allocations.made;
            live = g_allocations.liveCount();
        }
        EXPECT_TRUE(threw);
        // One more attempt than the index means that the run stopped at the failure, with no
        // further allocation on this thread.
        EXPECT_EQ(made, failAt + 1);
        EXPECT_EQ(live, 0);
        EXPECT_EQ(picture.bytes(), before.bytes());
        // The global buffer pointers must not be left pointing at freed memory.
        EXPECT_EQ(g_pSource, nullptr);
        EXPECT_EQ(g_pResult, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FailedAllocationTest,
                         testing::Combine(testing::Values(Path::Reference, Path::Fast),
                                          testing::Values(Operation::Outline, Operation::Opening,
                                                          Operation::Closing),
                                          testing::Values(24, 32, 16, 8)));

TEST(FailedAllocationTest, MemoryOfASuccessfulRunIsAllFreed)
{
    for (Path path : {Path::Reference, Path::Fast}) {
        TestPicture picture(6, 5, 24);
        int made = 0, live = 0;
        {
            FailingAllocations counting(-1);
            RunOn(path, picture, Operation::Outline, {50, true});
            made = g_allocations.made;
            live = g_allocations.liveCount();
        }
        // Shows that the run was seen at all; otherwise a live count of 0 would prove nothing.
        EXPECT_GT(made, 0);
        EXPECT_EQ(live, 0);
    }
}

} // namespace
