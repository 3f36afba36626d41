// The formats read by our own decoders rather than Qt's image readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class Image;

// Decodes bitmap and JPEG files, and checks a GIF file's first frame before Qt's reader may see
// it (GifReader). Nothing when the bytes are for Qt's readers; otherwise whether the Image now
// holds the picture (on false it is empty and `reason` says why). `maxPixels` is the pixel budget.
std::optional<bool> DecodeOwnFormat(const std::uint8_t* data, std::size_t size,
                                    std::int64_t maxPixels, Image& image, std::string& reason);
