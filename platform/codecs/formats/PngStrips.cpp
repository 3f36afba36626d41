/*
 * Filters PNG rows and deflates them on several threads as strips that join into one zlib stream.
 * Each strip's worker also filters the rows just above it and primes the compressor with them, so
 * matches reach across the joins. Strips before the last end on a flush and the last finishes the
 * stream; the first carries the zlib header, and the strips' checksums are combined in row order
 * into the trailer. DeflatePngRows pulls a whole picture's rows and writes strips while later ones
 * are being made. PngRowStream takes rows pushed in order, deflates them in batches, and needs
 * finish() for what remains.
 */
#include "PngStrips.h"

#include "HelperPool.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Filtered bytes a strip holds. Large enough that the few bytes each join costs do not count,
// small enough that a 24 MP picture gives every core many strips.
constexpr std::size_t kStripBytes = std::size_t(1) << 20;
constexpr std::size_t kWindowBytes = 32768;
constexpr unsigned kMostThreads = 8;
// Zero bytes kept before each row buffer, for the pixel to the left of the first; 16 keeps the
// rows aligned.
constexpr std::size_t kLead = 16;

// The values are the type bytes PNG puts before each row. They also serve as shift counts on
// kPngFilterNone when the allowed filters are tried, so their order must match that of the flag
// bits.
enum FilterType : std::uint8_t
{
    kNone,
    kSub,
    kUp,
    kAverage,
    kPaeth
};

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c, with ties
// going to a, then b. For a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is taken.
std::uint8_t Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

// The filters byte by byte, for the tail of a row and where there is no SSE2.
void FilterBytes(int type, const std::uint8_t* x, const std::uint8_t* b, std::size_t from,
                 std::size_t to, int bpp, std::uint8_t* out)
{
    // For the first pixel, i - bpp is negative and reads the bytes before the buffers, which must
    // be zero in both rows.
    for (std::size_t i = from; i < to; ++i) {
        const int a = x[std::ptrdiff_t(i) - bpp];
        const int c = b[std::ptrdiff_t(i) - bpp];
        int predicted = 0;
        switch (type) {
        case kSub:
            predicted = a;
            break;
        case kUp:
            predicted = b[i];
            break;
        case kAverage:
            predicted = (a + b[i]) >> 1;
            break;
        case kPaeth:
            predicted = Paeth(a, b[i], c);
            break;
        default:
            break;
        }
        out[i] = std::uint8_t(x[i] - predicted);
    }
}

#if defined(__SSE2__)
// The larger of v and -v, as SSE2 has no 16-bit absolute value. The differences passed in stay
// within 510 either way, so the negation cannot overflow.
__m128i Abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

__m128i Select(__m128i mask, __m128i ifSet, __m128i otherwise)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

// Paeth's predictor for eight bytes widened to 16 bits.
__m128i Paeth8(__m128i a, __m128i b, __m128i c)
{
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bc);
    const __m128i pb = Abs16(ac);
    const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
    // The exact negation of the scalar test pa <= pb && pa <= pc, so ties fall the same way in
    // both versions and a row's tail agrees with its vector part.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    return Select(notA, Select(notB, c, b), a);
}

__m128i Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Filters whole groups of 16 bytes and returns how many bytes that covered; FilterBytes does the
// rest. Groups are independent because the predictors come from the unfiltered rows, never from
// `out`, so `out` must not overlap them.
std::size_t FilterVectors(int type, const std::uint8_t* x, const std::uint8_t* b, std::size_t n,
                          int bpp, std::uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i xv = Load(x + i);
        const __m128i av = Load(x + i - bpp);
        const __m128i bv = Load(b + i);
        __m128i predicted;
        switch (type) {
        case kSub:
            predicted = av;
            break;
        case kUp:
            predicted = bv;
            break;
        // For 3 and 6 the vector average is 5 and the low bit of 3 ^ 6 is 1, giving 4, the same as
        // (3 + 6) >> 1.
        case kAverage:
            // The rounding-up average less the bit it rounded.
            predicted =
                _mm_sub_epi8(_mm_avg_epu8(av, bv), _mm_and_si128(_mm_xor_si128(av, bv), one));
            break;
        // Paeth alone arrives here, since FilterPngRow copies unfiltered rows without calling
        // this.
        default: {
            const __m128i cv = Load(b + i - bpp);
            const __m128i low = Paeth8(_mm_unpacklo_epi8(av, zero), _mm_unpacklo_epi8(bv, zero),
                                       _mm_unpacklo_epi8(cv, zero));
            const __m128i high = Paeth8(_mm_unpackhi_epi8(av, zero), _mm_unpackhi_epi8(bv, zero),
                                        _mm_unpackhi_epi8(cv, zero));
            predicted = _mm_packus_epi16(low, high);
            break;
        }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(xv, predicted));
    }
    return i;
}

