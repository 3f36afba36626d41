// The page's settings and the picture's place on it, apart from the writer so that checking a
// page needs no cairo.
#include "PdfWriter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double kMmPerInch = 25.4;
// cairo's image surfaces hold at most this many pixels a side.
constexpr int kMostDots = 32767;

// Drops the zeros of to_string's six decimals, then a bare point: 25.400000 gives 25.4, and
// 100.000000 gives 100, since the point shields the whole part's zeros.
std::string Number(double value)
{
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

double Dots(double mm, int dpi)
{
    return mm * dpi / kMmPerInch;
}

} // namespace

// Returns the first refusal found, or nothing for a page that can be used. The dpi and the sides
// are checked before the sums that use them.
std::optional<std::string> PdfPageRefusal(const PdfPage& page)
{
    if (page.dpi < kMinPdfDpi || page.dpi > kMaxPdfDpi)
        return "dpi " + std::to_string(page.dpi) + " is not from " + std::to_string(kMinPdfDpi) +
               " to " + std::to_string(kMaxPdfDpi);
    const std::string size = Number(page.widthMm) + " x " + Number(page.heightMm) + " mm";
    // Written as a negated "in range", so a NaN side, which fails every comparison, is refused
    // too.
    if (!(page.widthMm >= kMinPageMm && page.heightMm >= kMinPageMm && page.widthMm <= kMaxPageMm &&
          page.heightMm <= kMaxPageMm))
        return "page " + size + " is not from " + Number(kMinPageMm) + " to " + Number(kMaxPageMm) +
               " mm a side";
    // A side of 1000 mm at 1000 dpi, for example, would be 39370 dots.
    if (std::max(Dots(page.widthMm, page.dpi), Dots(page.heightMm, page.dpi)) > kMostDots)
        return "page " + size + " at " + std::to_string(page.dpi) + " dpi is over " +
               std::to_string(kMostDots) + " dots a side";
    // The shorter side decides: it must keep at least one dot between its two margins.
    const double room = std::min(page.widthMm, page.heightMm) - 2 * page.marginMm;
    if (!(page.marginMm >= 0) || Dots(room, page.dpi) < 1)
        return "margin " + Number(page.marginMm) + " mm leaves no room on a " + size + " page";
    return std::nullopt;
}

// Expects a page that PdfPageRefusal accepts and picture sides above 0, as it divides by them. At
// 254 dpi, a 210 x 297 mm page with 10 mm margins has room for 1900 x 2770 dots; a 2770 x 1000
// picture fits at 0.69 upright and 1.0 turned, so the page is turned and the picture lands at left
// 100, top 550.
PdfPlacement PlaceOnPage(const PdfPage& page, int pictureWidth, int pictureHeight)
{
    // The room inside the margins in whole dots, the picture's scale that fits it either way up.
    const auto fit = [&](double widthMm, double heightMm, int& areaW, int& areaH) {
        // The tiny addition keeps a whole number of dots that came out as 299.9999999999 from
        // being floored to 299.
        areaW = std::max(1, int(std::floor(Dots(widthMm - 2 * page.marginMm, page.dpi) + 1e-9)));
        areaH = std::max(1, int(std::floor(Dots(heightMm - 2 * page.marginMm, page.dpi) + 1e-9)));
        return std::min(double(areaW) / pictureWidth, double(areaH) / pictureHeight);
    };
    int portraitW, portraitH, landscapeW, landscapeH;
    const double portrait = fit(page.widthMm, page.heightMm, portraitW, portraitH);
    const double landscape = fit(page.heightMm, page.widthMm, landscapeW, landscapeH);

    PdfPlacement place;
    // Means the page's sides are swapped, whatever shape it was given in; a tie keeps them as
    // given.
    place.landscape = landscape > portrait;
    const double scale = place.landscape ? landscape : portrait;
    const double widthMm = place.landscape ? page.heightMm : page.widthMm;
    const double heightMm = place.landscape ? page.widthMm : page.heightMm;
    place.pageWidthPt = widthMm / kMmPerInch * kPointsPerInch;
    place.pageHeightPt = heightMm / kMmPerInch * kPointsPerInch;
    // Rounding could give a very thin picture no dots, or exceed the room, hence the clamp at both
    // ends.
    place.width = std::clamp(int(std::lround(pictureWidth * scale)), 1,
                             place.landscape ? landscapeW : portraitW);
    place.height = std::clamp(int(std::lround(pictureHeight * scale)), 1,
                              place.landscape ? landscapeH : portraitH);
    // Centred on the whole page, which also centres it between the equal margins.
    place.left = int(std::lround((Dots(widthMm, page.dpi) - place.width) / 2));
    place.top = int(std::lround((Dots(heightMm, page.dpi) - place.height) / 2));
    return place;
}
