// The row kernels for AVX2: this file alone is compiled with -mavx2. It holds no code that runs
// before the processor has been asked; the table is constant data.
//
// The hot kernels are written out with intrinsics, 16 elements to a 16-bit lane vector; the
// plain loops of the portable set finish the ends of rows and do the rest.
#include "BandKernelBodies.h"

#include <immintrin.h>

#include <algorithm>

namespace {

__m256i Widen(const Byte* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Two vectors of 16-bit values 0 .. 255 as 32 bytes in element order.
void StoreBytes(Byte* out, __m256i low, __m256i high)
{
    const __m256i packed = _mm256_packus_epi16(low, high); // per 128-bit lane: low, high
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Two vectors of 16-bit masks (0 or -1) as 32 byte masks in element order.
void StoreMasks(Byte* out, __m256i low, __m256i high)
{
    const __m256i packed = _mm256_packs_epi16(low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

__m256i Load16(const I16* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

void Store16(I16* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Column sums up + 2 mid + down of elements [from, to) into sums[0 ..], and with `differences`
// also down - up; 16 at a time while the loads stay inside the row.
void ColumnPass(const Byte* up, const Byte* mid, const Byte* down, std::ptrdiff_t from,
                std::ptrdiff_t to, I16* sums, I16* differences)
{
    std::ptrdiff_t j = from;
    for (; j + 16 <= to; j += 16) {
        const __m256i a = Widen(up + j), b = Widen(mid + j), c = Widen(down + j);
        Store16(sums + (j - from),
                _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_add_epi16(b, b)));
        if (differences)
            Store16(differences + (j - from), _mm256_sub_epi16(c, a));
    }
    for (; j < to; ++j) {
        sums[j - from] = I16(up[j] + 2 * mid[j] + down[j]);
        if (differences)
            differences[j - from] = I16(down[j] - up[j]);
    }
}

template <int Step>
void SmoothRowAvx2(const Byte* up, const Byte* mid, const Byte* down, Byte* out, int width)
{
    const std::ptrdiff_t n = std::ptrdiff_t(Step) * width;
    alignas(32) I16 sums[kChunk + 2 * Step];
    for (std::ptrdiff_t start = Step; start < n - Step; start += kChunk) {
        const std::ptrdiff_t count = std::min(kChunk, n - Step - start);
        ColumnPass(up, mid, down, start - Step, start + count + Step, sums, nullptr);
        const I16* v = sums + Step; // v[k]: the column sum of element start + k
        std::ptrdiff_t i = 0;
        auto smooth16 = [v](std::ptrdiff_t k) {
            const __m256i centre = Load16(v + k);
            const __m256i sum =
                _mm256_add_epi16(_mm256_add_epi16(Load16(v + k - Step), Load16(v + k + Step)),
                                 _mm256_add_epi16(centre, centre));
            return _mm256_srli_epi16(sum, 4); // never negative: the truncating division
        };
        for (; i + 32 <= count; i += 32)
            StoreBytes(out + start + i, smooth16(i), smooth16(i + 16));
        for (; i < count; ++i)
            out[start + i] = Byte(U16(v[i - Step] + 2 * v[i] + v[i + Step]) >> 4);
    }
    std::memcpy(out, mid, Step);
    std::memcpy(out + n - Step, mid + n - Step, Step);
}

template <int Step>
void EdgesRowAvx2(const Byte* up, const Byte* mid, const Byte* down, Byte* edges, int width,
                  int bound)
{
    const std::ptrdiff_t n = std::ptrdiff_t(Step) * width;
    const __m256i cap = _mm256_set1_epi16(kGradientCap);
    // AVX2 has only a greater-than compare: m > bound - 1 stands for "m reaches the bound".
    const __m256i limit = _mm256_set1_epi16(I16(bound - 1));
    alignas(32) I16 sums[kChunk + 2 * Step];
    alignas(32) I16 differences[kChunk + 2 * Step];
    for (std::ptrdiff_t start = Step; start < n - Step; start += kChunk) {
        const std::ptrdiff_t count = std::min(kChunk, n - Step - start);
        ColumnPass(up, mid, down, start - Step, start + count + Step, sums, differences);
        const I16* s = sums + Step;
        const I16* d = differences + Step;
        // gx = s[k + Step] - s[k - Step]; gy = d[k - Step] + 2 d[k] + d[k + Step].
        auto edges16 = [s, d, cap, limit](std::ptrdiff_t k) {
            const __m256i gx = _mm256_sub_epi16(Load16(s + k + Step), Load16(s + k - Step));
            const __m256i centre = Load16(d + k);
            const __m256i gy =
                _mm256_add_epi16(_mm256_add_epi16(Load16(d + k - Step), Load16(d + k + Step)),
                                 _mm256_add_epi16(centre, centre));
            const __m256i ax = _mm256_min_epi16(_mm256_abs_epi16(gx), cap);
            const __m256i ay = _mm256_min_epi16(_mm256_abs_epi16(gy), cap);
            const __m256i m =
                _mm256_add_epi16(_mm256_mullo_epi16(ax, ax), _mm256_mullo_epi16(ay, ay));
            return _mm256_cmpgt_epi16(m, limit);
        };
        std::ptrdiff_t i = 0;
        for (; i + 32 <= count; i += 32)
            StoreMasks(edges + start + i, edges16(i), edges16(i + 16));
        if (i < count)
            EdgeElements<Step>(up, mid, down, edges, start + i, start + count, bound);
    }
}

// Sixteen pixels of three elements each: every pixel black where any of its elements is set.
void ShadeRow3Avx2(const Byte* edges, Byte* out, int width)
{
    const __m128i ones = _mm_set1_epi8(-1);
    // Which byte of the OR-ed elements each output byte takes: the first element of its pixel.
    const __m128i take0 = _mm_setr_epi8(0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15);
    const __m128i take1a =
        _mm_setr_epi8(15, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i take1b = _mm_setr_epi8(-1, -1, 2, 2, 2, 5, 5, 5, 8, 8, 8, 11, 11, 11, 14, 14);
    const __m128i take2a =
        _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i take2b = _mm_setr_epi8(-1, 1, 1, 1, 4, 4, 4, 7, 7, 7, 10, 10, 10, 13, 13, 13);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Byte* e = edges + 3 * x;
        const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
        const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 16));
        const __m128i e2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 32));
        // At every pixel's first element: the OR of its three.
        const __m128i m0 =
            _mm_or_si128(e0, _mm_or_si128(_mm_alignr_epi8(e1, e0, 1), _mm_alignr_epi8(e1, e0, 2)));
        const __m128i m1 =
            _mm_or_si128(e1, _mm_or_si128(_mm_alignr_epi8(e2, e1, 1), _mm_alignr_epi8(e2, e1, 2)));
        const __m128i m2 =
            _mm_or_si128(e2, _mm_or_si128(_mm_srli_si128(e2, 1), _mm_srli_si128(e2, 2)));
        const __m128i o0 = _mm_shuffle_epi8(m0, take0);
        const __m128i o1 = _mm_or_si128(_mm_shuffle_epi8(m0, take1a), _mm_shuffle_epi8(m1, take1b));
        const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(m1, take2a), _mm_shuffle_epi8(m2, take2b));
        Byte* o = out + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_xor_si128(o0, ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_xor_si128(o1, ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_xor_si128(o2, ones));
    }
    ShadeRow<3>(edges + 3 * x, out + 3 * x, width - x);
}

void ShadeRow4Avx2(const Byte* edges, Byte* out, int width)
{
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(edges + 4 * x));
        const __m256i white = _mm256_cmpeq_epi32(_mm256_and_si256(e, colour), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_or_si256(white, alpha));
    }
    ShadeRow<4>(edges + 4 * x, out + 4 * x, width - x);
}