// The sum of the bytes read as signed, by magnitude.
std::uint64_t SignedSum(const std::uint8_t* p, std::size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = Load(p + i);
        // The unsigned minimum of v and -v is the magnitude of v read as signed: 250 stands for -6
        // and counts as 6. The sum of absolute differences against zero then adds each half's
        // eight bytes into a 64-bit lane, so no byte sum overflows.
        total = _mm_add_epi64(total, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), total);
    std::uint64_t sum = halves[0] + halves[1];
    for (; i < n; ++i)
        sum += std::min<unsigned>(p[i], 256u - p[i]);
    return sum;
}
#else
// Zero bytes done leaves the whole row to FilterBytes.
std::size_t FilterVectors(int, const std::uint8_t*, const std::uint8_t*, std::size_t, int,
                          std::uint8_t*)
{
    return 0;
}

std::uint64_t SignedSum(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += std::min<unsigned>(p[i], 256u - p[i]);
    return sum;
}
#endif

// The type when exactly one filter is allowed. A combination gives -1, and so does kPngFilterNone,
// which StripWorker::filter deals with before it looks at this result.
int SingleFilter(int filters)
{
    switch (filters) {
    case kPngFilterSub:
        return kSub;
    case kPngFilterUp:
        return kUp;
    case kPngFilterAverage:
        return kAverage;
    case kPngFilterPaeth:
        return kPaeth;
    default:
        return -1;
    }
}

// A row buffer with zero bytes before the row.
class RowBuffer
{
public:
    explicit RowBuffer(std::size_t bytes) : m_bytes(kLead + bytes + 16, 0) {}
    std::uint8_t* data() { return m_bytes.data() + kLead; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Keeps one zlib stream alive from strip to strip, so its large tables are allocated once per
// worker and not once per strip. zlib's state points back at its z_stream and is freed by the
// destructor, so an object must not be copied or moved once started.
class Deflater
{
public:
    ~Deflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }

    // Ready for a new strip; false when zlib has no memory.
    bool start(int level, bool filtered)
    {
        // A reset keeps the level and strategy of the last init. Only the level is compared, so a
        // caller must pass the same `filtered` throughout; StripWorker derives it from its one
        // layout.
        if (m_ready && level == m_level)
            return deflateReset(&m_stream) == Z_OK;
        if (m_ready)
            deflateEnd(&m_stream);
        m_stream = {};
        m_level = level;
        // Raw deflate: the strips share the one header and checksum the writer puts around them.
        // Filtered rows are mostly small numbers, which short matches code worse than the
        // literals do, as libpng also finds. The larger hash and blocks cost 128 KiB and gain.
        m_ready = deflateInit2(&m_stream, level, Z_DEFLATED, -15, 9,
                               filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) == Z_OK;
        return m_ready;
    }

    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
    int m_level = -1;
    bool m_ready = false;
};

// What one thread needs to make strips.
class StripWorker
{
public:
    // Layout and row maker are held by reference and must outlive the worker. The candidate and
    // best buffers have one byte more than a row for the filter type in front.
    StripWorker(const PngRowsLayout& layout, const PngRowMaker& makeRow)
        : m_layout(layout), m_makeRow(makeRow), m_previous(layout.rowBytes),
          m_current(layout.rowBytes), m_candidate(layout.rowBytes + 1), m_best(layout.rowBytes + 1)
    {
    }

