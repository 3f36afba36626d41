// TIFF files through libtiff: the first page, with its alpha and orientation.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Image;

class LoadSource;
class RowReader;

// Decodes the picture admitted at its declared size (a larger one is refused as damaged),
// reading the file a strip or tile at a time.
bool ReadTiff(LoadSource& file, const FormatGuards::DeclaredSize& admitted, Image& image,
              std::string& reason);

// The rows of a file stored in strips of all samples, upright, as ReadTiff decodes them. Null with
// `reason` set when the file is refused; null with `reason` empty for a tiled or planar file,
// one read through libtiff's RGBA reader or one whose orientation turns it.
std::unique_ptr<RowReader>
OpenTiffRows(LoadSource& file, const FormatGuards::DeclaredSize& admitted, std::string& reason);
