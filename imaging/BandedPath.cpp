#include "BandedPath.h"

#include "BandKernels.h"
#include "KernelPasses.h"
#include "Raster.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Byte = std::uint8_t;

std::atomic<int> g_threadSetting{0};
std::atomic<int> g_bandRowsSetting{0};
std::atomic<KernelChoice> g_kernelSetting{KernelChoice::Best};

// Below this many pixels a run is over before a helper thread would have started.
constexpr long long kMinPixelsForThreads = 1 << 17;
// Bands per thread when the height allows: spare bands even out threads that the system slows.
constexpr int kBandsPerThread = 4;
constexpr int kMinBandRows = 16;
constexpr int kMaxBands = 64;
// Row buffers start on cache lines.
constexpr std::size_t kRowAlignment = 64;

// A run reads and writes memory at a few bytes per cycle; past this many threads the memory bus,
// not the cores, sets the pace, and each thread only adds its start-up and its row buffers.
constexpr int kMaxThreads = 16;

int HardwareThreads()
{
    return std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads);
}

const BandKernels& ChosenKernels()
{
#if QUILLET_AVX2_KERNELS
    if (g_kernelSetting.load(std::memory_order_relaxed) != KernelChoice::Portable &&
        HaveAvx2Kernels())
        return g_avx2BandKernels;
#endif
    return g_portableBandKernels;
}

// Refuses the sizes that the channel buffers cannot describe, as their allocation does, so that
// both paths fail alike.
void CheckRepresentable(int width, int height)
{
    constexpr std::size_t maxElements =
        std::size_t(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int);
    if (std::size_t(height) > maxElements / 3 / std::size_t(width))
        throw std::bad_alloc();
}

std::size_t RowBytes(const RasterView& view)
{
    return (std::size_t(view.width) * std::size_t(view.bitsPerPixel) + 7) / 8;
}

