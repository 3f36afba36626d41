// Windows bitmap files: our own writer (the reader is BmpReader).
#pragma once

#include "Raster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Image;
class QIODevice;

// Our bitmaps already have the file's row layout, so the rows go out as they are. A picture with
// the alpha flag gets a version 5 header with an alpha mask, so that readers keep its alpha.
// False, with `reason` filled, when the picture is empty, too large for the format or a write
// fails.
bool WriteBmp(const Image& image, QIODevice& device, std::string& reason);
