// Vector line art: the picture's dark pixels traced into smooth outlines by potrace and written
// as SVG, black on a white background, one SVG unit to a pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Image;
class QIODevice;
class WorkProgress;

namespace SvgTracer {

// Any pixel darker than mid-grey (luma below 128, transparent parts taken as white) is black.
// One bit a pixel, rows top-down, true for black.
std::vector<bool> BlackPixels(const Image& image);

// potrace's settings: specks of up to this many pixels dropped (0: none), and its corner
// threshold (0 gives polygons, potrace's own default 1 rounds most corners off); opticurve on.
constexpr int kSpeckPixels = 0;
constexpr double kCornerThreshold = 0.2;
// Shapes of at most this many pixels (eight-connected) are written as the squares of their
// pixels, not traced: at that size potrace's outline is all corners anyway, and longer.
constexpr long long kSquarePixels = 2;

// Traces with those settings and writes the whole document to `device`, band by band on the
// helper threads. False, with `reason`
// filled, when the picture is empty, memory runs out or a write fails. With `progress`, tells how
// far it has got and stops early ("cancelled") when asked to.
bool WriteSvg(const Image& image, QIODevice& device, std::string& reason,
              WorkProgress* progress = nullptr);

} // namespace SvgTracer
