/*
 * Decodes the primary picture of a HEIF file held in memory and leaves it in an Image with
 * straight, not premultiplied, alpha. Control runs through one function: open a libheif context,
 * take the primary image handle, check its size, decode to interleaved 8-bit pixels, check the
 * result again, then copy it row by row through a PictureBuffer. Each libheif object sits in a
 * unique_ptr, so an early return releases what was acquired so far. Failed libheif calls are
 * turned into the program's own reasons in one helper.
 */
#include "HeifReader.h"

#include "IccProfile.h"
#include "Image.h"
#include "LibraryText.h"
#include "PictureBuffer.h"
#include "Reasons.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// This and the three deleters below let unique_ptr call libheif's own release functions;
// unique_ptr skips the call for a null pointer.
struct ContextDeleter
{
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter
{
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter
{
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter
{
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// The library's own wording goes only to NoteLibraryText; the caller gets a fixed reason chosen by
// code. The subcode matters only in the default case, where it separates data that ran out from
// other damage.
std::string ReasonFor(const heif_error& error)
{
    NoteLibraryText("libheif", error.message ? error.message : "");
    switch (error.code) {
    case heif_error_Memory_allocation_error:
        return Reasons::English(Reason::NotEnoughMemory);
    case heif_error_Unsupported_feature:
    case heif_error_Unsupported_filetype:
        return Reasons::English(Reason::HeifUnsupported);
    default:
        return Reasons::English(error.subcode == heif_suberror_End_of_data ? Reason::HeifEndsEarly
                                                                           : Reason::HeifDamaged);
    }
}

} // namespace

// On failure `reason` is set. `image` is first handed on at AllocateFor, so every refusal before
// that leaves it as it was.
bool DecodeHeif(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    const std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    // The context refers to the caller's bytes, so `data` must stay valid until the context is
    // freed on return.
    heif_error error =
        heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (error.code != heif_error_Ok) {
        reason = ReasonFor(error);
        return false;
    }
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    // Wrapped before the error check and declared after the context, so the handle is released
    // first.
    const std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    if (error.code != heif_error_Ok) {
        reason = ReasonFor(error);
        return false;
    }

    // The size after rotation, as the file's boxes state it: checked before anything decodes.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (!WithinAdmitted(width, height, admitted)) {
        reason = Reasons::English(Reason::HeifDamaged);
        return false;
    }

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
        heif_decoding_options_alloc());
    if (!options) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    // Pictures of higher depth come out as 8 bits a channel, which the depth check and the
    // byte-wise copy below rely on.
    options->convert_hdr_to_8bit = 1;
    // Coded data that ends early is an error, not a picture with a grey remainder.
    options->strict_decoding = 1;

    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              options.get());
    const std::unique_ptr<heif_image, ImageDeleter> decoded(rawImage);
    if (error.code != heif_error_Ok || !decoded) {
        reason = ReasonFor(error);
        return false;
    }

    const int decodedWidth = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    // The plane belongs to `decoded` and is readable only while that lives.
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (!plane || decodedWidth <= 0 || decodedHeight <= 0 ||
        heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8) {
        reason = Reasons::English(Reason::HeifNoPicture);
        return false;
    }
    // Checked again because the buffer is sized from the decoded picture, not from the handle's
    // figures.
    if (!WithinAdmitted(decodedWidth, decodedHeight, admitted)) {
        reason = Reasons::English(Reason::HeifDamaged);
        return false;
    }

    // libheif has turned the picture already: its rows go straight into the Image's.
    PictureBuffer buffer;
    const int channels = alpha ? 4 : 3;
    // Rows may be padded but not shorter than their pixels: 100 pixels with alpha need a stride of
    // at least 400, or the copy would read beyond a row.
    if (std::size_t(stride) < std::size_t(decodedWidth) * std::size_t(channels)) {
        reason = Reasons::English(Reason::HeifNoPicture);
        return false;
    }
    buffer.AllocateFor(decodedWidth, decodedHeight, alpha, 1, image);
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
    for (int y = 0; y < decodedHeight; ++y) {
        buffer.PutRow(y, plane + std::ptrdiff_t(y) * stride);
        if (!premultiplied)
            continue;
        std::uint8_t* p = buffer.Row(y);
        // Divides the alpha back out, rounding to nearest: colour 64 at alpha 128 gives (16320 +
        // 64) / 128 = 128. A colour above its alpha, such as 200 at 128, gives 398 and is capped
        // at 255; alpha 0 gives black and avoids dividing by zero.
        for (int x = 0; x < decodedWidth; ++x, p += 4) {
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = std::uint8_t(a == 0 ? 0 : std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    }
    // libheif has turned the picture by its irot and imir boxes already; an EXIF orientation in
    // a HEIF file only repeats them, so it is not applied a second time.
    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle.get());
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        // A profile that is empty, unreadable or neither RGB nor grey is dropped, and the picture
        // still loads.
        std::vector<std::uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle.get()));
        if (!icc.empty() &&
            heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            buffer.iccProfile = KeptIccProfile(icc.data(), icc.size());
    }
    if (!StoreUpright(buffer, 1, image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}
