// PDF pages through cairo's PDF surface: one picture a page, fitted inside the margins with its
// aspect kept, centred, the page turned to landscape when that shows the picture larger. The
// picture is brought to the page's dots at its resolution and embedded losslessly (Flate): a line
// picture as a 1-bit stencil, any other as 8-bit RGB, so that a rendering at that resolution gives
// back every embedded pixel, from a whole dot on.
#pragma once

#include <memory>
#include <optional>
#include <string>

class Image;
class QIODevice;

struct PdfPage
{
    double widthMm = 210; // A4, portrait; the page turns by itself
    double heightMm = 297;
    double marginMm = 10;
    int dpi = 300;
};

// The limits of the page settings, and why a page breaks them; nothing when it is fine.
constexpr int kMinPdfDpi = 72;
constexpr int kMaxPdfDpi = 1200;
constexpr double kMinPageMm = 20;
constexpr double kMaxPageMm = 2000;
std::optional<std::string> PdfPageRefusal(const PdfPage& page);

// Where a picture goes on the page, in dots at the page's resolution.
constexpr double kPointsPerInch = 72;
struct PdfPlacement
{
    bool landscape = false;
    double pageWidthPt = 0; // as the page is shown, turned or not
    double pageHeightPt = 0;
    int width = 0; // the picture's size on the page
    int height = 0;
    int left = 0; // whole dots from the page's left edge
    int top = 0;  // and from its top edge, as a rendering of the page counts its rows
};
PdfPlacement PlaceOnPage(const PdfPage& page, int pictureWidth, int pictureHeight);

// A PDF of several pages written to a device as they come.
class PdfBook
{
public:
    PdfBook(QIODevice& device, const PdfPage& page);
    ~PdfBook();
    PdfBook(const PdfBook&) = delete;
    PdfBook& operator=(const PdfBook&) = delete;

    // Adds the picture as the next page. False with the reason when it cannot be: the book is
    // then of no further use unless the reason was the picture's own memory.
    bool addPage(const Image& image, std::string& reason);
    int pages() const;
    // Ends the file. False with the reason when it cannot be written whole.
    bool finish(std::string& reason);

private:
    class Surface;
    std::unique_ptr<Surface> m_surface;
};

// One page holding the picture, on the default page.
bool WritePdf(const Image& image, QIODevice& device, std::string& reason);
