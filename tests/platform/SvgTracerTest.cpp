// SVG output: traced outlines rendered back at 1:1 by rsvg-convert agree with the bitmap.
#include "Image.h"
#include "PixelPath.h"
#include "PlatformTestSupport.h"
#include "SvgWriter.h"

#include <QProcess>

#include <QStandardPaths>
#include <potracelib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The photos come from a folder fixed when the tests are compiled; the tests below take files from
// its "jpeg" subfolder.
const fs::path kCorpus = QUILLET_CORPUS_DIR;

// Both shares start at 0, so a result returned early, after a failed rendering or load, also fails
// the caller's demand that awayFromEdge be 1.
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
    // A missing renderer counts as a failure, not as a skipped test, so a machine without it
    // cannot pass for one where the output was compared.
    const QString rsvg = QStandardPaths::findExecutable("rsvg-convert");
    if (rsvg.isEmpty()) {
        ADD_FAILURE() << "rsvg-convert is not installed (see tools/packages.txt)";
        return result;
    }
    // The rendering stays in the caller's directory under this name: DenseOutline loads
    // "rendered.png" again after this function returns, so the name and the lifetime of `dir`
    // matter there.
    const fs::path png = dir / "rendered.png";
    QProcess process;
    process.start(
        rsvg, {"-o", QString::fromStdString(png.string()), QString::fromStdString(svg.string())});
    // The limit is in milliseconds, two minutes. waitForFinished also gives false when the program
    // could not be started, so that case lands here too.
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
    // These two report a wrong size but let the function go on; the plain return after them is
    // what keeps the loops from indexing `got` with the dimensions of another picture.
    EXPECT_EQ(rendered.GetWidth(), picture.GetWidth());
    EXPECT_EQ(rendered.GetHeight(), picture.GetHeight());
    if (rendered.GetWidth() != picture.GetWidth() || rendered.GetHeight() != picture.GetHeight())
        return result;

    const int w = picture.GetWidth();
    const int h = picture.GetHeight();
    // The bitmap and its rendering pass through the same threshold, so the greys that smoothing
    // puts along an outline become black or white by the same rule as the source pixels.
    const std::vector<bool> want = SvgTracer::BlackPixels(picture);
    const std::vector<bool> got = SvgTracer::BlackPixels(rendered);
    // Row by row from the top. The casts come before the multiplication, so a large picture does
    // not overflow int.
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
            // The `uniform` tests in the loop conditions end both loops at the first neighbour of
            // the other colour.
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    const bool inside = nx >= 0 && nx < w && ny >= 0 && ny < h;
                    // A neighbour outside counts as white, so black pixels on the border are edge
                    // pixels and white ones there need not be. Of an all-black 9 x 7 picture just
                    // the inner 7 x 5 = 35 pixels are uniform.
                    uniform = (inside && want[at(nx, ny)]) == want[at(x, y)];
                }
            if (uniform) {
                ++result.awayCount;
                awayAgree += same;
            }
        }
    result.overall = double(agree) / (double(w) * h);
    // Without this case a picture made of edges alone would divide by zero. It yields 1.0, which
    // proves nothing by itself, so a test that needs real evidence must look at awayCount as well.
    result.awayFromEdge = result.awayCount ? double(awayAgree) / double(result.awayCount) : 1.0;
    return result;
}

// Loads a photo and turns it into its line drawing in place. A failed load is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value; callers then stop on IsNull.
std::unique_ptr<Image> Outline(const fs::path& photo, const OutlineSettings& settings)
{
    auto image = std::make_unique<Image>();
    std::string reason;
    EXPECT_EQ(image->Load(photo, &reason), Image::kOk) << reason;
    RunOperation(image->view(), Operation::Outline, settings);
    return image;
}

// The parameter is a file name within the corpus's "jpeg" folder.
class PhotoOutline : public testing::TestWithParam<const char*>
{
};