    // Filters rows [first, end) and deflates them onto `out`, primed with the rows before; the
    // last strip finishes the stream. Adds the adler32 of the filtered bytes to `adler`.
    bool make(int first, int end, int level, std::vector<std::uint8_t>& out, uLong& adler,
              std::size_t& length)
    {
        const std::size_t stride = m_layout.rowBytes + 1;
        // Enough whole rows to fill the window, rounded up, but no more than exist above the
        // strip. With 3000-byte rows the stride is 3001 and 35768 / 3001 gives 11 rows, or 33011
        // bytes.
        const int dictionaryRows = std::min<int>(first, int((kWindowBytes + stride - 1) / stride));
        const int from = first - dictionaryRows;
        m_filtered.resize(std::size_t(end - from) * stride);

        // PNG takes the row above the first as zeros; for a later start the real row from - 1
        // replaces them.
        std::memset(m_previous.data(), 0, m_layout.rowBytes);
        if (from > 0)
            m_makeRow(from - 1, m_previous.data());
        // The dictionary rows are filtered again here and must come out byte for byte as in the
        // strip before, because a decoder's window will hold those bytes. The row maker must
        // therefore give the same row each time it is asked for y, also when several threads ask
        // at once.
        for (int y = from; y < end; ++y) {
            m_makeRow(y, m_current.data());
            filter(m_filtered.data() + std::size_t(y - from) * stride);
            std::swap(m_previous, m_current);
        }

        const std::uint8_t* strip = m_filtered.data() + std::size_t(dictionaryRows) * stride;
        length = std::size_t(end - first) * stride;
        // Covers the strip alone and starts afresh from 1. Dictionary rows are left out, as they
        // are counted in their own strip; the callers join the sums with adler32_combine.
        adler = adler32_z(1, strip, length);

        if (!m_deflater.start(level, m_layout.filters != 0 && m_layout.filters != kPngFilterNone))
            return false;
        z_stream& z = m_deflater.stream();
        if (dictionaryRows > 0) {
            const std::size_t have = std::size_t(dictionaryRows) * stride;
            // Only the last 32768 bytes before the strip can be reached by a match, so any excess
            // from rounding up to whole rows is dropped from the front.
            const std::size_t use = std::min(have, kWindowBytes);
            if (deflateSetDictionary(&z, strip - use, uInt(use)) != Z_OK)
                return false;
        }
        const bool last = end == m_layout.height;
        const std::size_t start = out.size();
        out.resize(start + deflateBound(&z, uLong(length)) + 64);
        z.next_in = const_cast<Bytef*>(strip);
        z.avail_in = uInt(length);
        std::size_t produced = start;
        for (;;) {
            // Worked out anew on each pass, because growing `out` at the end of the loop may move
            // its storage.
            z.next_out = out.data() + produced;
            z.avail_out = uInt(out.size() - produced);
            // A sync flush ends on a byte boundary without marking a final block, which lets the
            // next strip's bytes simply follow. Only the strip that reaches the picture's last row
            // may finish the stream.
            const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
            produced = out.size() - z.avail_out;
            if (status == Z_STREAM_END)
                break;
            if (status != Z_OK && status != Z_BUF_ERROR)
                return false;
            // A flush is complete when it leaves room over; a finish only at the stream's end.
            if (z.avail_out > 0) {
                if (last)
                    return false;
                break;
            }
            out.resize(out.size() + 4096);
        }
        out.resize(produced);
        return true;
    }

private:
    void filter(std::uint8_t* out)
    {
        const std::size_t n = m_layout.rowBytes;
        const int bpp = m_layout.pixelBytes;
        const int single = SingleFilter(m_layout.filters);
        const std::uint8_t* x = m_current.data();
        const std::uint8_t* b = m_previous.data();
        if (m_layout.filters == 0 || m_layout.filters == kPngFilterNone) {
            FilterPngRow(kNone, x, b, n, bpp, out);
            return;
        }
        if (single >= 0) {
            FilterPngRow(single, x, b, n, bpp, out);
            return;
        }
        // Each allowed filter in turn; the first with the least sum wins.
        std::uint64_t bestSum = ~std::uint64_t(0);
        // The sum leaves out the type byte, and the strict comparison lets the lower type win a
        // tie. Swapping the buffers keeps the best row so far without copying it.
        for (int type = kNone; type <= kPaeth; ++type) {
            if (!(m_layout.filters & (kPngFilterNone << type)))
                continue;
            FilterPngRow(type, x, b, n, bpp, m_candidate.data());
            const std::uint64_t sum = SignedSum(m_candidate.data() + 1, n);
            if (sum < bestSum) {
                bestSum = sum;
                std::swap(m_candidate, m_best);
            }
        }
        std::memcpy(out, m_best.data(), n + 1);
    }

