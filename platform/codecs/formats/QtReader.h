// The formats left to Qt's image readers (GIF after its own check, ICO, PPM, XPM, ...), decided
// by the content, never the name.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class Image;

// The size a Qt reader finds in the bytes' header; zero by zero when the reader knows the format
// but not its size before decoding; nothing when no reader knows the bytes.
std::optional<FormatGuards::DeclaredSize> QtReaderSize(const std::uint8_t* data, std::size_t size);

// Decodes the bytes with the reader Qt picks by their content (`format`, when given, alone). A
// picture larger than `admitted` (unless that is zero by zero) is refused as damaged.
bool DecodeWithQt(const std::uint8_t* data, std::size_t size,
                  const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason,
                  const char* format);
bool DecodeWithQt(const std::uint8_t* data, std::size_t size,
                  const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason);

// Qt's own allocation limit for its readers, in megabytes: process-wide, so set before any
// decoding thread starts; it takes effect when the readers are first loaded, or at once if they
// are.
void SetQtReaderAllocationLimit(int megabytes);
