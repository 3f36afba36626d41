// The pixel engine's C interface for the page (WebEngine.cpp). One picture at a time.
#pragma once

#include <cstdint>

// Past this many pixels the page refuses a picture before decoding it; the engine agrees.
#define QUILLET_WEB_MAX_PIXELS 64000000

enum QuilletWebStatus
{
    QUILLET_WEB_OK = 0,
    QUILLET_WEB_NO_MEMORY = 1,
    QUILLET_WEB_BAD_CALL = 2
};

extern "C" {

// Room for a width x height picture as RGBA rows, top row first, to be filled by the caller; any
// earlier picture is released. Null when the size is refused or the memory cannot be had.
std::uint8_t* quillet_picture(int width, int height);

// Runs the operation (0 outline, 1 opening, 2 closing; threshold in per cent, gauss 0 or 1) for
// rows first .. end - 1 of the picture as it was filled, which stays as it is. The result rows
// are at quillet_stripe_result() until the next call. Returns a QuilletWebStatus.
int quillet_run_stripe(int operation, int threshold, int gauss, int first, int end);
const std::uint8_t* quillet_stripe_result();

// QUILLET_WEB_MAX_PIXELS, for the page.
int quillet_max_pixels();

// Frees the picture and the stripe.
void quillet_release();
}
