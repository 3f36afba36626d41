// The page's engine interface, built natively: a picture run stripe by stripe must come out as
// the reference definition gives it for the whole picture, whatever the stripe height.
#include "WebEngine.h"
#include "PixelPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

namespace {

struct Setting
{
    int operation; // as the interface numbers them
    int threshold;
    bool gauss;
};

// Noise with runs of dark green, so that both the gradient and the 3x3 votes go both ways.
std::vector<std::uint8_t> Pixels(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t(random());
    for (std::size_t p = 0; p < rgba.size() / 4; ++p)
        if (random() % 3 == 0)
            rgba[4 * p + 1] = 0;
    return rgba;
}

std::vector<std::uint8_t> Reference(std::vector<std::uint8_t> rgba, int width, int height,
                                    const Setting& s)
{
    const RasterView view{width, height, 32, std::ptrdiff_t(width) * 4, rgba.data(), nullptr, 0};
    RunOperationReference(view, Operation(s.operation), {s.threshold, s.gauss});
    return rgba;
}

std::vector<std::uint8_t> ThroughStripes(const std::vector<std::uint8_t>& rgba, int width,
                                         int height, int stripeRows, const Setting& s)
{
    std::uint8_t* picture = quillet_picture(width, height);
    EXPECT_NE(picture, nullptr);
    std::memcpy(picture, rgba.data(), rgba.size());
    std::vector<std::uint8_t> out(rgba.size());
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (int first = 0; first < height; first += stripeRows) {
        const int end = std::min(first + stripeRows, height);
        EXPECT_EQ(quillet_run_stripe(s.operation, s.threshold, s.gauss, first, end),
                  QUILLET_WEB_OK);
        std::memcpy(out.data() + std::size_t(first) * rowBytes, quillet_stripe_result(),
                    std::size_t(end - first) * rowBytes);
    }
    quillet_release();
    return out;
}

} // namespace

TEST(WebEngine, StripesGiveTheWholePictureResult)
{
    const std::vector<Setting> settings = {
        {0, 50, false}, {0, 50, true},  {0, 0, true},   {0, 100, false},
        {0, 17, true},  {1, 50, false}, {2, 50, false},
    };
    const std::vector<std::pair<int, int>> sizes = {{1, 1}, {2, 2}, {3, 1},   {1, 3},
                                                    {3, 3}, {5, 7}, {37, 29}, {64, 83}};
    unsigned seed = 1;
    for (const auto& [width, height] : sizes) {
        const std::vector<std::uint8_t> rgba = Pixels(width, height, seed++);
        for (const Setting& s : settings) {
            const std::vector<std::uint8_t> expected = Reference(rgba, width, height, s);
            for (int stripeRows : {1, 2, 3, 5, 16, height}) {
                SCOPED_TRACE(testing::Message()
                             << width << "x" << height << " op " << s.operation << " t "
                             << s.threshold << " gauss " << s.gauss << " stripe " << stripeRows);
                EXPECT_EQ(ThroughStripes(rgba, width, height, stripeRows, s), expected);
            }
        }
    }
}

TEST(WebEngine, RefusesWhatItCannotRun)
{
    EXPECT_EQ(quillet_picture(0, 5), nullptr);
    EXPECT_EQ(quillet_picture(5, -1), nullptr);
    EXPECT_EQ(quillet_picture(QUILLET_WEB_MAX_PIXELS / 1000 + 1, 1000), nullptr);
    EXPECT_EQ(quillet_max_pixels(), QUILLET_WEB_MAX_PIXELS);
    // No picture, or rows outside it, or an unknown operation.
    EXPECT_EQ(quillet_run_stripe(0, 50, 0, 0, 1), QUILLET_WEB_BAD_CALL);
    ASSERT_NE(quillet_picture(4, 4), nullptr);
    for (const auto& [op, first, end] :
         {std::tuple{3, 0, 4}, {-1, 0, 4}, {0, 0, 5}, {0, -1, 2}, {0, 2, 2}}) {
        EXPECT_EQ(quillet_run_stripe(op, 50, 0, first, end), QUILLET_WEB_BAD_CALL);
        EXPECT_EQ(quillet_stripe_result(), nullptr);
    }
    quillet_release();
}
