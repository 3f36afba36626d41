// PNG files: our own writer, in the smallest form that keeps every pixel.
#pragma once

#include <memory>
#include <string>

class Image;
class QIODevice;
class RowWriter;

// How a picture goes into the file.
enum class PngForm
{
    Mono,     // 1-bit grey: every pixel pure black or pure white
    Grey,     // 8-bit grey: every pixel grey
    Palette1, // the picture's own colour table at 1, 4 or 8 bits
    Palette4,
    Palette8,
    Rgb,  // 8 bits a channel
    Rgba, // 8 bits a channel with the picture's alpha
    // 1-bit palette of black and white, with white transparent (tRNS): every pixel opaque black
    // or transparent white
    MonoClear,
};

// Which form holds the picture exactly: 1-bit grey when every pixel is pure black or white, 8-bit
// grey when every pixel is grey (at 8 bits a pixel or more), otherwise its own table, RGB or RGBA.
// A picture with the alpha flag is reduced only when every pixel is opaque, or when every pixel is
// opaque black or fully transparent white (a line picture on a transparent background). A picture
// known to be black and white (Image::IsKnownBlackAndWhite) is 1-bit grey without a look at its
// pixels.
PngForm ChoosePngForm(const Image& image);

// zlib level and the filters rows may use (PngFilterBits in PngStrips.h, the same bits as
// libpng's and libspng's filter choice); negative: the form's own default.
struct PngTuning
{
    int level = -1;
    int filters = -1;
};

// The settings each form is written with.
PngTuning DefaultPngTuning(PngForm form);

// Writes the picture in its form, row by row. False, with `reason` filled, when the picture is
// empty, the encoder fails or a write fails.
bool WritePng(const Image& image, QIODevice& device, std::string& reason,
              const PngTuning& tuning = {});
bool WritePng(const Image& image, PngForm form, QIODevice& device, std::string& reason,
              const PngTuning& tuning = {});

// The rows of a picture known to be black and white (Image::IsKnownBlackAndWhite) like `like`,
// `height` rows high, into the file WritePng makes of the whole; null with `reason` empty for any
// other picture, whose form needs a look at every pixel.
std::unique_ptr<RowWriter> OpenPngRows(const Image& like, int height, QIODevice& device,
                                       std::string& reason);
