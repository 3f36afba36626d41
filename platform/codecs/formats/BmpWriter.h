// Windows bitmap files: our own writer (the reader is BmpReader).
#pragma once

#include "Raster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Image;
class QIODevice;
class RowWriter;

// Our bitmaps already have the file's row layout, so the rows go out as they are. A picture with
// the alpha flag gets a version 5 header with an alpha mask, so that readers keep its alpha.
// False, with `reason` filled, when the picture is empty, too large for the format or a write
// fails.
bool WriteBmp(const Image& image, QIODevice& device, std::string& reason);

// The rows of a picture like `like`, `height` rows high, into the file WriteBmp makes of the
// whole: the header first, then each band at its place, so the device must be able to seek.
// Null with `reason` empty for a device that cannot; with `reason` set when the picture is too
// large for the format or a write fails.
std::unique_ptr<RowWriter> OpenBmpRowWriter(const Image& like, int height, QIODevice& device,
                                            std::string& reason);
