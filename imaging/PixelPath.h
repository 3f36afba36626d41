// One operation on a picture, from its pixels through the passes back into its pixels.
#pragma once

#include "Raster.h"

enum class Operation
{
    Outline,
    Opening,
    Closing
};

struct OutlineSettings
{
    int threshold = 50; // per cent, 0..100
    bool gauss = false;
};

// Whether every pixel is pure black or white, and opaque, after the operation: an outline makes it
// so at every depth (a colour table that holds both), opening or closing such a picture keeps it.
bool LeavesBlackAndWhite(Operation op, bool wasBlackAndWhite);

// Runs the operation in place, in one banded sweep over the picture on all cores (BandedPath.h);
// the result is that of RunOperationReference byte for byte. Throws std::bad_alloc before any
// pixel is written when the working memory cannot be had; the picture is then unchanged.
void RunOperation(const RasterView& raster, Operation op, const OutlineSettings& settings = {});

// The same through the channel buffers and the named passes alone: the definition that every
// faster path is held to.
void RunOperationReference(const RasterView& raster, Operation op,
                           const OutlineSettings& settings = {});
