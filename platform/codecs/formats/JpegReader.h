// JPEG files through libjpeg-turbo, decoded straight into an Image's rows.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Image;
class LoadSource;
class RowReader;

// True when the bytes start with a JPEG start-of-image marker (libjpeg skips junk after it).
bool LooksLikeJpeg(const std::uint8_t* data, std::size_t size);

// Colour files become 24 bits, grey ones 8 bits with a grey table; CMYK is turned into RGB the
// way Qt's reader did it (Adobe's inverted values), and the EXIF orientation is applied. A
// picture larger than the one admitted from its header is refused, and so is one of more scans
// than a JPEG needs. A file whose data ends before every pixel is coded is refused; one complete
// but for its end marker loads. The file is read a block at a time, never held whole. On failure
// the Image is empty and `reason` says why.
bool ReadJpeg(LoadSource& file, const FormatGuards::DeclaredSize& admitted, Image& image,
              std::string& reason);

// The rows of a JPEG for a job that streams them, as ReadJpeg decodes them; null with `reason`
// empty for a picture ReadJpeg must turn, and for a progressive one.
std::unique_ptr<RowReader>
OpenJpegRows(LoadSource& file, const FormatGuards::DeclaredSize& admitted, std::string& reason);
