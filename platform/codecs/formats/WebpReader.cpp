/*
 * Turns a WebP file held in memory into an upright Image. DecodeWebp first reads the header and
 * turns away a picture beyond the admitted size, before any pixel memory is taken. It then
 * collects orientation and colour profile from the container, because the buffer is allocated
 * according to the orientation. A still picture is decoded whole, an animation only as far as its
 * first frame, both through DecodeInto. StoreUpright comes last and hands the finished buffer to
 * the Image.
 */
#include "WebpReader.h"

#include "IccProfile.h"
#include "Image.h"
#include "PictureBuffer.h"
#include "Reasons.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Lets unique_ptr free libwebp's demuxer on every return path, early ones included.
struct DemuxDeleter
{
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The orientation of the file's EXIF chunk (1 without one) and its colour profile (ICCP).
void ReadMetadata(const std::uint8_t* data, std::size_t size, int& orientation,
                  std::vector<std::uint8_t>& iccProfile)
{
    orientation = 1;
    // WebPData only borrows the bytes: `data` has to stay alive as long as the demuxer and the
    // chunks read from it.
    const WebPData whole{data, size};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&whole));
    // Failing to demux is no error here: the picture counts as upright and without a profile, and
    // the decoding that follows decides whether the file is good.
    if (!demuxer)
        return;
    const std::uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator chunk;
    // Chunk numbers start at 1. The iterator is released only after a successful get, and only
    // once its bytes have been used.
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk)) {
        orientation = ExifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
        iccProfile = KeptIccProfile(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

// Decodes a picture of `width` x `height` into the buffer's rows at (`left`, `top`), in their
// order; a negative pitch (the Image's) is libwebp's to take.
bool DecodeInto(const std::uint8_t* data, std::size_t size, const PictureBuffer& buffer, int left,
                int top, int width, int height)
{
    const int n = buffer.channels();
    // The offset is in bytes: `left` 3 with 4 channels starts 12 bytes into row `top`.
    std::uint8_t* origin = buffer.Row(top) + std::ptrdiff_t(left) * n;
    const int stride = int(buffer.pitch);
    // The bytes libwebp may write: full strides for all rows but the last, which needs only its
    // pixels. For 10 x 3 pixels of 4 channels at a stride of 48 that is 2 * 48 + 40 = 136. The
    // absolute value keeps the size positive when rows run upwards.
    const std::size_t span = std::size_t(height - 1) * std::size_t(std::abs(stride)) +
                             std::size_t(width) * std::size_t(n);
    // The Image's own rows take blue first, a separate buffer red first. Both kinds of call return
    // null on failure.
    if (buffer.inImage)
        return (n == 4 ? WebPDecodeBGRAInto(data, size, origin, span, stride)
                       : WebPDecodeBGRInto(data, size, origin, span, stride)) != nullptr;
    return (n == 4 ? WebPDecodeRGBAInto(data, size, origin, span, stride)
                   : WebPDecodeRGBInto(data, size, origin, span, stride)) != nullptr;
}

// The first frame of an animation, as a browser shows it before it starts to play.
bool DecodeFirstFrame(const std::uint8_t* data, std::size_t size, int orientation, Image& image,
                      PictureBuffer& buffer)
{
    const WebPData whole{data, size};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&whole));
    if (!demuxer)
        return false;
    WebPIterator frame;
    // Frames are counted from 1; 0 would ask for the last one. A failed get leaves nothing to
    // release.
    if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame))
        return false;
    // The canvas starts transparent; the frame may cover only part of it.
    const int canvasWidth = int(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH));
    const int canvasHeight = int(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT));
    // The frame is written straight into the canvas at its offset, so it must lie wholly inside:
    // on a canvas 100 wide, a frame 30 wide at x 80 would reach 110 and is refused.
    bool ok = frame.x_offset >= 0 && frame.y_offset >= 0 && frame.width > 0 && frame.height > 0 &&
              frame.x_offset + frame.width <= canvasWidth &&
              frame.y_offset + frame.height <= canvasHeight;
    if (ok) {
        // Alpha is requested whatever the frame itself holds, since the part it leaves uncovered
        // has to stay transparent.
        buffer.AllocateFor(canvasWidth, canvasHeight, true, orientation, image);
        ok = DecodeInto(frame.fragment.bytes, frame.fragment.size, buffer, frame.x_offset,
                        frame.y_offset, frame.width, frame.height);
    }
    WebPDemuxReleaseIterator(&frame);
    return ok;
}

} // namespace

bool DecodeWebp(const std::uint8_t* data, std::size_t size,
                const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    // A file cut off within its headers gets its own reason; one that breaks off later, in the
    // pixel data, is reported as damaged.
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
        reason = Reasons::English(Reason::WebpEndsEarly);
        return false;
    }
    if (status != VP8_STATUS_OK) {
        reason = Reasons::English(Reason::WebpDamaged);
        return false;
    }
    // For an animation these are the canvas's measures, so the check also covers what
    // DecodeFirstFrame allocates.
    if (!WithinAdmitted(features.width, features.height, admitted)) {
        reason = Reasons::English(Reason::WebpDamaged);
        return false;
    }

    // The orientation first: a picture that needs no turn is decoded into the Image's rows.
    PictureBuffer buffer;
    int orientation = 1;
    ReadMetadata(data, size, orientation, buffer.iccProfile);
    bool decoded;
    if (features.has_animation) {
        decoded = DecodeFirstFrame(data, size, orientation, image, buffer);
    } else {
        buffer.AllocateFor(features.width, features.height, features.has_alpha != 0, orientation,
                           image);
        decoded = DecodeInto(data, size, buffer, 0, 0, features.width, features.height);
    }
    if (!decoded) {
        reason = Reasons::English(Reason::WebpDamaged);
        return false;
    }
    if (!StoreUpright(buffer, orientation, image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}
