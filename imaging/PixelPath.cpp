/*
 * Takes one operation through its passes in a fixed order: the pixels are read from the raster
 * into channel buffers, the passes work there, and the result is written back over the same
 * raster.
 */
#include "PixelPath.h"

#include "ChannelBuffers.h"
#include "KernelPasses.h"

bool LeavesBlackAndWhite(Operation op, bool wasBlackAndWhite)
{
    switch (op) {
    case Operation::Outline:
        return true;
    case Operation::Opening:
    case Operation::Closing:
        return wasBlackAndWhite;
    }
    return false;
}

void RunOperationReference(const RasterView& raster, Operation op, const OutlineSettings& settings)
{
    if (raster.isEmpty())
        return;
    const int width = raster.width, height = raster.height;
    // Stands before the read and lives to the end of the function: the calls below are handed only
    // the raster or the sizes, never a buffer.
    ChannelBufferScope buffers(width, height);
    ReadPixels(raster);
    switch (op) {
    case Operation::Outline:
        if (settings.gauss) {
            ApplyGauss(width, height);
            CopyBack(width, height);
        }
        ApplySobel(width, height);
        WriteBackThreshold(raster, ThresholdValue(settings.threshold));
        break;
    case Operation::Opening:
        ApplyOpening(width, height);
        WriteBackColours(raster);
        break;
    case Operation::Closing:
        ApplyClosing(width, height);
        WriteBackColours(raster);
        break;
    }
}
