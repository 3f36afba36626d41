#include "WebpReader.h"

#include "Image.h"
#include "PictureBuffer.h"
#include "Reasons.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

namespace {

struct DemuxDeleter
{
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// 1 unless the file carries an EXIF chunk with an orientation.
int OrientationOf(const std::uint8_t* data, std::size_t size)
{
    const WebPData whole{data, size};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&whole));
    if (!demuxer || !(WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG))
        return 1;
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk))
        return 1;
    const int orientation = ExifOrientation(chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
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
    if (!StoreUpright(buffer, OrientationOf(data, size), image)) {
        reason = Reasons::English(Reason::NotEnoughMemory);
        return false;
    }
    return true;
}
