// The large-page arena, in a program that allocates through jemalloc as the shipped ones do: the
// thread inside it gets memory advised into large pages, no other allocation does, and the pages
// go back to the system when it ends. Under the sanitizers (their own malloc) it stays inactive.
#include "LargePageArena.h"
#include "Image.h"
#include "SvgWriter.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#ifdef QUILLET_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

namespace {

#ifdef QUILLET_JEMALLOC
constexpr bool kJemalloc = true;
// The dirty pages jemalloc keeps for every thread's arena, the tracer's helpers' among them, go
// back to the system in their own time; this is that time, now.
void PurgeAllocatorCaches()
{
    static_assert(MALLCTL_ARENAS_ALL == 4096, "the name below stands for every arena");
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}
#else
constexpr bool kJemalloc = false;
void PurgeAllocatorCaches() {}
#endif

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Whether the kernel's flags for the mapping that holds `address` include "hg" (advised into
// large pages).
bool AdvisedLarge(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long begin = 0;
        unsigned long end = 0;
        char dash = 0;
        if (std::sscanf(line.c_str(), "%lx%c%lx", &begin, &dash, &end) == 3 && dash == '-') {
            inside = at >= begin && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            for (std::string flag; flags >> flag;)
                if (flag == "hg")
                    return true;
            return false;
        }
    }
    return false;
}

// A kernel built without transparent large pages refuses the advice.
bool KernelTakesTheAdvice()
{
    void* block =
        mmap(nullptr, 4 * kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    const bool taken = madvise(block, 4 * kMiB, MADV_HUGEPAGE) == 0;
    munmap(block, 4 * kMiB);
    return taken;
}

std::size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// A block past the allocator's caches of small sizes, written all over.
unsigned char* Touched(std::size_t bytes)
{
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (block)
        std::memset(block, 1, bytes);
    return block;
}

TEST(LargePageArena, ServesOnlyTheThreadInsideIt)
{
    LargePageArena arena;
    ASSERT_EQ(arena.IsActive(), kJemalloc);
    if (!arena.IsActive())
        GTEST_SKIP() << "the program's malloc is not jemalloc";
    unsigned char* inside = Touched(16 * kMiB);
    unsigned char* otherThread = nullptr;
    std::thread([&] { otherThread = Touched(16 * kMiB); }).join();
    arena.Leave();
    unsigned char* afterwards = Touched(16 * kMiB);
    ASSERT_TRUE(inside && otherThread && afterwards);

    if (KernelTakesTheAdvice()) {
        EXPECT_TRUE(AdvisedLarge(inside));
        EXPECT_TRUE(AdvisedLarge(inside + 16 * kMiB - 1));
        EXPECT_FALSE(AdvisedLarge(otherThread));
        EXPECT_FALSE(AdvisedLarge(afterwards));
    }
    // What was allocated inside stays usable after leaving.
    inside[16 * kMiB - 1] = 7;
    EXPECT_EQ(inside[0] + inside[16 * kMiB - 1], 8);
    std::free(inside);
    std::free(otherThread);
    std::free(afterwards);
}

TEST(LargePageArena, GivesItsPagesBackWhenItEnds)
{
    const std::size_t before = ResidentBytes();
    {
        LargePageArena arena;
        if (!arena.IsActive())
            GTEST_SKIP() << "the program's malloc is not jemalloc";
        // Many blocks of many sizes, as potrace makes them.
        std::vector<unsigned char*> blocks;
        for (std::size_t i = 0; i < 20000; ++i)
            blocks.push_back(Touched(16 + i * 37 % 12000));
        blocks.push_back(Touched(64 * kMiB));
        arena.Leave();
        EXPECT_GT(ResidentBytes(), before + 64 * kMiB);
        for (unsigned char* block : blocks)
            std::free(block);
    }
    EXPECT_LT(ResidentBytes(), before + 16 * kMiB);
}

// A line picture traced twice over gives the same document, and the tracer leaves neither its
// memory nor the arena behind.
TEST(LargePageArena, TracerLeavesNothingBehind)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(1500, 1000, 24));
    for (int y = 0; y < image.GetHeight(); ++y) {
        std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        for (int x = 0; x < image.GetWidth(); ++x) {
            const bool black = (x / 7 + y / 5) % 3 == 0 || (x * x + y * y) % 11 < 3;
            std::memset(row + 3 * x, black ? 0 : 255, 3);
        }
    }
    const std::size_t before = ResidentBytes();
    QByteArray first;
    for (int round = 0; round < 3; ++round) {
        QByteArray svg;
        QBuffer buffer(&svg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        std::string reason;
        ASSERT_TRUE(SvgTracer::WriteSvg(image, buffer, reason)) << reason;
        if (round == 0)
            first = svg;
        EXPECT_EQ(svg, first) << "round " << round;
    }
    if (!kJemalloc)
        return; // the sanitizers' malloc keeps freed memory for a while on purpose
    // The documents and the allocator's caches stay (about 20 MB); potrace's 80 MB must not.
    PurgeAllocatorCaches();
    EXPECT_LT(ResidentBytes(), before + 48 * kMiB);
    if (KernelTakesTheAdvice()) {
        unsigned char* afterwards = Touched(16 * kMiB);
        EXPECT_FALSE(AdvisedLarge(afterwards));
        std::free(afterwards);
    }
}

} // namespace
