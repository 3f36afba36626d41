// The line controls: bolder or thinner lines, no stray specks, no pinholes. They work on the line
// picture that a pixel's darkness gives (IsDark) and write only the pixels they change, as pure
// black or pure white; every other pixel is left exactly as it was.
#pragma once

#include "Raster.h"

enum class LineControl
{
    Thicken,   // every black line grows by the amount on each side (a disc of that radius)
    Thin,      // the reverse: white grows into black; lines narrower than 2N+1 pixels vanish
    Despeckle, // black regions (8-connected) of fewer pixels than the amount become white
    FillHoles  // white holes (4-connected, not at the edge) of fewer pixels become black
};

// The widest that --thicken and --thin go, in pixels.
constexpr int kMaxLineGrowth = 20;

// Black below mid-grey: luma in BT.601 weights, scaled by 1000.
constexpr bool IsDark(unsigned r, unsigned g, unsigned b)
{
    return 299 * r + 587 * g + 114 * b < 128 * 1000;
}

// Runs the control in place on all cores. `amount` is the radius for Thicken and Thin (1 to
// kMaxLineGrowth) and the region size for the others (at least 1); a value outside that changes
// nothing. Throws std::bad_alloc before any pixel is written when the memory cannot be had.
void RunLineControl(const RasterView& raster, LineControl control, int amount);