    const PngRowsLayout& m_layout;
    const PngRowMaker& m_makeRow;
    RowBuffer m_previous, m_current, m_candidate, m_best;
    std::vector<std::uint8_t> m_filtered;
    Deflater m_deflater;
};

// Writes the two zlib header bytes, the second topped up so that both read as one big-endian
// number divide by 31. At level 6, 30720 + 128 leaves 3, so 28 is added and the bytes are 78 9C.
// At most 31 is added, so the preset dictionary bit stays clear.
void ZlibHeader(int level, std::vector<std::uint8_t>& out)
{
    const unsigned cmf = 0x78; // deflate, 32 KiB window
    const unsigned speed = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = speed << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out.push_back(std::uint8_t(cmf));
    out.push_back(std::uint8_t(flg));
}

// The level that makes a strip from the middle of the picture smaller, when there is a choice
// and picture enough for it to matter.
int ChooseLevel(const PngRowsLayout& layout, const PngRowMaker& makeRow, int strips,
                int rowsPerStrip)
{
    if (layout.otherLevel < 0 || layout.otherLevel == layout.level || strips < 3)
        return layout.level;
    StripWorker worker(layout, makeRow);
    // With three strips or more this is neither the first nor the last, so both trials have a
    // dictionary above them and end in the same flush. A tie or a failed trial keeps the layout's
    // own level.
    const int first = strips / 2 * rowsPerStrip;
    const int end = std::min(layout.height, first + rowsPerStrip);
    std::vector<std::uint8_t> one, other;
    uLong adler = 1;
    std::size_t length = 0;
    if (!worker.make(first, end, layout.level, one, adler, length) ||
        !worker.make(first, end, layout.otherLevel, other, adler, length))
        return layout.level;
    return other.size() < one.size() ? layout.otherLevel : layout.level;
}

struct Slot
{
    std::vector<std::uint8_t> bytes;
    uLong adler = 1;
    std::size_t length = 0;
    bool done = false;
};

} // namespace

// `out` takes rowBytes + 1 bytes. Except for type 0, `row` and `prior` must each have pixelBytes
// zero bytes in front of them.
void FilterPngRow(int type, const std::uint8_t* row, const std::uint8_t* prior,
                  std::size_t rowBytes, int pixelBytes, std::uint8_t* out)
{
    out[0] = std::uint8_t(type);
    ++out;
    if (type == kNone) {
        std::memcpy(out, row, rowBytes);
        return;
    }
    const std::size_t done = FilterVectors(type, row, prior, rowBytes, pixelBytes, out);
    FilterBytes(type, row, prior, done, rowBytes, pixelBytes, out);
}

