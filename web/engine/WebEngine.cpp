// The pixel engine's C interface for the page: a picture's RGBA rows in, one operation with its
// settings, the rows out. Built with em++ by tools/build-web.sh, natively by the tests.
//
// The page works through the picture in stripes of rows so that it can show progress between
// calls. A stripe is run on a copy of its rows and of the rows around it that the operation reads
// (two for the smoothed outline, one otherwise): the rows of the copy's own frame come out wrong
// and are dropped, the stripe's own rows come out as a run over the whole picture would give them.
// The channel order does not matter: every kernel treats red and blue alike, and opening and
// closing look at green, which sits in the same place in RGBA and BGRA.
#include "WebEngine.h"

#include "BandSettings.h"
#include "PixelPath.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Engine
{
    std::uint8_t* picture = nullptr; // the whole picture, width * height * 4 bytes
    std::uint8_t* stripe = nullptr;  // one stripe and its context rows
    std::size_t stripeBytes = 0;
    const std::uint8_t* result = nullptr; // the first row of the last stripe run, inside `stripe`
    int width = 0;
    int height = 0;
};

Engine g_engine;

std::size_t RowBytes()
{
    return std::size_t(g_engine.width) * 4;
}

} // namespace

extern "C" {

std::uint8_t* quillet_picture(int width, int height)
{
    quillet_release();
    if (width <= 0 || height <= 0 ||
        std::size_t(width) * std::size_t(height) > std::size_t(QUILLET_WEB_MAX_PIXELS))
        return nullptr;
    // The browser's tab has one thread for the module.
    SetBandedPathSettings({1, 0, KernelChoice::Best});
    g_engine.picture =
        static_cast<std::uint8_t*>(std::malloc(std::size_t(width) * std::size_t(height) * 4));
    if (!g_engine.picture)
        return nullptr;
    g_engine.width = width;
    g_engine.height = height;
    return g_engine.picture;
}

int quillet_run_stripe(int operation, int threshold, int gauss, int first, int end)
{
    if (!g_engine.picture || operation < 0 || operation > 2 || first < 0 || end > g_engine.height ||
        first >= end)
        return QUILLET_WEB_BAD_CALL;
    g_engine.result = nullptr;
    const Operation op = Operation(operation);
    const OutlineSettings settings{threshold, gauss != 0};
    const int context = op == Operation::Outline && settings.gauss ? 2 : 1;
    const int low = std::max(first - context, 0);
    const int high = std::min(end + context, g_engine.height);
    const std::size_t bytes = std::size_t(high - low) * RowBytes();
    if (bytes > g_engine.stripeBytes) {
        std::free(g_engine.stripe);
        g_engine.stripe = static_cast<std::uint8_t*>(std::malloc(bytes));
        g_engine.stripeBytes = g_engine.stripe ? bytes : 0;
        if (!g_engine.stripe)
            return QUILLET_WEB_NO_MEMORY;
    }
    std::memcpy(g_engine.stripe, g_engine.picture + std::size_t(low) * RowBytes(), bytes);
    const RasterView view{g_engine.width,  high - low, 32, std::ptrdiff_t(RowBytes()),
                          g_engine.stripe, nullptr,    0};
    try {
        RunOperation(view, op, settings);
    } catch (const std::bad_alloc&) {
        return QUILLET_WEB_NO_MEMORY;
    }
    g_engine.result = g_engine.stripe + std::size_t(first - low) * RowBytes();
    return QUILLET_WEB_OK;
}

const std::uint8_t* quillet_stripe_result()
{
    return g_engine.result;
}

int quillet_max_pixels()
{
    return QUILLET_WEB_MAX_PIXELS;
}

void quillet_release()
{
    std::free(g_engine.picture);
    std::free(g_engine.stripe);
    g_engine = {};
}

} // extern "C"