TEST_P(PhotoOutline, RendersBackAsTheBitmap)
{
    ScratchDir dir;
    // Two settings run in one test and one directory, so the second pass replaces the SVG and the
    // PNG of the first. The trace message tells which threshold a failure belongs to.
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
        // The loose bound leaves room for pixels along the outlines, where smoothing may tip the
        // colour. Away from them no pixel may differ: equal counts divide to exactly 1.0, and a
        // single miss gives less.
        EXPECT_GE(a.overall, 0.94);
        EXPECT_EQ(a.awayFromEdge, 1.0);
        // Keeps the check above from passing on too little: more than a quarter of the picture
        // must lie away from edges.
        EXPECT_GT(a.awayCount, (long long)(lines->GetWidth()) * lines->GetHeight() / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoOutline,
                         testing::Values("jpegdecoder_rgb.jpg", "jpegdecoder_mjpeg.jpg",
                                         "pillow_hopper.jpg"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest accepts just letters, digits and underscores in a
                             // parameter's name, so "pillow_hopper.jpg" becomes
                             // "pillow_hopper_jpg". The cast matters because isalnum is undefined
                             // for negative char values.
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
    // The names follow the order of the tuple: file, threshold, smoothing. Smoothing is passed on
    // as the second member of OutlineSettings.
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
    // This is the PNG that RenderAndCompare left behind, read again because that function returns
    // shares and not the pixels. If the rendering failed before writing it, the load stops the
    // test here.
    ASSERT_EQ(rendered.Load(dir / "rendered.png", &reason), Image::kOk) << reason;
    const int w = lines->GetWidth(), h = lines->GetHeight();
    const std::vector<bool> want = SvgTracer::BlackPixels(*lines);
    const std::vector<bool> got = SvgTracer::BlackPixels(rendered);
    // Positions outside the picture are white, so a lone black pixel on the border, with fewer
    // than eight real neighbours, can still be a speck.
    auto black = [&](const std::vector<bool>& v, int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && v[std::size_t(y) * std::size_t(w) + x];
    };
    int specks = 0, lost = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!black(want, x, y))
                continue;
            int neighbours = 0;
            // The test on dx and dy leaves out the pixel itself, which is black and would
            // otherwise make the count at least 1.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    neighbours += (dx || dy) && black(want, x + dx, y + dy);
            if (neighbours == 0) {
                ++specks;
                // A speck is lost when the very same pixel is white in the rendering; black in the
                // pixel beside it does not help.
                lost += !black(got, x, y);
            }
        }
    // Without a speck in the photo the next check would hold for nothing.
    EXPECT_GT(specks, 0) << "no speck to keep";
    EXPECT_EQ(lost, 0) << "of " << specks << " specks";
}