PngRowsResult DeflatePngRows(const PngRowsLayout& layout, const PngRowMaker& makeRow,
                             const PngDataSink& sink)
{
    const std::size_t stride = layout.rowBytes + 1;
    // A row longer than a strip still gets a strip of its own. With a stride of 18001 and 4000
    // rows, each strip has 58 rows, which makes 69 strips, the last with 56 rows. The height must
    // be at least 1 for the clamp's bounds to be in order.
    const int rowsPerStrip =
        int(std::clamp<std::size_t>(kStripBytes / stride, 1, std::size_t(layout.height)));
    const int strips = (layout.height + rowsPerStrip - 1) / rowsPerStrip;
    // Each thread holds about 1.5 MB and each strip in the window up to 1 MB: a bound on the
    // threads keeps a large machine's memory in check.
    const int cores = int(std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads));
    const int workers = std::min(cores, strips);
    // Strips made but not yet written: enough to keep the helpers busy while the writing thread
    // is held up, by the system or by the device.
    const int window = 4 * workers;

    int level = layout.level;
    try {
        level = ChooseLevel(layout, makeRow, strips, rowsPerStrip);
    } catch (const std::bad_alloc&) {
        return PngRowsResult::NoMemory;
    }

    // A ring: strip i uses slot i % window and is started only once strip i - window has been
    // written, so no slot is refilled while its bytes are still wanted.
    std::vector<Slot> slots(std::size_t(window > 0 ? window : 1));
    std::mutex mutex;
    std::condition_variable changed;
    // These counters, `stop`, `result` and each slot's `done` are shared under the mutex. `adler`
    // needs no lock, since only the thread with index 0 touches it.
    int next = 0, written = 0;
    bool stop = false;
    PngRowsResult result = PngRowsResult::Done;
    uLong adler = 1;

    // Makes strip i into its slot; false on failure.
    auto makeStrip = [&](StripWorker& worker, int i) {
        Slot& slot = slots[std::size_t(i % window)];
        slot.bytes.clear();
        if (i == 0)
            ZlibHeader(level, slot.bytes);
        const int first = i * rowsPerStrip;
        const int end = std::min(layout.height, first + rowsPerStrip);
        return worker.make(first, end, level, slot.bytes, slot.adler, slot.length);
    };

    auto work = [&](int index) {
        try {
            StripWorker worker(layout, makeRow);
            std::unique_lock lock(mutex);
            for (;;) {
                if (stop || written == strips)
                    break;
                // The calling thread writes the strips out as they come, in order.
                if (index == 0 && slots[std::size_t(written % window)].done && written < next) {
                    Slot& slot = slots[std::size_t(written % window)];
                    const bool last = written == strips - 1;
                    // The sink runs unlocked so that helpers can go on making strips meanwhile.
                    // The slot cannot be reused yet, because `written` has not moved past it.
                    lock.unlock();
                    adler = adler32_combine(adler, slot.adler, z_off_t(slot.length));
                    if (last)
                        for (int shift = 24; shift >= 0; shift -= 8)
                            slot.bytes.push_back(std::uint8_t(adler >> shift));
                    const bool wrote = sink(slot.bytes.data(), slot.bytes.size());
                    lock.lock();
                    // Cleared in the same locked step that advances `written`; otherwise the flag
                    // could pass for that of the later strip sharing this slot.
                    slot.done = false;
                    ++written;
                    if (!wrote) {
                        stop = true;
                        result = PngRowsResult::WriteFailed;
                    }
                    changed.notify_all();
                    continue;
                }
                if (next < strips && next < written + window) {
                    const int i = next++;
                    lock.unlock();
                    const bool made = makeStrip(worker, i);
                    lock.lock();
                    if (!made) {
                        stop = true;
                        result = PngRowsResult::NoMemory;
                    }
                    slots[std::size_t(i % window)].done = made;
                    changed.notify_all();
                    continue;
                }
                // Helpers leave once every strip has been started, while index 0 stays until all
                // are written or something fails.
                if (index != 0 && next == strips)
                    break;
                changed.wait(lock);
            }
        } catch (const std::bad_alloc&) {
            // Unwinding has already destroyed the unique_lock, releasing the mutex if it was held,
            // so locking here cannot deadlock. Waking the others lets them see `stop`.
            const std::lock_guard lock(mutex);
            stop = true;
            result = PngRowsResult::NoMemory;
            changed.notify_all();
        }
    };
    if (workers > 1)
        HelperPool::Instance().run(workers - 1, work);
    else
        work(0);
    return result;
}

PngRowStream::PngRowStream(const PngRowsLayout& layout, PngDataSink sink)
    : m_layout(layout), m_sink(std::move(sink))
{
    const std::size_t stride = layout.rowBytes + 1;
    // The inner max keeps the clamp valid for a height of 0, which then gives no strips at all.
    m_rowsPerStrip = int(
        std::clamp<std::size_t>(kStripBytes / stride, 1, std::size_t(std::max(layout.height, 1))));
    m_strips = (layout.height + m_rowsPerStrip - 1) / m_rowsPerStrip;
    // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into one
    // thread.
    const int cores = int(std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads));
    m_batch = 2 * cores;
    m_layout.otherLevel = -1;
}

PngRowStream::~PngRowStream() = default;

// Copies the rows, so the caller may reuse its buffer afterwards; `stride` is the distance between
// rows in that buffer. Once a call has failed, later ones return the same result and do nothing.
PngRowsResult PngRowStream::push(const std::uint8_t* rows, std::size_t stride, int count)
{
    if (m_result != PngRowsResult::Done)
        return m_result;
    try {
        const std::size_t rowBytes = m_layout.rowBytes;
        m_rows.resize(std::size_t(m_rowsHeld + count) * rowBytes);
        for (int i = 0; i < count; ++i)
            std::memcpy(m_rows.data() + std::size_t(m_rowsHeld + i) * rowBytes,
                        rows + std::size_t(i) * stride, rowBytes);
        m_rowsHeld += count;
        // Whole batches of strips, once their rows are all here.
        const int ready = std::min(m_strips, (m_firstRow + m_rowsHeld) / m_rowsPerStrip);
        // Only full strips count as ready, so a shorter last strip waits for finish(). With 58
        // rows to a strip and a batch of 16, the first batch starts when 928 rows have come in.
        while (ready - m_nextStrip >= m_batch && m_result == PngRowsResult::Done)
            m_result = deflate(m_batch);
    } catch (const std::bad_alloc&) {
        m_result = PngRowsResult::NoMemory;
    }
    return m_result;
}

