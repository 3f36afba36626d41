// PDF pages and books from the built quillet-batch, read back by poppler's own tools: pdfinfo for
// the pages, pdfimages for what is embedded, pdftoppm at the page's resolution for every pixel.
#include "Image.h"
#include "PdfWriter.h"
#include "ToolsTestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A picture of random black and white (or colour) pixels, saved as PNG.
void MakePicture(const std::filesystem::path& path, int width, int height, bool colour,
                 unsigned seed)
{
    Image image;
    ASSERT_TRUE(image.CreateEx(width, height, 24));
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned v = rng();
            image.SetPixel(x, y,
                           colour ? RGB(v, v >> 8, v >> 16)
                                  : (v & 1 ? RGB(0, 0, 0) : RGB(255, 255, 255)));
        }
    std::string reason;
    ASSERT_GE(image.Save(path, &reason), 0) << reason;
}

std::vector<COLORREF> Pixels(const Image& image, int left, int top, int width, int height)
{
    std::vector<COLORREF> pixels;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            pixels.push_back(image.GetPixel(x, y) & 0xFFFFFF);
    return pixels;
}

std::vector<COLORREF> PixelsOf(const std::filesystem::path& path, int width, int height)
{
    Image image;
    std::string reason;
    EXPECT_GE(image.Load(path, &reason), 0) << path << ": " << reason;
    return image.IsNull() ? std::vector<COLORREF>{} : Pixels(image, 0, 0, width, height);
}

struct Listed
{
    std::string type;
    int width = 0, height = 0;
    std::string colour;
    int bitsPerComponent = 0;
    std::string encoding;
};

// pdfimages -list, one entry an image.
std::vector<Listed> ImagesOf(const std::filesystem::path& pdf)
{
    const Outcome list = RunTool("pdfimages", {"-list", pdf.native()});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    std::vector<Listed> images;
    const std::vector<std::string> lines = Lines(list.out);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        int page = 0, number = 0, components = 0;
        Listed image;
        in >> page >> number >> image.type >> image.width >> image.height >> image.colour >>
            components >> image.bitsPerComponent >> image.encoding;
        images.push_back(image);
    }
    return images;
}

class BatchPdf : public ScratchFolderTest
{
};

// A small page at a low resolution keeps the renderings quick: 60 x 40 mm at 100 dpi with 5 mm
// margins leaves 196 x 118 dots.
const std::vector<std::string> kPage = {"--page", "60x40mm", "--dpi", "100", "--margin", "5mm"};
constexpr PdfPage kPdfPage{60, 40, 5, 100};

TEST_F(BatchPdf, BookPagesGiveBackEveryPixelAtThePagesResolution)
{
    // Lines at the very size of the room (nothing resampled), colours turned to fit it best
    // upright, and lines four times too large (shrunk).
    MakePicture(Path("lines.png"), 196, 118, false, 1);
    MakePicture(Path("colours.png"), 59, 98, true, 2);
    MakePicture(Path("large.png"), 784, 472, false, 3);
    std::vector<std::string> args = kPage;
    args.insert(args.end(),
                {P("lines.png"), P("colours.png"), P("large.png"), "-o", P("book.pdf")});
    const Outcome run = RunBatch(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::vector<Listed> images = ImagesOf(Path("book.pdf"));
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].type, "stencil");
    EXPECT_EQ(images[0].bitsPerComponent, 1);
    EXPECT_EQ(images[1].type, "image");
    EXPECT_EQ(images[1].colour, "rgb");
    EXPECT_EQ(images[1].bitsPerComponent, 8);
    EXPECT_EQ(images[2].type, "stencil");
    for (const Listed& image : images)
        EXPECT_EQ(image.encoding, "image") << "Flate, not JPEG"; // pdfimages' name for Flate

    const struct
    {
        const char* file;
        int width, height;
    } pages[] = {{"lines.png", 196, 118}, {"colours.png", 59, 98}, {"large.png", 784, 472}};
    ASSERT_EQ(RunTool("pdfimages", {"-png", P("book.pdf"), P("embedded")}).exitCode, 0);
    // poppler interpolates a colour image drawn at less than four times its size whatever the
    // file says, so the colour page is rendered at four times the page's resolution, where each
    // pixel must come out as a 4 x 4 block; line pictures (stencils) render exactly as they are.
    ASSERT_EQ(RunTool("pdftoppm", {"-r", "100", "-png", P("book.pdf"), P("page")}).exitCode, 0);
    ASSERT_EQ(
        RunTool("pdftoppm", {"-r", "400", "-f", "2", "-l", "2", "-png", P("book.pdf"), P("x4")})
            .exitCode,
        0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(pages[i].file);
        const PdfPlacement place = PlaceOnPage(kPdfPage, pages[i].width, pages[i].height);
        EXPECT_EQ(images[std::size_t(i)].width, place.width);
        EXPECT_EQ(images[std::size_t(i)].height, place.height);
        const int zoom = i == 1 ? 4 : 1;
        Image rendered;
        ASSERT_GE(
            rendered.Load(Path(i == 1 ? "x4-2.png" : "page-" + std::to_string(i + 1) + ".png")), 0);
        std::vector<COLORREF> embedded =
            PixelsOf(Path("embedded-00" + std::to_string(i) + ".png"), place.width, place.height);
        ASSERT_EQ(embedded.size(), std::size_t(place.width) * std::size_t(place.height));
        if (i == 0) { // nothing resampled: the very pixels of the picture
            EXPECT_EQ(embedded, PixelsOf(Path("lines.png"), 196, 118));
        }
        int wrong = 0, marks = 0;
        for (int y = 0; y < rendered.GetHeight(); ++y)
            for (int x = 0; x < rendered.GetWidth(); ++x) {
                const COLORREF shown = rendered.GetPixel(x, y) & 0xFFFFFF;
                const int px = x / zoom - place.left, py = y / zoom - place.top;
                if (px < 0 || py < 0 || px >= place.width || py >= place.height)
                    marks += shown != RGB(255, 255, 255);
                else
                    wrong += shown !=
                             embedded[std::size_t(py) * std::size_t(place.width) + std::size_t(px)];
            }
        EXPECT_EQ(wrong, 0) << "pixels that differ from the embedded picture";
        EXPECT_EQ(marks, 0) << "marks outside the picture";
    }

    const Outcome info = RunTool("pdfinfo", {"-f", "1", "-l", "3", P("book.pdf")});
    EXPECT_NE(info.out.find("Pages:           3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page    1 size:  170.079 x 113.386 pts"), std::string::npos)
        << "landscape";
    EXPECT_NE(info.out.find("Page    2 size:  113.386 x 170.079 pts"), std::string::npos)
        << "portrait";
}

