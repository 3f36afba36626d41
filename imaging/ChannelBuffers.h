// The two channel buffers of a pixel operation and the steps that move pixels in and out.
#pragma once

#include "Raster.h"

// 3*W*H ints each: pixel (x, y) owns elements (y*W + x)*3 + 0, 1, 2 for red, green, blue.
// One set per thread, so that the batch command can run pictures side by side.
// constinit: no lazy-init wrapper, which the undefined-behaviour sanitizer of GCC 12 misreads.
extern thread_local constinit int* g_pSource;
extern thread_local constinit int* g_pResult;

// Throws std::bad_alloc for a size that is negative or whose 3*W*H elements (bytes or indices)
// would not fit: such a size must fail like exhausted memory, never wrap to a small buffer.
void CheckChannelBufferSize(int width, int height);

// Allocates both buffers for a W x H picture. Throws std::bad_alloc when the memory cannot be had
// or the size cannot be represented; nothing is allocated then.
void AllocateChannelBuffers(int width, int height);
// Frees the source buffer, then the result buffer.
void ReleaseChannelBuffers();

// Reads every pixel's red, green and blue into the source buffer.
void ReadPixels(const RasterView& raster);
// Writes every pixel's colour from the result buffer (low 8 bits of each value).
void WriteBackColours(const RasterView& raster);
// Writes every pixel black or white: black where 255 - 3*max(result) < t.
void WriteBackThreshold(const RasterView& raster, int t);

// Releases the buffers when a run leaves, also by an exception.
class ChannelBufferScope
{
public:
    ChannelBufferScope(int width, int height) { AllocateChannelBuffers(width, height); }
    ~ChannelBufferScope() { ReleaseChannelBuffers(); }
    ChannelBufferScope(const ChannelBufferScope&) = delete;
    ChannelBufferScope& operator=(const ChannelBufferScope&) = delete;
};