void VoteRowAvx2(const Byte* up, const Byte* mid, const Byte* down, Byte* change, int width,
                 bool opening)
{
    const __m256i four = _mm256_set1_epi8(4);
    auto load = [](const Byte* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    };
    int x = 1;
    for (; x + 33 <= width; x += 32) {
        auto column = [&](int at) {
            return _mm256_add_epi8(_mm256_add_epi8(load(up + at), load(mid + at)), load(down + at));
        };
        const __m256i count =
            _mm256_add_epi8(_mm256_add_epi8(column(x - 1), column(x)), column(x + 1));
        // Open: count >= 5; close: count <= 3.
        const __m256i hit =
            opening ? _mm256_cmpgt_epi8(count, four) : _mm256_cmpgt_epi8(four, count);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(change + x), hit);
    }
    if (x < width - 1)
        VoteRow(up + x - 1, mid + x - 1, down + x - 1, change + x - 1, width - x + 1, opening);
}

void ApplyRow3Avx2(const Byte* change, Byte* row, int width, Byte value)
{
    // Each pixel's change byte spread over its three elements.
    const __m128i spread0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i spread1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i spread2 =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(change + x));
        __m128i* p = reinterpret_cast<__m128i*>(row + 3 * x);
        const __m128i masks[3] = {_mm_shuffle_epi8(c, spread0), _mm_shuffle_epi8(c, spread1),
                                  _mm_shuffle_epi8(c, spread2)};
        for (int k = 0; k < 3; ++k) {
            const __m128i v = _mm_loadu_si128(p + k);
            _mm_storeu_si128(p + k,
                             value ? _mm_or_si128(v, masks[k]) : _mm_andnot_si128(masks[k], v));
        }
    }
    ApplyRow<3>(change + x, row + 3 * x, width - x, value);
}

void ApplyRow4Avx2(const Byte* change, Byte* row, int width, Byte value)
{
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i c =
            _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(change + x)));
        __m256i* p = reinterpret_cast<__m256i*>(row + 4 * x);
        const __m256i v = _mm256_loadu_si256(p);
        const __m256i changed = value ? _mm256_or_si256(v, c) : _mm256_andnot_si256(c, v);
        _mm256_storeu_si256(p, _mm256_or_si256(changed, alpha));
    }
    ApplyRow<4>(change + x, row + 4 * x, width - x, value);
}

constexpr BandKernels MakeAvx2Kernels()
{
    BandKernels kernels = MakeBandKernels("avx2");
    kernels.smooth3 = SmoothRowAvx2<3>;
    kernels.smooth4 = SmoothRowAvx2<4>;
    kernels.edges3 = EdgesRowAvx2<3>;
    kernels.edges4 = EdgesRowAvx2<4>;
    kernels.shade3 = ShadeRow3Avx2;
    kernels.shade4 = ShadeRow4Avx2;
    kernels.vote = VoteRowAvx2;
    kernels.apply3 = ApplyRow3Avx2;
    kernels.apply4 = ApplyRow4Avx2;
    return kernels;
}

} // namespace

constinit const BandKernels g_avx2BandKernels = MakeAvx2Kernels();
