// Every picture format the program writes, listed once: its name, the extensions it is written
// under and its writer. Saving goes through this table alone.
#pragma once

#include <span>
#include <string>
#include <string_view>

class Image;
class QIODevice;
class WorkProgress;

struct ImageFormat
{
    std::string_view name;
    // Lower case, without the dot, the usual one first; none for a format only read.
    std::span<const std::string_view> extensions;
    // Writes the whole picture to the device; `jpegQuality` 1-100, or 0 for the usual one, only
    // matters to JPEG. False, with `reason` filled, when the picture cannot be written. A writer
    // that takes long tells `progress` (which may be null) how far it has got and stops early
    // when it is cancelled.
    bool (*write)(const Image& image, QIODevice& device, int jpegQuality, WorkProgress* progress,
                  std::string& reason);
    // Whether transparent pixels stay transparent in the file.
    bool keepsAlpha = false;
};

// In the order the extensions are shown to the user.
std::span<const ImageFormat> ImageFormats();

// The format written under this extension (lower case, no dot); null for none.
const ImageFormat* FormatWrittenAs(std::string_view extension);
