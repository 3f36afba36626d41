// SVG output: traced outlines rendered back at 1:1 by rsvg-convert agree with the bitmap.
#include "Image.h"
#include "PixelPath.h"
#include "PlatformTestSupport.h"
#include "SvgWriter.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = QUILLET_CORPUS_DIR;

struct Agreement
{
    double overall = 0;      // share of all pixels whose colour the rendering keeps
    double awayFromEdge = 0; // the same for pixels more than a pixel from a black/white edge
    long long awayCount = 0; // how many such pixels there are
};

// Renders the SVG at its own size and compares black (darker than mid-grey) pixel by pixel.
Agreement RenderAndCompare(const Image& picture, const fs::path& svg, const ScratchDir& dir)
{
    Agreement result;
    const QString rsvg = QStandardPaths::findExecutable("rsvg-convert");
    if (rsvg.isEmpty()) {
        ADD_FAILURE() << "rsvg-convert is not installed (see tools/packages.txt)";
        return result;
    }
    const fs::path png = dir / "rendered.png";
    QProcess process;
    process.start(
        rsvg, {"-o", QString::fromStdString(png.string()), QString::fromStdString(svg.string())});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "rsvg-convert failed: " << process.readAllStandardError().toStdString();
        return result;
    }
    Image rendered;
    std::string reason;
    if (rendered.Load(png, &reason) != Image::kOk) {
        ADD_FAILURE() << reason;
        return result;
    }
    EXPECT_EQ(rendered.GetWidth(), picture.GetWidth());
    EXPECT_EQ(rendered.GetHeight(), picture.GetHeight());
    if (rendered.GetWidth() != picture.GetWidth() || rendered.GetHeight() != picture.GetHeight())
        return result;

    const int w = picture.GetWidth();
    const int h = picture.GetHeight();
    const std::vector<bool> want = SvgTracer::BlackPixels(picture);
    const std::vector<bool> got = SvgTracer::BlackPixels(rendered);
    auto at = [w](int x, int y) { return std::size_t(y) * std::size_t(w) + std::size_t(x); };
    long long agree = 0;
    long long awayAgree = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool same = want[at(x, y)] == got[at(x, y)];
            agree += same;
            // More than one pixel from an edge: its whole 3 x 3 neighbourhood has its colour.
            // Beyond the picture lies the white page.
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    const bool inside = nx >= 0 && nx < w && ny >= 0 && ny < h;
                    uniform = (inside && want[at(nx, ny)]) == want[at(x, y)];
                }
            if (uniform) {
                ++result.awayCount;
                awayAgree += same;
            }
        }
    result.overall = double(agree) / (double(w) * h);
    result.awayFromEdge = result.awayCount ? double(awayAgree) / double(result.awayCount) : 1.0;
    return result;
}

std::unique_ptr<Image> Outline(const fs::path& photo, const OutlineSettings& settings)
{
    auto image = std::make_unique<Image>();
    std::string reason;
    EXPECT_EQ(image->Load(photo, &reason), Image::kOk) << reason;
    RunOperation(image->view(), Operation::Outline, settings);
    return image;
}

class PhotoOutline : public testing::TestWithParam<const char*>
{
};