// Two photos, two thresholds and smoothing off or on make eight tests.
INSTANTIATE_TEST_SUITE_P(Photos, DenseOutline,
                         testing::Combine(testing::Values("jpegdecoder_mjpeg.jpg",
                                                          "jpegdecoder_progressive3.jpg"),
                                          testing::Values(20, 50), testing::Bool()),
                         [](const auto& info) {
                             // Builds names such as "jpegdecoder_mjpeg_20" and
                             // "jpegdecoder_mjpeg_20_smoothed". Threshold and smoothing have to be
                             // in the name, since GoogleTest needs a different one for each
                             // combination of a photo.
                             std::string name = std::get<0>(info.param);
                             name = name.substr(0, name.find('.')) + "_" +
                                    std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_smoothed" : "");
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Makes a black and white picture of any depth used here by asking `black` about each pixel, with
// y counted from the top row.
std::unique_ptr<Image> Drawn(int width, int height, int bpp,
                             const std::function<bool(int, int)>& black)
{
    auto image = std::make_unique<Image>();
    EXPECT_TRUE(image->CreateEx(width, height, bpp));
    // Pictures of up to 8 bits get an even grey ramp, so that pure black is the first entry and
    // pure white the last. With 2 entries the values are 0 and 255; with 256 entry i is grey i.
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
    // The block covers x 11 to 39 and y 6 to 30, so it touches the bottom border and leaves white
    // on the other three sides.
    const auto image = Drawn(57, 31, 24, [](int x, int y) { return x > 10 && x < 40 && y > 5; });
    ASSERT_EQ(image->Save(dir / "a.svg"), Image::kOk);
    const Bytes bytes = ReadBytes(dir / "a.svg");
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t svg = text.find("<svg ");
    ASSERT_NE(svg, std::string::npos) << text;
    // Cuts out the start tag alone, so that the size is looked for on the svg element and not on
    // the background rectangle, which has a width and height too.
    const std::string element = text.substr(svg, text.find('>', svg) - svg);
    // The closing quote right after each number also proves that no unit follows, and the leading
    // space that the attribute's name is exactly "width".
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
        // Least share of all pixels that must agree. At 0.9 the black 9 x 7 picture may lose six
        // of its 63. At 0.0 the share asks nothing: "one pixel" and "lines" have no pixel away
        // from an edge, so they check that saving and rendering work and that the size is right.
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
    // At 1 and 8 bits the colours come from the table Drawn sets up, at 24 and 32 from the pixels
    // themselves, so both ways of reading a picture are covered.
    for (const int bpp : {1, 8, 24, 32}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bpp) + " bits");
            // A new directory for each case, so a rendering left by the case before cannot be
            // taken for this one's.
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
    // The alpha channel has to be asked for, since the last two pixels differ in nothing but their
    // fourth byte.
    ASSERT_TRUE(image.CreateEx(6, 1, 32, Image::createAlphaChannel));
    const struct
    {
        // In the order of the bytes in memory, blue first. 127 and 128 pin the limit from both
        // sides. The third pixel is pure red and the fourth pure green: both average 85, yet red
        // is black and green is not, so the channels must be weighted by brightness. Black at
        // alpha 200 over white is grey 55, still dark.
        std::uint8_t b, g, r, a;
        bool black;
    } pixels[] = {
        {127, 127, 127, 255, true}, {128, 128, 128, 255, false}, {0, 0, 255, 255, true},
        {0, 255, 0, 255, false},    {0, 0, 0, 0, false}, // transparent shows the white page
        {0, 0, 0, 200, true},
    };
    for (int x = 0; x < 6; ++x) {
        // The picture has one row, so the offset needs no pitch.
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
    // An image that was never created must be refused with a reason, and the empty directory shows
    // that no file, not even a partial one, stays behind.
    EXPECT_EQ(empty.Save(dir / "e.svg", &reason), Image::kFail);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(ListNames(dir.path()).empty());
}

} // namespace

// The traced outlines are potrace's, each point at the nearest hundredth of a pixel, whatever the
// relative commands and the grouping of shapes into paths; shapes that share a path share no
// pixel, so the black is the same as with a path each. The smallest shapes are their squares.
namespace geometry {

using Outline = std::vector<long long>; // per segment: 1 and three points, or 0 and one point

// Rounds by printing two decimals and dropping the point: 3.14159 gives "3.14" and then 314. A
// minus sign is kept, and "-0.00" reads as 0. Going through text avoids the extra rounding of a
// multiplication by 100.
long long Hundredths(double v)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string digits;
    for (const char* c = text; *c; ++c)
        if (*c != '.')
            digits += *c;
    return std::stoll(digits);
}

// Packs the pixels as potrace wants them: a row starts on a new word, and its leftmost pixel is
// the highest bit. Row 0 is the top row, so the traced y grows downwards as in SVG and nothing
// needs flipping later.
std::vector<potrace_word> Words(const std::vector<bool>& black, int w, int h, int& dy)
{
    const int bits = int(sizeof(potrace_word) * CHAR_BIT);
    // Words per row, rounded up, handed back because the bitmap needs it too. With 64-bit words a
    // width of 65 takes 2, and x = 65 in a wider row would be bit 62 of the second.
    dy = (w + bits - 1) / bits;
    // The words start at zero, so white pixels and the unused bits at the end of a row need no
    // writing.
    std::vector<potrace_word> words(std::size_t(dy) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (black[std::size_t(y) * std::size_t(w) + std::size_t(x)])
                words[std::size_t(y) * std::size_t(dy) + std::size_t(x / bits)] |=
                    potrace_word(1) << (bits - 1 - x % bits);
    return words;
}

// Two lists of the same length, matched by index. A ring followed by a solid shape gives shapeOf
// 0, 0, 2: the ring, its hole, the next shape.
struct Traced
{
    std::vector<Outline> outlines;
    std::vector<int>
        shapeOf; // the outline's shape: its own index for a shape, its owner's for a hole
};

// potrace on the whole picture with the writer's settings. With `skipSmall`, leaves out the
// shapes small enough to be written as squares.
Traced Trace(const std::vector<bool>& black, int w, int h, bool skipSmall)
{
    int dy = 0;
    std::vector<potrace_word> words = Words(black, w, h, dy);
    // The bitmap points into `words` and does not own them, so the vector must live until the
    // trace is done.
    potrace_bitmap_t bitmap{w, h, dy, words.data()};
    potrace_param_t* param = potrace_param_default();
    param->turdsize = SvgTracer::kSpeckPixels;
    param->alphamax = SvgTracer::kCornerThreshold;
    param->opticurve = 1;
    potrace_state_t* state = potrace_trace(param, &bitmap);
    Traced traced;
    int shape = -1;
    bool skipping = false;
    // The walk relies on potrace listing a shape before its holes: a '-' path is taken as a hole
    // of the last '+' path.
    for (const potrace_path_t* p = state->plist; p; p = p->next) {
        // Decided at a '+' path and kept for what follows until the next one. A shape with a hole
        // is not skipped, however small, as it could not be left out without its hole.
        if (p->sign == '+')
            skipping = skipSmall && !p->childlist && p->area <= int(SvgTracer::kSquarePixels);
        if (skipping)
            continue;
        const potrace_curve_t& c = p->curve;
        Outline outline;
        const auto point = [&outline](const potrace_dpoint_t& d) {
            outline.push_back(Hundredths(d.x));
            outline.push_back(Hundredths(d.y));
        };
        // A potrace curve is closed and stores no start of its own: the end of its last segment is
        // where the first one begins.
        point(c.c[c.n - 1][2]);
        for (int i = 0; i < c.n; ++i) {
            // A curve segment uses three points, two controls and the end. A corner has just two,
            // the corner itself and the end, at indexes 1 and 2, and becomes two straight lines.
            if (c.tag[i] == POTRACE_CURVETO) {
                outline.push_back(1);
                for (int k = 0; k < 3; ++k)
                    point(c.c[i][k]);
            } else {
                for (int k = 1; k < 3; ++k) {
                    outline.push_back(0);
                    point(c.c[i][k]);
                }
            }
        }
        // A closing line back to the start is the one the end of the outline draws.
        if (outline.size() >= 5 && outline[outline.size() - 3] == 0 &&
            outline[outline.size() - 2] == outline[0] && outline.back() == outline[1])
            outline.resize(outline.size() - 3);
        // The index is taken before the outline is added, so it is this shape's own; a hole leaves
        // `shape` alone and so inherits it.
        if (p->sign == '+')
            shape = int(traced.outlines.size());
        traced.shapeOf.push_back(shape);
        traced.outlines.push_back(std::move(outline));
    }
    // The outlines hold rounded copies of the points, so nothing refers to the state any more.
    potrace_state_free(state);
    potrace_param_free(param);
    return traced;
}

// The whole trace as a plain SVG, a path to each shape with its holes, absolute commands: what
// the writer's bands and squares must render like.
std::string WholeTraceSvg(const std::vector<bool>& black, int w, int h)
{
    // Small shapes are traced here as well, since this picture is the yardstick for the whole
    // output, squares included.
    const Traced traced = Trace(black, w, h, false);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) +
                      "\" height=\"" + std::to_string(h) + "\" viewBox=\"0 0 " + std::to_string(w) +
                      " " + std::to_string(h) +
                      "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
                      "<g fill=\"#000\" fill-rule=\"evenodd\" transform=\"scale(.01)\">\n";
    for (std::size_t i = 0; i < traced.outlines.size(); ++i) {
        // Opens a new path where the shape changes. Comparing with the outline before is enough
        // because holes follow their shape directly; a hole stays in its shape's path, where the
        // even-odd rule cuts it out.
        if (i == 0 || traced.shapeOf[i] != traced.shapeOf[i - 1])
            svg += i ? "\"/>\n<path d=\"" : "<path d=\"";
        const Outline& o = traced.outlines[i];
        const auto pair = [&svg](long long x, long long y) {
            svg += std::to_string(x);
            svg += ' ';
            svg += std::to_string(y);
            svg += ' ';
        };
        svg += 'M';
        pair(o[0], o[1]);
        for (std::size_t k = 2; k < o.size();) {
            // The leading number of a segment says how many points follow, and `k` moves past the
            // marker and then two numbers a point.
            const int points = o[k++] == 1 ? 3 : 1;
            svg += points == 3 ? "C" : "L";
            for (int p = 0; p < points; ++p, k += 2)
                pair(o[k], o[k + 1]);
        }
        svg += "Z";
    }
    // The loop closes a path when the next one opens, so the last is still open here; a blank
    // picture has none to close.
    if (!traced.outlines.empty())
        svg += "\"/>\n";
    return svg + "</g>\n</svg>\n";
}

struct Written
{
    std::vector<std::vector<Outline>> paths; // traced, in absolute hundredths
    // One entry for each pixel, row by row, as BlackPixels gives them, so the two can be compared
    // directly.
    std::vector<bool> squares;               // the pixels the squares cover
    int squareOverlaps = 0;
};

// The writer's paths back from their relative commands: traced ones inside the scaled groups,
// squares in whole pixels outside them.
Written Parse(const std::string& svg, int w, int h)
{
    EXPECT_NE(svg.find(R"svg(<g fill="#000" fill-rule="evenodd">)svg"), std::string::npos);
    Written written;
    written.squares.assign(std::size_t(w) * std::size_t(h), false);
    for (std::size_t at = svg.find("<path d=\""); at != std::string::npos;
         at = svg.find("<path d=\"", at)) {
        // Looks back from the path for the nearest opening of a scaled group and the nearest group
        // end. The path is inside if the opening is the later of the two, which works as long as
        // no group is nested in a scaled one.
        const std::size_t open = svg.rfind("<g transform=\"scale(.01)\">", at);
        const std::size_t close = svg.rfind("</g>", at);
        const bool scaled =
            open != std::string::npos && (close == std::string::npos || close < open);
        // Nine is the length of the text searched for, so `at` now stands on the first character
        // of the path data.
        at += 9;
        const std::size_t end = svg.find('"', at);
        const std::string d = svg.substr(at, end - at);
        std::vector<Outline> outlines;
        // The current point and the start of the current outline, in hundredths inside a scaled
        // group and in whole pixels outside. They restart at zero for each path, so its first
        // relative move is in effect absolute.
        long long cx = 0, cy = 0, sx = 0, sy = 0;
        char command = 0;
        std::size_t i = 0;
        const auto number = [&]() {
            while (i < d.size() && d[i] == ' ')
                ++i;
            std::size_t used = 0;
            // Numbers may follow each other without a space when a minus sign parts them: "12-5"
            // reads as 12 and then -5. Copying at most 24 characters avoids copying the rest of a
            // long path for every number.
            const long long v = std::stoll(d.substr(i, 24), &used);
            i += used;
            return v;
        };
        std::vector<std::pair<long long, long long>> corners;
        const auto fillSquare = [&]() {
            // A rectangle: move, h, v, h back.
            ASSERT_EQ(corners.size(), 4u);
            // Corners 0 and 1 lie along the horizontal side, 1 and 2 along the vertical one, in
            // either direction. "m3 4h2v1h-2z" gives x 3 to 5 and y 4 to 5, with the upper ends
            // left out: pixels (3, 4) and (4, 4).
            const long long x0 = std::min(corners[0].first, corners[1].first);
            const long long x1 = std::max(corners[0].first, corners[1].first);
            const long long y0 = std::min(corners[1].second, corners[2].second);
            const long long y1 = std::max(corners[1].second, corners[2].second);
            ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 <= w && y1 <= h);
            for (long long y = y0; y < y1; ++y)
                for (long long x = x0; x < x1; ++x) {
                    // With vector<bool> `auto` is a reference to the bit and not a copy, so the
                    // assignment below changes `squares`. The old value is counted first, or each
                    // pixel would count as an overlap.
                    auto pixel = written.squares[std::size_t(y * w + x)];
                    written.squareOverlaps += pixel;
                    pixel = true;
                }
        };
        while (i < d.size()) {
            // A letter is optional: without one the last command repeats with new numbers, as SVG
            // path data allows.
            if (std::isalpha(static_cast<unsigned char>(d[i])))
                command = d[i++];
            if (command == 'z') {
                if (!scaled)
                    fillSquare();
                corners.clear();
                // Closing returns to the start of the outline, and the next relative move counts
                // from there. Without this, later outlines of the same path would be shifted.
                cx = sx;
                cy = sy;
                continue;
            }
            if (command == 'm') {
                cx += number();
                cy += number();
                sx = cx;
                sy = cy;
                outlines.push_back({cx, cy});
                corners = {{cx, cy}};
                // Further pairs after a move are lines by the SVG rules. In a path of squares that
                // makes them an unexpected command, which is reported.
                command = 'l';
            } else if (command == 'h' && !scaled) {
                cx += number();
                corners.push_back({cx, cy});
            } else if (command == 'v' && !scaled) {
                cy += number();
                corners.push_back({cx, cy});
            } else if (command == 'l' && scaled) {
                cx += number();
                cy += number();
                outlines.back().insert(outlines.back().end(), {0, cx, cy});
            } else if (command == 'c' && scaled) {
                outlines.back().push_back(1);
                long long p[6];
                for (long long& v : p)
                    v = number();
                for (int k = 0; k < 6; k += 2)
                    outlines.back().insert(outlines.back().end(), {cx + p[k], cy + p[k + 1]});
                // All three points of a curve are relative to where the segment began, so the
                // current point moves after they are stored. From (100, 100), "c10 0 20 10 20 20"
                // stores (110, 100), (120, 110) and (120, 120).
                cx += p[4];
                cy += p[5];
            } else {
                ADD_FAILURE() << "unexpected command " << command << " in " << d.substr(0, 80);
                return written;
            }
        }
        if (scaled)
            written.paths.push_back(std::move(outlines));
        at = end;
    }
    return written;
}

// The pixels of the eight-connected shapes of at most `most` pixels.
std::vector<bool> SmallShapes(const std::vector<bool>& black, int w, int h, long long most)
{
    // A flood fill over the bitmap itself, independent of potrace and the writer, so it can serve
    // as a check on both. Pixels that touch at a corner belong together: two on a diagonal are one
    // shape of 2.
    std::vector<bool> small(black.size(), false);
    std::vector<bool> seen(black.size(), false);
    for (std::size_t start = 0; start < black.size(); ++start) {
        if (!black[start] || seen[start])
            continue;
        // `shape` keeps the pixels found and `pending` those whose neighbours are still to be
        // looked at. The explicit stack lets a shape as large as the picture be walked without
        // deep recursion.
        std::vector<std::size_t> shape{start}, pending{start};
        seen[start] = true;
        while (!pending.empty()) {
            const std::size_t p = pending.back();
            pending.pop_back();
            const int x = int(p % std::size_t(w)), y = int(p / std::size_t(w));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const std::size_t q = std::size_t(ny) * std::size_t(w) + std::size_t(nx);
                    if (black[q] && !seen[q]) {
                        // Marked when queued, not when visited, so a pixel reached from several
                        // sides enters the shape once and its size stays right.
                        seen[q] = true;
                        shape.push_back(q);
                        pending.push_back(q);
                    }
                }
        }
        if ((long long)shape.size() <= most)
            for (const std::size_t p : shape)
                small[p] = true;
    }
    return small;
}

// Pixel indexes, both ends included. The inverted start lets the first point set all four sides.
struct Box
{
    long long left = LLONG_MAX, top = LLONG_MAX, right = LLONG_MIN, bottom = LLONG_MIN;
};

// The pixels an outline's control points reach, a point on a border counting on both sides.
void Extend(Box& box, const Outline& o)
{
    // Rounds down for negative values too: -1 gives -1, where plain division would give 0 and put
    // a point left of the picture into its first column. 250 gives 2.
    const auto floorDiv = [](long long a) { return (a - ((a % 100 + 100) % 100)) / 100; };
    const auto add = [&](long long x, long long y) {
        // x = 300 lies between pixels 2 and 3, so it sets left to 2 and right to 3; x = 250 gives
        // 2 for both. A curve stays within the hull of its control points, so the box cannot be
        // too small.
        box.left = std::min(box.left, floorDiv(x - 1));
        box.right = std::max(box.right, floorDiv(x));
        box.top = std::min(box.top, floorDiv(y - 1));
        box.bottom = std::max(box.bottom, floorDiv(y));
    };
    add(o[0], o[1]);
    for (std::size_t i = 2; i < o.size();) {
        const int points = o[i++] == 1 ? 3 : 1;
        for (int k = 0; k < points; ++k, i += 2)
            add(o[i], o[i + 1]);
    }
}

// Black of a rendering at 1:1.
std::vector<bool> Rendered(const fs::path& svg, const ScratchDir& dir)
{
    // Every call writes the same file name. The pixels are read before returning, so a later call
    // does not disturb an earlier result.
    const fs::path png = dir / "whole.png";
    QProcess process;
    process.start(
        QStandardPaths::findExecutable("rsvg-convert"),
        {"-o", QString::fromStdString(png.string()), QString::fromStdString(svg.string())});
    EXPECT_TRUE(process.waitForFinished(120000) && process.exitCode() == 0);
    Image rendered;
    std::string reason;
    EXPECT_EQ(rendered.Load(png, &reason), Image::kOk) << reason;
    return SvgTracer::BlackPixels(rendered);
}

} // namespace geometry

