// PNG files through libspng, streamed from the source a row at a time straight into the Image's
// rows, with the depths and colours Qt's reader gave us.
#pragma once

#include "FormatGuards.h"

#include <memory>
#include <string>

class Image;
class LoadSource;
class RowReader;

// 1-bit grey and palette pictures stay 1 bit, other palette and 2- or 4-bit grey ones 8 bits with
// their table, 8- and 16-bit grey 8 bits with a grey table, anything with transparency (an alpha
// channel, tRNS) 32 bits with alpha, the rest 24 bits; 16-bit samples are rounded to 8 bits
// (ReducePngSample). Text chunks are skipped unread; the eXIf orientation is applied and the
// iCCP profile kept. A file whose data ends before the last row is refused; one complete but
// for its end chunk loads. On failure the Image is empty and `reason` says why.
bool ReadPng(LoadSource& source, const FormatGuards::DeclaredSize& admitted, Image& image,
             std::string& reason);

// The rows of a PNG for a job that streams them, as ReadPng decodes them; null with `reason`
// empty for a picture ReadPng must turn, and for an interlaced one.
std::unique_ptr<RowReader> OpenPngRowReader(LoadSource& source,
                                            const FormatGuards::DeclaredSize& admitted,
                                            std::string& reason);

// A 16-bit sample as 8 bits, rounded to the nearest (x / 257).
constexpr unsigned ReducePngSample(unsigned x)
{
    return (x + 128 - ((x + 128) >> 8)) >> 8;
}
