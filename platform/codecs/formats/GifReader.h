// A GIF file's first frame, looked at strictly and decoded as Qt's reader decodes it.
#pragma once

#include "FormatGuards.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class Image;
class LoadSource;

// True when the bytes start like a GIF file.
bool LooksLikeGif(const std::uint8_t* data, std::size_t size);

// Walks the blocks up to the first frame and runs its LZW codes through a decoder that keeps
// only string lengths. Refuses codes that name no table entry yet (a decoder would take them from
// memory it never filled), a frame whose data ends before every pixel is coded, and a file cut
// off before that. Returns the reason for a refusal; nothing for a sound frame or a file without
// one (Qt's reader then says what it says).
std::optional<std::string> CheckGifFirstFrame(const std::uint8_t* data, std::size_t size);

// The first frame, after CheckGifFirstFrame, through Qt's reader; no larger than `admitted`.
bool DecodeGif(const std::uint8_t* data, std::size_t size,
               const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason);

// The first frame, read from the source a block at a time and decoded straight into the
// picture's rows, with CheckGifFirstFrame's refusals and the same pixels, depth and screen as
// DecodeGif; frames laid out in ways only Qt's reader knows go through DecodeGif.
bool ReadGif(LoadSource& source, const FormatGuards::DeclaredSize& admitted, Image& image,
             std::string& reason);