TEST_P(PhotoOutline, RendersBackAsTheBitmap)
{
    ScratchDir dir;
    for (const OutlineSettings settings : {OutlineSettings{50, false}, OutlineSettings{70, true}}) {
        SCOPED_TRACE("threshold " + std::to_string(settings.threshold));
        const auto lines = Outline(kCorpus / "jpeg" / GetParam(), settings);
        ASSERT_FALSE(lines->IsNull());
        std::string reason;
        ASSERT_EQ(lines->Save(dir / "lines.svg", &reason), Image::kOk) << reason;

        const Agreement a = RenderAndCompare(*lines, dir / "lines.svg", dir);
        RecordProperty("overall", std::to_string(a.overall));
        std::printf("  %s, threshold %d: %.2f%% of all pixels agree, %.3f%% of the %lld away "
                    "from edges\n",
                    GetParam(), settings.threshold, 100 * a.overall, 100 * a.awayFromEdge,
                    a.awayCount);
        EXPECT_GE(a.overall, 0.94);
        EXPECT_EQ(a.awayFromEdge, 1.0);
        EXPECT_GT(a.awayCount, (long long)(lines->GetWidth()) * lines->GetHeight() / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoOutline,
                         testing::Values("jpegdecoder_rgb.jpg", "jpegdecoder_mjpeg.jpg",
                                         "pillow_hopper.jpg"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Dense outlines of real photos, where lines, specks and holes are a pixel or two across: at
// 1:1 the trace is the bitmap on 98 % of the pixels, and every speck of the bitmap shows.
class DenseOutline
    : public testing::TestWithParam<std::tuple<const char*, int /*threshold*/, bool /*gauss*/>>
{
};

TEST_P(DenseOutline, RendersBackAsTheBitmapSpecksAndAll)
{
    const auto [photo, threshold, gauss] = GetParam();
    ScratchDir dir;
    const auto lines = Outline(kCorpus / "jpeg" / photo, {threshold, gauss});
    ASSERT_FALSE(lines->IsNull());
    std::string reason;
    ASSERT_EQ(lines->Save(dir / "lines.svg", &reason), Image::kOk) << reason;
    const Agreement a = RenderAndCompare(*lines, dir / "lines.svg", dir);
    std::printf("  %s, threshold %d%s: %.2f%% of all pixels agree\n", photo, threshold,
                gauss ? ", smoothed" : "", 100 * a.overall);
    EXPECT_GE(a.overall, 0.98);

    // Specks: black pixels with no black among their eight neighbours.
    Image rendered;
    ASSERT_EQ(rendered.Load(dir / "rendered.png", &reason), Image::kOk) << reason;
    const int w = lines->GetWidth(), h = lines->GetHeight();
    const std::vector<bool> want = SvgTracer::BlackPixels(*lines);
    const std::vector<bool> got = SvgTracer::BlackPixels(rendered);
    auto black = [&](const std::vector<bool>& v, int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && v[std::size_t(y) * std::size_t(w) + x];
    };
    int specks = 0, lost = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!black(want, x, y))
                continue;
            int neighbours = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    neighbours += (dx || dy) && black(want, x + dx, y + dy);
            if (neighbours == 0) {
                ++specks;
                lost += !black(got, x, y);
            }
        }
    EXPECT_GT(specks, 0) << "no speck to keep";
    EXPECT_EQ(lost, 0) << "of " << specks << " specks";
}

INSTANTIATE_TEST_SUITE_P(Photos, DenseOutline,
                         testing::Combine(testing::Values("jpegdecoder_mjpeg.jpg",
                                                          "jpegdecoder_progressive3.jpg"),
                                          testing::Values(20, 50), testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param);
                             name = name.substr(0, name.find('.')) + "_" +
                                    std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_smoothed" : "");
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

std::unique_ptr<Image> Drawn(int width, int height, int bpp,
                             const std::function<bool(int, int)>& black)
{
    auto image = std::make_unique<Image>();
    EXPECT_TRUE(image->CreateEx(width, height, bpp));
    if (bpp <= 8) {
        std::vector<RgbQuad> grey(std::size_t(image->GetMaxColorTableEntries()));
        for (std::size_t i = 0; i < grey.size(); ++i) {
            const auto v = std::uint8_t(i * 255 / (grey.size() - 1));
            grey[i] = RgbQuad{v, v, v, 0};
        }
        image->SetColorTable(0, int(grey.size()), grey.data());
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->SetPixel(x, y, black(x, y) ? RGB(0, 0, 0) : RGB(255, 255, 255));
    return image;
}

TEST(Svg, DocumentHasThePictureSizeInPixelsAndAWhiteBackground)
{
    ScratchDir dir;
    const auto image = Drawn(57, 31, 24, [](int x, int y) { return x > 10 && x < 40 && y > 5; });
    ASSERT_EQ(image->Save(dir / "a.svg"), Image::kOk);
    const Bytes bytes = ReadBytes(dir / "a.svg");
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t svg = text.find("<svg ");
    ASSERT_NE(svg, std::string::npos) << text;
    const std::string element = text.substr(svg, text.find('>', svg) - svg);
    EXPECT_NE(element.find(R"( width="57" height="31")"), std::string::npos) << element;
    EXPECT_NE(text.find(R"(viewBox="0 0 57 31")"), std::string::npos);
    EXPECT_NE(text.find(R"(<rect width="100%" height="100%" fill="#fff"/>)"), std::string::npos);
    EXPECT_EQ(RenderAndCompare(*image, dir / "a.svg", dir).awayFromEdge, 1.0);
}

// Small, odd and extreme pictures at each depth: blank, full, a ring with a hole, a checker
// board (all edges), single pixels (specks, kept) and thin lines.
TEST(Svg, ShapesRenderBackAwayFromTheirEdges)
{
    const struct
    {
        const char* name;
        int width, height;
        std::function<bool(int, int)> black;
        double overall;
    } cases[] = {
        {"white", 9, 7, [](int, int) { return false; }, 1.0},
        {"black", 9, 7, [](int, int) { return true; }, 0.9}, // its corners are rounded
        {"one pixel", 1, 1, [](int, int) { return true; }, 0.0},
        {"white 1x1", 1, 1, [](int, int) { return false; }, 1.0},
        {"ring", 40, 30,
         [](int x, int y) {
             const int d = (x - 20) * (x - 20) + (y - 15) * (y - 15);
             return d < 144 && d > 25;
         },
         0.94},
        {"ring in a ring", 60, 60,
         [](int x, int y) {
             const int d = (x - 30) * (x - 30) + (y - 30) * (y - 30);
             return (d < 784 && d > 400) || (d < 196 && d > 49);
         },
         0.94},
        {"specks", 30, 20, [](int x, int y) { return x % 10 == 5 && y % 10 == 5; }, 0.98},
        {"lines", 50, 3, [](int, int y) { return y == 1; }, 0.0},
        {"wide bar", 50, 9, [](int, int y) { return y >= 2 && y <= 6; }, 0.94},
    };
    for (const int bpp : {1, 8, 24, 32}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bpp) + " bits");
            ScratchDir dir;
            const auto image = Drawn(c.width, c.height, bpp, c.black);
            std::string reason;
            ASSERT_EQ(image->Save(dir / "s.svg", &reason), Image::kOk) << reason;
            const Agreement a = RenderAndCompare(*image, dir / "s.svg", dir);
            EXPECT_EQ(a.awayFromEdge, 1.0);
            EXPECT_GE(a.overall, c.overall);
        }
    }
}

TEST(Svg, DarkerThanMidGreyIsBlack)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(6, 1, 32, Image::createAlphaChannel));
    const struct
    {
        std::uint8_t b, g, r, a;
        bool black;
    } pixels[] = {
        {127, 127, 127, 255, true}, {128, 128, 128, 255, false}, {0, 0, 255, 255, true},
        {0, 255, 0, 255, false},    {0, 0, 0, 0, false}, // transparent shows the white page
        {0, 0, 0, 200, true},
    };
    for (int x = 0; x < 6; ++x) {
        std::uint8_t* p = image.GetBits() + 4 * x;
        p[0] = pixels[x].b;
        p[1] = pixels[x].g;
        p[2] = pixels[x].r;
        p[3] = pixels[x].a;
    }
    const std::vector<bool> black = SvgTracer::BlackPixels(image);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(black[std::size_t(x)], pixels[x].black) << x;
}

TEST(Svg, EmptyPictureIsNotSaved)
{
    ScratchDir dir;
    Image empty;
    std::string reason;
    EXPECT_EQ(empty.Save(dir / "e.svg", &reason), Image::kFail);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(ListNames(dir.path()).empty());
}

} // namespace