// Every row of the picture must have been pushed by now, as the remaining strips read up to the
// layout's height.
PngRowsResult PngRowStream::finish()
{
    if (m_result != PngRowsResult::Done)
        return m_result;
    try {
        while (m_nextStrip < m_strips && m_result == PngRowsResult::Done)
            m_result = deflate(std::min(m_batch, m_strips - m_nextStrip));
    } catch (const std::bad_alloc&) {
        m_result = PngRowsResult::NoMemory;
    }
    return m_result;
}

// Makes the next `strips` strips in parallel, then writes them in order once all are done, so each
// has its own slot and no ring is needed. The held rows must not change while the workers read
// them.
PngRowsResult PngRowStream::deflate(int strips)
{
    const int firstRow = m_firstRow;
    const std::size_t rowBytes = m_layout.rowBytes;
    const PngRowMaker makeRow = [this, firstRow, rowBytes](int y, std::uint8_t* row) {
        std::memcpy(row, m_rows.data() + std::size_t(y - firstRow) * rowBytes, rowBytes);
    };
    std::vector<Slot> slots(static_cast<std::size_t>(strips));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const int level = m_layout.level;
    auto work = [&](int) {
        try {
            StripWorker worker(m_layout, makeRow);
            for (int k = next++; k < strips && !failed; k = next++) {
                // k counts within the batch and picks the slot; i counts within the picture and
                // decides the rows and the header.
                const int i = m_nextStrip + k;
                Slot& slot = slots[std::size_t(k)];
                if (i == 0)
                    ZlibHeader(level, slot.bytes);
                const int first = i * m_rowsPerStrip;
                const int end = std::min(m_layout.height, first + m_rowsPerStrip);
                if (!worker.make(first, end, level, slot.bytes, slot.adler, slot.length))
                    failed = true;
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    const int cores = int(std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads));
    const int workers = std::min(cores, strips);
    if (workers > 1)
        HelperPool::Instance().run(workers - 1, work);
    else
        work(0);
    // Checked before anything is written, so a batch that failed sends none of its strips to the
    // sink.
    if (failed)
        return PngRowsResult::NoMemory;

    for (int k = 0; k < strips; ++k) {
        Slot& slot = slots[std::size_t(k)];
        m_adler = adler32_combine(m_adler, slot.adler, z_off_t(slot.length));
        if (m_nextStrip + k == m_strips - 1)
            for (int shift = 24; shift >= 0; shift -= 8)
                slot.bytes.push_back(std::uint8_t(m_adler >> shift));
        if (!m_sink(slot.bytes.data(), slot.bytes.size()))
            return PngRowsResult::WriteFailed;
    }
    m_nextStrip += strips;

    // Keep the rows the next strip primes its dictionary with, and the one before them.
    const std::size_t stride = rowBytes + 1;
    // With 58 rows to a strip, a stride of 18001 and 16 strips done, the next starts at row 928
    // and primes with rows 926 and 927. Filtering row 926 needs row 925, so rows are kept from
    // there. After the last strip nextFirst may lie past the picture, hence the upper bound.
    const int nextFirst = m_nextStrip * m_rowsPerStrip;
    const int dictionaryRows = std::min<int>(nextFirst, int((kWindowBytes + stride - 1) / stride));
    const int keepFrom =
        std::clamp(nextFirst - dictionaryRows - 1, m_firstRow, m_firstRow + m_rowsHeld);
    const int drop = keepFrom - m_firstRow;
    if (drop > 0) {
        // The kept rows can overlap their new place, so memcpy would not do.
        std::memmove(m_rows.data(), m_rows.data() + std::size_t(drop) * rowBytes,
                     std::size_t(m_rowsHeld - drop) * rowBytes);
        m_rowsHeld -= drop;
        m_firstRow = keepFrom;
        m_rows.resize(std::size_t(m_rowsHeld) * rowBytes);
    }
    return PngRowsResult::Done;
}
