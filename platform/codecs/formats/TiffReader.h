// TIFF files through libtiff: the first page, with its alpha and orientation.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Image;

class LoadSource;

// Decodes the picture admitted at its declared size (a larger one is refused as damaged),
// reading the file a strip or tile at a time.
bool ReadTiff(LoadSource& file, const FormatGuards::DeclaredSize& admitted, Image& image,
              std::string& reason);
