// The undo copy of a 24-megapixel picture against a plain memcpy of the same bytes into fresh
// memory: the copy should cost what the memory traffic costs, nothing more.
#include "SnapshotStack.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Times three copies of one lazily built 24-bit picture: PushSnapshot, memcpy into a new
// allocation, and memcpy into a buffer reused across iterations. The picture is made once and
// shared, so the three move the same bytes and their reported byte rates can be compared directly.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const Image& picture()
{
    static const std::unique_ptr<Image> image = [] {
        auto p = std::make_unique<Image>();
        p->CreateEx(kWidth, kHeight, 24);
        const std::size_t bytes = std::size_t(std::abs(p->GetPitch())) * kHeight;
        // The pitch is negative for a bottom-up bitmap, so the last row has the lowest address,
        // and the fill can run upward from there through the whole block.
        std::uint8_t* lowest = p->GetBits() + p->GetPitch() * (kHeight - 1);
        for (std::size_t i = 0; i < bytes; ++i)
            lowest[i] = std::uint8_t(i * 2654435761u >> 24);
        return p;
    }();
    return *image;
}

std::size_t pictureBytes()
{
    return std::size_t(std::abs(picture().GetPitch())) * kHeight;
}

void BM_PushSnapshot(benchmark::State& state)
{
    const Image& source = picture();
    InitSnapshots();
    // Shifting 1 by 34 gives 17,179,869,184, against roughly 72 million bytes for one 6000 x 4000
    // x 3 picture.
    SetSnapshotBudget(std::size_t(1) << 34);
    for (auto _ : state) {
        PushSnapshot(source);
        // Dropping the copy happens off the clock, so freeing is not counted and the next push
        // again starts from an empty stack.
        state.PauseTiming();
        ClearSnapshots();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pictureBytes()));
}

void BM_MemcpyIntoFreshMemory(benchmark::State& state)
{
    const Image& source = picture();
    const std::size_t bytes = pictureBytes();
    const std::uint8_t* lowest = source.GetBits() + source.GetPitch() * (kHeight - 1);
    for (auto _ : state) {
        // Without parentheses the array stays uninitialised, so memcpy is the first to touch it
        // and the cost of mapping new pages falls inside the timing.
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes]);
        std::memcpy(copy.get(), lowest, bytes);
        benchmark::DoNotOptimize(copy.get());
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// The floor: the same bytes into memory that is already mapped.
void BM_MemcpyIntoWarmMemory(benchmark::State& state)
{
    const Image& source = picture();
    const std::size_t bytes = pictureBytes();
    const std::uint8_t* lowest = source.GetBits() + source.GetPitch() * (kHeight - 1);
    // The trailing () zeroes the array, which touches its pages before the loop starts.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes]());
    for (auto _ : state) {
        std::memcpy(copy.get(), lowest, bytes);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

} // namespace

BENCHMARK(BM_MemcpyIntoWarmMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PushSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyIntoFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
