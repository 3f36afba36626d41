#include "WebpReader.h"

#include "IccProfile.h"
#include "Image.h"
#include "PictureBuffer.h"
#include "Reasons.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <vector>

namespace {

struct DemuxDeleter
{
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The orientation of the file's EXIF chunk (1 without one) and its colour profile (ICCP).
void ReadMetadata(const std::uint8_t* data, std::size_t size, int& orientation,
                  std::vector<std::uint8_t>& iccProfile)
{
    orientation = 1;
    const WebPData whole{data, size};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&whole));
    if (!demuxer)
        return;
    const std::uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator chunk;
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk)) {
        orientation = ExifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
        iccProfile = KeptIccProfile(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

// The first frame of an animation, as a browser shows it before it starts to play.
bool DecodeFirstFrame(const std::uint8_t* data, std::size_t size, PictureBuffer& buffer)
{
    const WebPData whole{data, size};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&whole));
    if (!demuxer)
        return false;
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame))
        return false;
    // The canvas starts transparent; the frame may cover only part of it.
    const int canvasWidth = int(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH));
    const int canvasHeight = int(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT));
    bool ok = frame.x_offset >= 0 && frame.y_offset >= 0 && frame.width > 0 && frame.height > 0 &&
              frame.x_offset + frame.width <= canvasWidth &&
              frame.y_offset + frame.height <= canvasHeight;
    if (ok) {
        buffer.Allocate(canvasWidth, canvasHeight, true);
        const int stride = canvasWidth * 4;
        std::uint8_t* origin =
            buffer.pixels.data() + std::ptrdiff_t(frame.y_offset) * stride + frame.x_offset * 4;
        const std::size_t span =
            std::size_t(frame.height - 1) * std::size_t(stride) + std::size_t(frame.width) * 4;
        ok = WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, origin, span, stride) !=
             nullptr;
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
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
        reason = Reasons::English(Reason::WebpEndsEarly);
        return false;
    }
    if (status != VP8_STATUS_OK) {
        reason = Reasons::English(Reason::WebpDamaged);
        return false;
    }
    if (!WithinAdmitted(features.width, features.height, admitted)) {
        reason = Reasons::English(Reason::WebpDamaged);
        return false;
    }

    PictureBuffer buffer;
    bool decoded;
    if (features.has_animation) {
        decoded = DecodeFirstFrame(data, size, buffer);
    } else {
        buffer.Allocate(features.width, features.height, features.has_alpha != 0);
        const int stride = features.width * buffer.channels();
        decoded = features.has_alpha ? WebPDecodeRGBAInto(data, size, buffer.pixels.data(),
                                                          buffer.pixels.size(), stride) != nullptr
                                     : WebPDecodeRGBInto(data, size, buffer.pixels.data(),
                                                         buffer.pixels.size(), stride) != nullptr;
    }
    if (!decoded) {
        reason = Reasons::English(Reason::WebpDamaged);
        return false;
    }
    int orientation = 1;
    ReadMetadata(data, size, orientation, buffer.iccProfile);
    if (!StoreUpright(buffer, orientation, image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}