std::size_t Aligned(std::size_t bytes)
{
    return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

// ---- pictures that are not 24 or 32 bits ------------------------------------------------------

int IndexAt(const Byte* row, int x, int bpp)
{
    switch (bpp) {
    case 8:
        return row[x];
    case 4:
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

void SetIndexAt(Byte* row, int x, int bpp, int index)
{
    switch (bpp) {
    case 8:
        row[x] = Byte(index);
        break;
    case 4: {
        Byte& b = row[x >> 1];
        b = (x & 1) ? Byte((b & 0xF0) | (index & 0x0F)) : Byte((b & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    default: {
        Byte& b = row[x >> 3];
        const Byte mask = Byte(0x80 >> (x & 7));
        b = (index & 1) ? Byte(b | mask) : Byte(b & ~mask);
        break;
    }
    }
}

int Widen5(int v)
{
    return (v << 3) | (v >> 2);
}

// 16-bit and colour-table rows, seen as 3-byte rows (blue, green, red) for the kernels and
// written back pixel by pixel with the rounding of WritePixel. The nearest table colours that a
// write can need are looked up once per run instead of once per pixel.
class ConvertedRows
{
public:
    explicit ConvertedRows(const RasterView& view) : m_width(view.width), m_bpp(view.bitsPerPixel)
    {
        if (m_bpp == 16)
            return;
        const int indices = 1 << m_bpp;
        const COLORREF black = RGB(0, 0, 0);
        for (int i = 0; i < indices; ++i) {
            // An index past the table reads as black, as ReadPixel has it.
            const COLORREF c = i < view.colorCount
                                   ? RGB(view.colorTable[i].rgbRed, view.colorTable[i].rgbGreen,
                                         view.colorTable[i].rgbBlue)
                                   : black;
            m_colours[std::size_t(i)] = c;
            m_keep[std::size_t(i)] = NearestColorIndex(view.colorTable, view.colorCount, c);
        }
        m_black = NearestColorIndex(view.colorTable, view.colorCount, black);
        m_white = NearestColorIndex(view.colorTable, view.colorCount, RGB(255, 255, 255));
    }

    void read(const Byte* raw, Byte* bgr) const
    {
        for (int x = 0; x < m_width; ++x) {
            COLORREF c;
            if (m_bpp == 16) {
                const int v = raw[2 * x] | (raw[2 * x + 1] << 8);
                c = RGB(Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
            } else {
                c = m_colours[std::size_t(IndexAt(raw, x, m_bpp))];
            }
            bgr[3 * x] = Byte(GetBValue(c));
            bgr[3 * x + 1] = Byte(GetGValue(c));
            bgr[3 * x + 2] = Byte(GetRValue(c));
        }
    }

    // Black where any of the pixel's three elements is set in `edges`, white elsewhere.
    void shade(const Byte* edges, Byte* raw) const
    {
        for (int x = 0; x < m_width; ++x)
            put(raw, x, (edges[3 * x] | edges[3 * x + 1] | edges[3 * x + 2]) != 0 ? 0 : 255);
    }

    // Every pixel written with its own colour.
    void keep(Byte* raw) const
    {
        for (int x = 0; x < m_width; ++x)
            keepAt(raw, x);
    }

    // Pixels with change[x] set take black or white by `value`, the others their own colour.
    void vote(const Byte* change, Byte* raw, Byte value) const
    {
        for (int x = 0; x < m_width; ++x) {
            if (change[x] != 0)
                put(raw, x, value);
            else
                keepAt(raw, x);
        }
    }

private:
    // Black (0) or white (255).
    void put(Byte* raw, int x, int value) const
    {
        if (m_bpp == 16) {
            const int v = value != 0 ? 0x7FFF : 0;
            raw[2 * x] = Byte(v & 0xFF);
            raw[2 * x + 1] = Byte(v >> 8);
        } else {
            SetIndexAt(raw, x, m_bpp, value != 0 ? m_white : m_black);
        }
    }

    void keepAt(Byte* raw, int x) const
    {
        if (m_bpp == 16)
            raw[2 * x + 1] &= 0x7F; // the write has no place for the top bit
        else
            SetIndexAt(raw, x, m_bpp, m_keep[std::size_t(IndexAt(raw, x, m_bpp))]);
    }

    int m_width;
    int m_bpp;
    std::array<COLORREF, 256> m_colours{};
    std::array<int, 256> m_keep{};
    int m_black = 0;
    int m_white = 0;
};

// ---- one run -----------------------------------------------------------------------------------

struct Band
{
    int first = 0;
    int end = 0;
    // Copies of the rows just outside the band, taken before any band is written: a neighbour
    // band may overwrite them before this one reads them.
    Byte* above = nullptr; // rows first - context .. first - 1
    Byte* below = nullptr; // rows end .. end + context - 1
};

class Run
{
public:
    Run(const RasterView& view, Operation op, const OutlineSettings& settings)
        : m_view(view), m_op(op), m_gauss(op == Operation::Outline && settings.gauss),
          m_bound(BlackGradientBound(ThresholdValue(settings.threshold))),
          m_kernels(ChosenKernels()), m_width(view.width), m_height(view.height),
          m_tiny(view.width < 3 || view.height < 3), m_step(view.bitsPerPixel == 32 ? 4 : 3),
          m_direct(view.bitsPerPixel == 24 || view.bitsPerPixel == 32), m_rowBytes(RowBytes(view)),
          m_rowLength(std::size_t(m_step) * std::size_t(view.width)), m_context(m_gauss ? 2 : 1)
    {
        if (!m_direct)
            m_converted = std::make_unique<ConvertedRows>(view);
    }

    // Everything a run needs is taken here, before any pixel is written.
    void plan(int threads, int bandRows)
    {
        const int bandCount = (m_height + bandRows - 1) / bandRows;
        m_workers = std::max(1, std::min(threads, bandCount));
        m_scratchBytes = scratchBytes();
        const std::size_t edgeBytes = bandCount > 1 ? std::size_t(m_context) * m_rowBytes : 0;
        const std::size_t total = std::size_t(m_workers) * m_scratchBytes +
                                  std::size_t(bandCount) * 2 * edgeBytes + kRowAlignment;
        m_memory = std::make_unique_for_overwrite<Byte[]>(total);
        m_bands.reserve(std::size_t(bandCount));

        Byte* next = align(m_memory.get());
        m_scratch = next;
        next += std::size_t(m_workers) * m_scratchBytes;
        for (int first = 0; first < m_height; first += bandRows) {
            Band band{first, std::min(first + bandRows, m_height)};
            if (bandCount > 1) {
                band.above = next;
                band.below = next + edgeBytes;
                next += 2 * edgeBytes;
            }
            m_bands.push_back(band);
        }
    }

    void copyBandEdges()
    {
        if (m_bands.size() < 2)
            return;
        for (const Band& band : m_bands) {
            for (int k = 0; k < m_context; ++k) {
                const int above = band.first - m_context + k;
                if (above >= 0)
                    std::memcpy(band.above + std::size_t(k) * m_rowBytes, m_view.row(above),
                                m_rowBytes);
                const int below = band.end + k;
                if (below < m_height)
                    std::memcpy(band.below + std::size_t(k) * m_rowBytes, m_view.row(below),
                                m_rowBytes);
            }
        }
    }

    int workers() const { return m_workers; }
    int bandCount() const { return int(m_bands.size()); }

    void runBand(int bandIndex, int worker)
    {
        const Band& band = m_bands[std::size_t(bandIndex)];
        Byte* scratch = m_scratch + std::size_t(worker) * m_scratchBytes;
        if (m_op == Operation::Outline)
            outlineBand(band, scratch);
        else
            voteBand(band, scratch);
    }

private:
    static Byte* align(Byte* p)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        return p + (kRowAlignment - address % kRowAlignment) % kRowAlignment;
    }

    std::size_t row() const { return Aligned(m_rowLength); }
    std::size_t mask() const { return Aligned(std::size_t(m_width)); }

    std::size_t scratchBytes() const
    {
        if (m_op == Operation::Outline) {
            // Three working rows, two rows of edge masks, and for converted pictures with
            // smoothing three converted rows.
            const int rows = 5 + (!m_direct && m_gauss ? 3 : 0);
            return std::size_t(rows) * row();
        }
        // Three lit masks, the change mask and a converted row.
        return 4 * mask() + (m_direct ? 0 : row());
    }

    // The picture's row q as it was before the run.
    const Byte* original(const Band& band, int q) const
    {
        if (q < band.first)
            return band.above + std::size_t(q - (band.first - m_context)) * m_rowBytes;
        if (q >= band.end)
            return band.below + std::size_t(q - band.end) * m_rowBytes;
        return m_view.row(q);
    }

    void prefetch(const Band& band, int q) const
    {
        if (q >= m_height)
            return;
        const Byte* p = original(band, q);
        for (std::size_t k = 0; k < m_rowBytes; k += 64)
            __builtin_prefetch(p + k);
    }

    void outlineBand(const Band& band, Byte* scratch)
    {
        const BandKernels& k = m_kernels;
        const auto smooth = m_step == 4 ? k.smooth4 : k.smooth3;
        const auto edges = m_step == 4 ? k.edges4 : k.edges3;
        const auto shade = m_step == 4 ? k.shade4 : k.shade3;
        Byte* working[3] = {scratch, scratch + row(), scratch + 2 * row()};
        Byte* edgeRows[2] = {scratch + 3 * row(), scratch + 4 * row()};
        Byte* converted[3] = {scratch + 5 * row(), scratch + 6 * row(), scratch + 7 * row()};
        const std::size_t step = std::size_t(m_step);

        // Converted rows of the original picture, each converted once, in a ring of three.
        int convertedNext = std::max(band.first - 2, 0);
        auto convertedRow = [&](int q) -> const Byte* {
            for (; convertedNext <= q; ++convertedNext)
                m_converted->read(original(band, convertedNext), converted[convertedNext % 3]);
            return converted[q % 3];
        };
        // The rows that the gradient is taken of: the picture's own, or smoothed ones. Direct
        // rows are read in place, which is safe as long as a row is written only after the last
        // read of it.
        const Byte* source[3] = {};
        int sourceNext = std::max(band.first - 1, 0);
        auto makeSource = [&](int r) {
            Byte* slot = working[r % 3];
            const bool smoothed = m_gauss && r > 0 && r < m_height - 1;
            if (smoothed && m_direct) {
                smooth(original(band, r - 1), original(band, r), original(band, r + 1), slot,
                       m_width);
                source[r % 3] = slot;
            } else if (smoothed) {
                const Byte* up = convertedRow(r - 1);
                const Byte* mid = convertedRow(r);
                const Byte* down = convertedRow(r + 1);
                smooth(up, mid, down, slot, m_width);
                source[r % 3] = slot;
            } else if (m_direct) {
                source[r % 3] = original(band, r);
            } else {
                m_converted->read(original(band, r), slot);
                source[r % 3] = slot;
            }
        };
        auto write = [&](int y, const Byte* mask) {
            if (m_direct)
                shade(mask, m_view.row(y), m_width);
            else
                m_converted->shade(mask, m_view.row(y));
        };

        // Row y is written once row y + 1 has been worked out, which is the last to read it.
        for (int y = band.first; y < band.end; ++y) {
            Byte* mask = edgeRows[y % 2];
            if (m_tiny || y == 0 || y == m_height - 1) {
                std::memset(mask, 0xFF, m_rowLength);
            } else {
                for (; sourceNext <= y + 1; ++sourceNext)
                    makeSource(sourceNext);
                // The row that the next source row reads first, fetched while this one works.
                prefetch(band, y + (m_gauss ? 3 : 2));
                edges(source[(y - 1) % 3], source[y % 3], source[(y + 1) % 3], mask, m_width,
                      m_bound);
                std::memset(mask, 0xFF, step); // the frame is always black
                std::memset(mask + m_rowLength - step, 0xFF, step);
            }
            if (y > band.first)
                write(y - 1, edgeRows[(y - 1) % 2]);
        }
        write(band.end - 1, edgeRows[(band.end - 1) % 2]);
    }

    void voteBand(const Band& band, Byte* scratch)
    {
        const BandKernels& k = m_kernels;
        const auto lit = m_step == 4 ? k.lit4 : k.lit3;
        const auto apply = m_step == 4 ? k.apply4 : k.apply3;
        Byte* litRows[3] = {scratch, scratch + mask(), scratch + 2 * mask()};
        Byte* change = scratch + 3 * mask();
        Byte* converted = scratch + 4 * mask();
        const Byte value = m_op == Operation::Opening ? 255 : 0;
        const bool opening = m_op == Operation::Opening;

        int litNext = std::max(band.first - 1, 0);
        for (int y = band.first; y < band.end; ++y) {
            Byte* out = m_view.row(y);
            if (!m_tiny) {
                // Lit masks up to the row below, before this row is written.
                prefetch(band, y + 2);
                for (; litNext <= std::min(y + 1, m_height - 1); ++litNext) {
                    if (m_direct) {
                        lit(original(band, litNext), litRows[litNext % 3], m_width);
                    } else {
                        m_converted->read(original(band, litNext), converted);
                        k.lit3(converted, litRows[litNext % 3], m_width);
                    }
                }
            }
            const bool keep = m_tiny || y == 0 || y == m_height - 1;
            if (!keep) {
                k.vote(litRows[(y - 1) % 3], litRows[y % 3], litRows[(y + 1) % 3], change, m_width,
                       opening);
                change[0] = 0; // the frame keeps its colours
                change[m_width - 1] = 0;
            }
            if (m_direct) {
                if (!keep)
                    apply(change, out, m_width, value);
                else if (m_step == 4)
                    for (int x = 0; x < m_width; ++x)
                        out[4 * x + 3] = 0xFF;
            } else if (keep) {
                m_converted->keep(out);
            } else {
                m_converted->vote(change, out, value);
            }
        }
    }

    const RasterView m_view;
    const Operation m_op;
    const bool m_gauss;
    const int m_bound;
    const BandKernels& m_kernels;
    const int m_width;
    const int m_height;
    const bool m_tiny;
    const int m_step;
    const bool m_direct;
    const std::size_t m_rowBytes;
    const std::size_t m_rowLength;
    const int m_context;
    std::unique_ptr<ConvertedRows> m_converted;

    int m_workers = 1;
    std::size_t m_scratchBytes = 0;
    std::unique_ptr<Byte[]> m_memory;
    Byte* m_scratch = nullptr;
    std::vector<Band> m_bands;
};

// Helper threads kept from run to run. A run hands its work to those that are free in time and
// waits only for helpers that have started on it: one that the system has not scheduled yet by
// the time the calling thread has done all the bands is simply left out, instead of being waited
// for. Runs on several threads at once (the batch command's jobs) take turns at the pool; a run
// that finds it busy works alone, so helpers never outnumber the cores.
class HelperPool
{
public:
    static HelperPool& Instance()
    {
        static HelperPool pool;
        return pool;
    }

    ~HelperPool()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    // Calls work(0) on this thread and work(1 .. helpers) on helpers that join in time; returns
    // once every call that started has returned. `work` must not throw.
    void run(int helpers, const std::function<void(int)>& work)
    {
        std::unique_lock turn(m_turn, std::try_to_lock);
        if (helpers <= 0 || !turn.owns_lock()) {
            work(0);
            return;
        }
        grow(helpers);
        {
            const std::lock_guard lock(m_mutex);
            m_work = &work;
            m_offered = std::min(helpers, int(m_threads.size()));
            m_taken = 0;
            ++m_generation;
        }
        m_wake.notify_all();
        work(0);
        std::unique_lock lock(m_mutex);
        m_offered = m_taken; // places not taken by now are withdrawn
        m_done.wait(lock, [this] { return m_running == 0; });
        m_work = nullptr;
    }

private:
    HelperPool() = default;

    // Starts threads up to the count; a thread that cannot be had only means fewer helpers.
    void grow(int count)
    {
        try {
            while (int(m_threads.size()) < count)
                m_threads.emplace_back([this] { serve(); });
        } catch (const std::exception&) {
        }
    }

    void serve()
    {
        std::uint64_t joined = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock,
                        [&] { return m_stop || (m_generation != joined && m_taken < m_offered); });
            if (m_stop)
                return;
            joined = m_generation;
            const int index = ++m_taken;
            ++m_running;
            const std::function<void(int)>* work = m_work;
            lock.unlock();
            (*work)(index);
            lock.lock();
            if (--m_running == 0)
                m_done.notify_all();
        }
    }

    std::mutex m_turn; // held by the run that has the helpers
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(int)>* m_work = nullptr;
    std::uint64_t m_generation = 0;
    int m_offered = 0;
    int m_taken = 0;
    int m_running = 0;
    bool m_stop = false;
};

int DefaultBandRows(int height, int threads)
{
    if (threads <= 1)
        return height;
    // Every band keeps copies of the rows around it; many cores must not make that many MB.
    const int bands = std::min(threads * kBandsPerThread, kMaxBands);
    return std::max(kMinBandRows, (height + bands - 1) / bands);
}

bool CoveredByBands(const RasterView& view)
{
    switch (view.bitsPerPixel) {
    case 32:
    case 24:
    case 16:
        break;
    case 8:
    case 4:
    case 1:
        // Without a table nothing can be written.
        if (!view.colorTable || view.colorCount <= 0)
            return false;
        break;
    default:
        return false;
    }
    // Rows that overlap each other are left to the pixel-by-pixel definition.
    const std::ptrdiff_t pitch = view.pitch < 0 ? -view.pitch : view.pitch;
    return view.height == 1 || std::size_t(pitch) >= RowBytes(view);
}

} // namespace

void SetBandedPathSettings(const BandedPathSettings& settings)
{
    g_threadSetting = std::max(settings.threads, 0);
    g_bandRowsSetting = std::max(settings.bandRows, 0);
    g_kernelSetting = settings.kernels;
}

BandedPathSettings GetBandedPathSettings()
{
    return {g_threadSetting.load(), g_bandRowsSetting.load(), g_kernelSetting.load()};
}

bool HaveAvx2Kernels()
{
#if QUILLET_AVX2_KERNELS
    static const bool supported = [] {
        __builtin_cpu_init(); // in case this runs before the library's own start-up code
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

const char* ActiveKernelName()
{
    return ChosenKernels().name;
}

int PlannedThreads(int width, int height)
{
    const int setting = g_threadSetting.load();
    if (setting > 0)
        return setting;
    if (width <= 0 || height <= 0 || (long long)width * height < kMinPixelsForThreads)
        return 1;
    return HardwareThreads();
}

void RunOperation(const RasterView& raster, Operation op, const OutlineSettings& settings)
{
    if (raster.isEmpty())
        return;
    CheckRepresentable(raster.width, raster.height);
    if (!CoveredByBands(raster)) {
        RunOperationReference(raster, op, settings);
        return;
    }

    const int threads = std::max(1, PlannedThreads(raster.width, raster.height));
    const int rowSetting = g_bandRowsSetting.load();
    const int bandRows = rowSetting > 0 ? rowSetting : DefaultBandRows(raster.height, threads);

    Run run(raster, op, settings);
    run.plan(threads, bandRows);
    std::atomic<int> nextBand{0};
    const std::function<void(int)> work = [&run, &nextBand](int worker) {
        for (int band = nextBand++; band < run.bandCount(); band = nextBand++)
            run.runBand(band, worker);
    };

    // From here on pixels change and nothing may throw out of the run.
    run.copyBandEdges();
    HelperPool::Instance().run(run.workers() - 1, work);
}
