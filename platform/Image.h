// The program's raster image: a device-independent bitmap with an optional colour table.
#pragma once

#include "Raster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QByteArray;
class WorkProgress;

class Image
{
public:
    // Result codes in the platform's style: 0 success, negative failure.
    static constexpr long kOk = 0;
    static constexpr long kFail = -1;

    Image();
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    enum CreateFlags : unsigned
    {
        createAlphaChannel = 0x01
    };

    // Makes an uncompressed bitmap of that size and depth (1, 4, 8, 16, 24 or 32 bits), rows
    // stored bottom-up, pixels and colour table zeroed. False, and still empty, when the depth is
    // unsupported, the size cannot be represented or the memory cannot be had.
    bool CreateEx(int width, int height, int bitsPerPixel, unsigned flags = 0);
    void Destroy();
    // Exchanges the two pictures, bitmaps, tables and all; each Image keeps its own memory policy.
    void Swap(Image& other) noexcept;

    // For a worker that loads one picture after another: emptied or made anew, the Image keeps
    // its largest bitmap block, and the next picture that fits in it is made there, zeroed, rather
    // than in freshly mapped memory that faults in page by page. Off by default; turning it off
    // frees the kept block.
    void KeepMemory(bool keep);

    bool IsNull() const { return !m_pixels; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBPP() const { return m_bpp; }
    std::ptrdiff_t GetPitch() const { return m_pitch; }
    std::uint8_t* GetBits() { return m_top; }
    const std::uint8_t* GetBits() const { return m_top; }
    bool HasAlphaChannel() const { return m_alpha; }

    // 2, 16 or 256 at 8 bits or fewer, 0 otherwise.
    int GetMaxColorTableEntries() const;
    void GetColorTable(int first, int count, RgbQuad* out) const;
    void SetColorTable(int first, int count, const RgbQuad* in);

    COLORREF GetPixel(int x, int y) const;
    void SetPixel(int x, int y, COLORREF colour);

    // The colour profile (ICC) the file came with, kept as it is: the pixels are never converted,
    // and a saved copy carries it so that it shows the same colours. Empty when there is none.
    const std::vector<std::uint8_t>& IccProfile() const { return m_iccProfile; }
    void SetIccProfile(std::vector<std::uint8_t> profile) { m_iccProfile = std::move(profile); }

    // A promise from whoever last wrote every pixel (an outline, say): each is pure black or pure
    // white, and opaque. Writers then need not look at the pixels to choose their form. Cleared
    // when the bitmap is made anew or emptied; whoever changes pixels afterwards clears it.
    void SetKnownBlackAndWhite(bool known) { m_knownBlackAndWhite = known; }
    bool IsKnownBlackAndWhite() const { return m_knownBlackAndWhite; }

    // The bitmap as seen by the pixel operations; empty for an empty Image.
    RasterView view();

    // Decodes the file (any format the image reader knows), replacing what the Image held.
    // On failure the Image is left empty, the result is negative and `reason`, when given,
    // says why in a few words.
    long Load(const std::filesystem::path& path, std::string* reason = nullptr);
    // The same for a file's bytes already in memory, under the same limits and checks.
    long LoadFromMemory(const std::uint8_t* data, std::size_t size, std::string* reason = nullptr);

    // Encodes by the extension of the path alone (jpg, jpeg, png, bmp, svg, ...; any case). The
    // target is replaced atomically: an existing file is never left truncated or half-written.
    // `jpegQuality` 1-100 sets the JPEG encoder's quality; 0 keeps the one the window saves with.
    // With `progress`, the encoder reports how far it has got, and a cancel request fails the
    // save ("cancelled") with the target untouched.
    long Save(const std::filesystem::path& path, std::string* reason = nullptr, int jpegQuality = 0,
              WorkProgress* progress = nullptr) const;
    // The same encoding into memory, the format named by an extension ("png"): for a stream that
    // must receive a whole file or nothing. `bytes` is left as it was on failure.
    long SaveToMemory(const std::string& extension, QByteArray& bytes,
                      std::string* reason = nullptr, int jpegQuality = 0) const;

private:
    struct FreeDeleter
    {
        void operator()(std::uint8_t* p) const;
    };

    using Block = std::unique_ptr<std::uint8_t, FreeDeleter>;

    Block m_pixels;
    std::size_t m_capacity = 0; // bytes in m_pixels' block, at least the bitmap's
    Block m_spare;              // kept by KeepMemory for the next picture
    std::size_t m_spareCapacity = 0;
    bool m_keepMemory = false;
    bool m_knownBlackAndWhite = false;
    std::uint8_t* m_top = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_bpp = 0;
    std::ptrdiff_t m_pitch = 0;
    bool m_alpha = false;
    std::array<RgbQuad, 256> m_colorTable{};
    std::vector<std::uint8_t> m_iccProfile;
};