TEST_F(BatchPdf, AFailedInputIsLeftOutAndTheBookStillWritten)
{
    MakePicture(Path("a.png"), 30, 20, false, 4);
    WriteBytes(Path("broken.png"), "not a picture");
    std::vector<std::string> args = kPage;
    args.insert(args.end(), {"--outline", P("a.png"), P("broken.png"), P("missing.png"), P("a.png"),
                             "-o", P("book.pdf")});
    const Outcome run = RunBatch(args);
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("quillet-batch: " + P("broken.png") + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "quillet-batch: " + P("missing.png") + ": file not found");
    EXPECT_EQ(ImagesOf(Path("book.pdf")).size(), 2u);

    // With no page left there is no book, and an existing file stays as it was.
    WriteBytes(Path("kept.pdf"), "an existing file");
    args = kPage;
    args.insert(args.end(), {P("broken.png"), P("missing.png"), "-o", P("kept.pdf")});
    EXPECT_EQ(RunBatch(args).exitCode, 1);
    EXPECT_EQ(ReadBytes(Path("kept.pdf")), "an existing file");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path("")))
        ++files;
    EXPECT_EQ(files, 4) << "no temporary file left";
}

TEST_F(BatchPdf, OnePageIsA4At300DpiByDefaultAndTheSameEachTime)
{
    MakePicture(Path("a.png"), 400, 300, false, 5);
    ASSERT_EQ(RunBatch({P("a.png"), P("one.pdf")}).exitCode, 0);
    ASSERT_EQ(RunBatch({P("a.png"), "-o", P("two.pdf")}).exitCode, 0);
    EXPECT_EQ(ReadBytes(Path("one.pdf")), ReadBytes(Path("two.pdf")));
    const Outcome info = RunTool("pdfinfo", {P("one.pdf")});
    EXPECT_NE(info.out.find("Page size:       841.89 x 595.276 pts (A4)"), std::string::npos)
        << info.out;
    const std::vector<Listed> images = ImagesOf(Path("one.pdf"));
    ASSERT_EQ(images.size(), 1u);
    // 277 mm across the turned page inside 10 mm margins is 3271.65 dots; 4:3 gives 2244 rows.
    EXPECT_EQ(images[0].height, 2244);
    EXPECT_EQ(images[0].width, 2992);

    // Image::Save, as the window's Save As writes it, makes the same page.
    std::string reason;
    Image image;
    ASSERT_GE(image.Load(Path("a.png")), 0);
    ASSERT_GE(image.Save(Path("window.pdf"), &reason), 0) << reason;
    EXPECT_EQ(ReadBytes(Path("window.pdf")), ReadBytes(Path("one.pdf")));
}

TEST_F(BatchPdf, PageOptionsAreCheckedOnTheCommandLine)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--page", "a5"}, "page 'a5' is not a4, letter or WIDTHxHEIGHTmm"},
        {{"--page", "10x10mm"}, "page 10 x 10 mm is not from 20 to 2000 mm a side"},
        {{"--dpi", "71"}, "dpi 71 is not from 72 to 1200"},
        {{"--dpi", "3x"}, "dpi '3x' is not a whole number"},
        {{"--margin", "105mm"}, "margin 105 mm leaves no room on a 210 x 297 mm page"},
        {{"--margin", "10"}, "margin '10' is not a length such as 10mm, 1cm, 0.5in or 36pt"},
        {{"--page", "2000x2000mm", "--dpi", "600"},
         "page 2000 x 2000 mm at 600 dpi is over 32767 dots a side"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"in.png", P("out.pdf")});
        const Outcome run = RunBatch(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "quillet-batch: " + message + " (see --help)\n");
    }
    EXPECT_EQ(RunBatch({"--dpi", "200", "in.png", P("out.png")}).err,
              "quillet-batch: --page, --dpi and --margin go with PDF results (see --help)\n");
    EXPECT_EQ(RunBatch({"a.png", "b.png", P("out.png")}).err,
              "quillet-batch: more than one INPUT needs --out-dir DIR, or -o BOOK.pdf (see "
              "--help)\n");
}

} // namespace
