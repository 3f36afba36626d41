// The extensions a picture may be saved under, as the table of formats lists them (ImageFormats):
// only formats that give back the picture exactly, and JPEG with its known loss. Other writers Qt
// offers change the picture (ICO shrinks it to 256 pixels, PBM dithers it, PPM and XPM drop
// alpha, ...).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace SaveFormats {

// The extension of the path's file name, lower case (ASCII), without the dot; empty when none.
std::string ExtensionOf(const std::filesystem::path& path);
// An extension as a user may type it ("PNG", ".png") in that form.
std::string NormalExtension(std::string_view text);

// Lower case, without the dot, in the order shown to the user.
const std::vector<std::string>& Extensions();

// Whether Image::Save writes this extension (no dot, any case).
bool IsSaveExtension(std::string_view extension);

// Whether a picture saved under this extension keeps its transparency.
bool KeepsTransparency(std::string_view extension);

// "png, bmp, dib, jpg, jpeg, jpe, jfif, svg", for messages and help texts.
std::string ExtensionList();

} // namespace SaveFormats