// Pictures within one band and one trace: each traced outline is the whole trace's, each small
// shape its squares.
TEST(Svg, OutlinesArePotracesToTheHundredthAndPathsShareNoPixel)
{
    const struct
    {
        const char* name;
        std::unique_ptr<Image> image;
    } cases[] = {
        {"black to the edges", Drawn(9, 7, 24, [](int, int) { return true; })},
        {"one pixel", Drawn(1, 1, 24, [](int, int) { return true; })},
        {"rings in rings, specks in the holes",
         Drawn(60, 60, 24,
               [](int x, int y) {
                   const int d = (x - 30) * (x - 30) + (y - 30) * (y - 30);
                   return (d < 784 && d > 400) || (d < 196 && d > 49) || d < 9 ||
                          (x == 30 && y == 17) || (x == 18 && y == 30) || (x == 19 && y == 31);
               })},
        {"specks and bars", Drawn(40, 30, 8,
                                  [](int x, int y) {
                                      return (x % 5 < 3 && y % 4 < 2) || x == 39 ||
                                             (x % 5 == 4 && y % 4 == 3);
                                  })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image& image = *c.image;
        const int w = image.GetWidth(), h = image.GetHeight();
        ScratchDir dir;
        std::string reason;
        ASSERT_EQ(image.Save(dir / "g.svg", &reason), Image::kOk) << reason;
        const Bytes bytes = ReadBytes(dir / "g.svg");
        const std::vector<bool> black = SvgTracer::BlackPixels(image);
        const geometry::Written written =
            geometry::Parse(std::string(bytes.begin(), bytes.end()), w, h);
        const geometry::Traced traced = geometry::Trace(black, w, h, true);
        // The writer's squares must cover exactly the small shapes the flood fill finds, no pixel
        // more or less.
        EXPECT_EQ(written.squares, geometry::SmallShapes(black, w, h, SvgTracer::kSquarePixels));
        // Within one path a pixel covered twice would turn white again under the even-odd rule.
        EXPECT_EQ(written.squareOverlaps, 0);

        // Looked up by the geometry itself, since the order and grouping in the file are free. The
        // key includes the starting point and the direction, so both must match potrace's.
        std::map<geometry::Outline, std::vector<int>> shapes; // outline -> its shapes
        for (std::size_t i = 0; i < traced.outlines.size(); ++i)
            shapes[traced.outlines[i]].push_back(traced.shapeOf[i]);
        std::vector<geometry::Outline> outlines;
        for (const auto& path : written.paths) {
            std::map<int, geometry::Box> boxes; // the path's shapes
            for (const auto& outline : path) {
                outlines.push_back(outline);
                const auto it = shapes.find(outline);
                ASSERT_NE(it, shapes.end()) << "an outline potrace did not trace";
                // A hole widens the box of the shape it belongs to, and a shape's first outline
                // creates its box.
                geometry::Extend(boxes[it->second.front()], outline);
            }
            for (auto a = boxes.begin(); a != boxes.end(); ++a)
                for (auto b = std::next(a); b != boxes.end(); ++b) {
                    const geometry::Box& p = a->second;
                    const geometry::Box& q = b->second;
                    // The bounds include their pixels, so boxes that share even one column or row
                    // of pixels in both directions fail. Separate boxes are a stricter demand than
                    // separate shapes, and easy to verify.
                    EXPECT_TRUE(p.right < q.left || q.right < p.left || p.bottom < q.top ||
                                q.bottom < p.top)
                        << "shapes " << a->first << " and " << b->first << " may touch";
                }
        }
        // The lookup above finds outlines that are foreign; comparing the sorted lists also finds
        // those missing or written twice.
        std::vector<geometry::Outline> want = traced.outlines;
        std::sort(want.begin(), want.end());
        std::sort(outlines.begin(), outlines.end());
        EXPECT_EQ(outlines, want);
    }
}

// A dense photo outline over many bands, with shapes taller than two bands (a frame, a spiral),
// renders as the whole picture's trace does at 1:1 but for a few pixels, and its specks are the
// bitmap's exactly.
TEST(Svg, BandsRenderAsTheWholeTrace)
{
    std::unique_ptr<Image> lines =
        Outline(kCorpus / "jpeg" / "jpegdecoder_mjpeg.jpg", OutlineSettings{50, false});
    const int w = lines->GetWidth(), h = lines->GetHeight();
    ASSERT_GT(h, 4 * 64);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A border two pixels wide, joined into one shape as tall as the picture.
            const bool frame = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
            // The squared distance from the centre. Its root in steps of 4, every fourth step
            // black, gives bands at radii 0 to 4, 16 to 20, 32 to 36 and so on below 200.
            const int r = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2);
            const bool spiral = r < 200 * 200 && ((int(std::sqrt(double(r))) / 4) % 4 == 0);
            if (frame || spiral)
                lines->SetPixel(x, y, RGB(0, 0, 0));
        }
    ScratchDir dir;
    std::string reason;
    ASSERT_EQ(lines->Save(dir / "bands.svg", &reason), Image::kOk) << reason;
    const std::vector<bool> black = SvgTracer::BlackPixels(*lines);
    {
        // The inner block limits the file handle and the text to the writing; the file must be
        // closed before the renderer reads it.
        std::FILE* file = std::fopen((dir / "whole.svg").string().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string svg = geometry::WholeTraceSvg(black, w, h);
        std::fwrite(svg.data(), 1, svg.size(), file);
        std::fclose(file);
    }
    const std::vector<bool> whole = geometry::Rendered(dir / "whole.svg", dir);
    const std::vector<bool> bands = geometry::Rendered(dir / "bands.svg", dir);
    // The loops below index all three by the bitmap's size, so a rendering of another size has to
    // stop the test first.
    ASSERT_EQ(whole.size(), black.size());
    ASSERT_EQ(bands.size(), black.size());
    long long differ = 0, wholeOff = 0, bandsOff = 0;
    for (std::size_t i = 0; i < black.size(); ++i) {
        differ += whole[i] != bands[i];
        wholeOff += whole[i] != black[i];
        bandsOff += bands[i] != black[i];
    }
    std::printf("  %lld of %zu pixels differ from the whole trace's; off the bitmap: %lld, whole "
                "trace %lld\n",
                differ, black.size(), bandsOff, wholeOff);
    // At a million pixels up to 500 may differ between the renderings. The trace itself is not the
    // exact bitmap, so the bands are measured against its error and may be off by 200 more.
    EXPECT_LE(differ, (long long)black.size() / 2000);
    EXPECT_LE(bandsOff, wholeOff + (long long)black.size() / 5000);
    const std::vector<bool> small = geometry::SmallShapes(black, w, h, SvgTracer::kSquarePixels);
    long long specks = 0, lost = 0;
    for (std::size_t i = 0; i < black.size(); ++i)
        if (small[i]) {
            // Counts the pixels of the small shapes, not the shapes. The lower limit below makes
            // sure that the zero losses rest on enough of them.
            ++specks;
            lost += !bands[i];
        }
    EXPECT_GT(specks, 200);
    EXPECT_EQ(lost, 0);
}
