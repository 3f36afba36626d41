#include "Image.h"

#include "LargePages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Far beyond any picture this program can work on, and still well inside what an allocator can be
// asked for; larger requests are refused without trying.
constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t(1) << 36;

// GDI's answer for a pixel that is not there.
constexpr COLORREF kInvalidColor = 0xFFFFFFFF;

bool IsSupportedDepth(int bpp)
{
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

} // namespace

void Image::FreeDeleter::operator()(std::uint8_t* p) const
{
    std::free(p);
}

Image::Image() = default;

Image::~Image() = default;

bool Image::CreateEx(int width, int height, int bitsPerPixel, unsigned flags)
{
    Destroy();
    if (width <= 0 || height <= 0 || !IsSupportedDepth(bitsPerPixel))
        return false;

    // Rows are padded to whole 32-bit words. Both factors fit 64 bits; the product may not.
    const std::uint64_t stride =
        ((std::uint64_t(width) * std::uint64_t(bitsPerPixel) + 31) / 32) * 4;
    const std::uint64_t rows = std::uint64_t(height);
    if (stride > kMaxBitmapBytes / rows)
        return false;

    const std::uint64_t bytes = stride * rows;
    if (m_spare && m_spareCapacity >= bytes) {
        std::memset(m_spare.get(), 0, std::size_t(bytes));
        m_pixels = std::move(m_spare);
        m_capacity = std::exchange(m_spareCapacity, 0);
    } else {
        // A kept block too small for this picture goes first, so that the two are never held
        // at once.
        m_spare.reset();
        m_spareCapacity = 0;
        // calloc hands out zeroed pages lazily, so a large picture costs nothing until it is
        // drawn on.
        auto* block =
            static_cast<std::uint8_t*>(std::calloc(std::size_t(rows), std::size_t(stride)));
        if (!block)
            return false;
        PreferLargePages(block, bytes);
        m_pixels.reset(block);
        m_capacity = std::size_t(bytes);
    }
    std::uint8_t* const block = m_pixels.get();
    m_width = width;
    m_height = height;
    m_bpp = bitsPerPixel;
    // Stored bottom-up: the top row is the last one in memory.
    m_pitch = -std::ptrdiff_t(stride);
    m_top = block + std::ptrdiff_t(stride) * (height - 1);
    m_alpha = bitsPerPixel == 32 && (flags & createAlphaChannel) != 0;
    m_colorTable.fill(RgbQuad{});
    return true;
}

void Image::Destroy()
{
    if (m_keepMemory && m_pixels && m_capacity > m_spareCapacity) {
        m_spare = std::move(m_pixels);
        m_spareCapacity = m_capacity;
    }
    m_pixels.reset();
    m_capacity = 0;
    m_knownBlackAndWhite = false;
    m_top = nullptr;
    m_width = 0;
    m_height = 0;
    m_bpp = 0;
    m_pitch = 0;
    m_alpha = false;
    m_colorTable.fill(RgbQuad{});
    m_iccProfile.clear();
}

void Image::KeepMemory(bool keep)
{
    m_keepMemory = keep;
    if (!keep) {
        m_spare.reset();
        m_spareCapacity = 0;
    }
}

void Image::Swap(Image& other) noexcept
{
    std::swap(m_pixels, other.m_pixels);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_knownBlackAndWhite, other.m_knownBlackAndWhite);
    std::swap(m_top, other.m_top);
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_bpp, other.m_bpp);
    std::swap(m_pitch, other.m_pitch);
    std::swap(m_alpha, other.m_alpha);
    std::swap(m_colorTable, other.m_colorTable);
    std::swap(m_iccProfile, other.m_iccProfile);
}

int Image::GetMaxColorTableEntries() const
{
    if (IsNull() || m_bpp > 8)
        return 0;
    return 1 << m_bpp;
}

void Image::GetColorTable(int first, int count, RgbQuad* out) const
{
    const int max = GetMaxColorTableEntries();
    if (!out || first < 0 || count <= 0 || first >= max)
        return;
    count = std::min(count, max - first);
    std::copy_n(m_colorTable.begin() + first, count, out);
}

void Image::SetColorTable(int first, int count, const RgbQuad* in)
{
    const int max = GetMaxColorTableEntries();
    if (!in || first < 0 || count <= 0 || first >= max)
        return;
    count = std::min(count, max - first);
    std::copy_n(in, count, m_colorTable.begin() + first);
}

COLORREF Image::GetPixel(int x, int y) const
{
    if (IsNull() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return kInvalidColor;
    // The view only reads through the pointer here.
    return ReadPixel(const_cast<Image*>(this)->view(), x, y);
}

void Image::SetPixel(int x, int y, COLORREF colour)
{
    if (IsNull() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    WritePixel(view(), x, y, colour);
}

RasterView Image::view()
{
    RasterView v;
    if (IsNull())
        return v;
    v.width = m_width;
    v.height = m_height;
    v.bitsPerPixel = m_bpp;
    v.pitch = m_pitch;
    v.bits = m_top;
    v.colorCount = GetMaxColorTableEntries();
    v.colorTable = v.colorCount > 0 ? m_colorTable.data() : nullptr;
    return v;
}
