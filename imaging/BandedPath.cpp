#include "BandedPath.h"

#include "BandKernels.h"
#include "ChannelBuffers.h"
#include "ConvertedRows.h"
#include "HelperPool.h"
#include "KernelPasses.h"
#include "Raster.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Byte = std::uint8_t;

// Row buffers start on cache lines.
constexpr std::size_t kRowAlignment = 64;

const BandKernels& ChosenKernels(KernelChoice choice)
{
#if QUILLET_AVX2_KERNELS
    if (choice != KernelChoice::Portable && HaveAvx2Kernels())
        return g_avx2BandKernels;
#else
    (void)choice;
#endif
    return g_portableBandKernels;
}

std::size_t RowBytes(const RasterView& view)
{
    return (std::size_t(view.width) * std::size_t(view.bitsPerPixel) + 7) / 8;
}

std::size_t Aligned(std::size_t bytes)
{
    return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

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
    Run(const RasterView& view, Operation op, const OutlineSettings& settings,
        const BandKernels& kernels)
        : m_view(view), m_op(op), m_gauss(op == Operation::Outline && settings.gauss),
          m_bound(BlackGradientBound(ThresholdValue(settings.threshold))), m_kernels(kernels),
          m_width(view.width), m_height(view.height), m_tiny(view.width < 3 || view.height < 3),
          m_step(view.bitsPerPixel == 32 ? 4 : 3),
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

        // Converted rows of the original picture, each converted once, in a ring of three. The
        // ring starts two rows above the band: smoothing row first - 1 reads row first - 2.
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
    return ChosenKernels(GetBandedPathSettings().kernels).name;
}

void RunOperation(const RasterView& raster, Operation op, const OutlineSettings& settings)
{
    if (raster.isEmpty())
        return;
    // Sizes the channel buffers cannot describe fail here too, so that both paths fail alike.
    CheckChannelBufferSize(raster.width, raster.height);
    if (!CoveredByBands(raster)) {
        RunOperationReference(raster, op, settings);
        return;
    }

    // Read once: the whole run follows one setting, whatever is set meanwhile.
    const BandedPathSettings chosen = GetBandedPathSettings();
    const BandPlan plan = PlanBands(chosen, raster.width, raster.height);

    Run run(raster, op, settings, ChosenKernels(chosen.kernels));
    run.plan(plan.threads, plan.bandRows);
    std::atomic<int> nextBand{0};
    const std::function<void(int)> work = [&run, &nextBand](int worker) {
        for (int band = nextBand++; band < run.bandCount(); band = nextBand++)
            run.runBand(band, worker);
    };

    // From here on pixels change and nothing may throw out of the run.
    run.copyBandEdges();
    HelperPool::Instance().run(run.workers() - 1, work);
}
