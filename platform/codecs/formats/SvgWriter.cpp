#include "SvgWriter.h"

#include "Image.h"
#include "LargePageArena.h"
#include "LineControls.h"
#include "Reasons.h"
#include "WorkProgress.h"

#include <QIODevice>

#include <potracelib.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace SvgTracer {

namespace {

constexpr int kWordBits = int(sizeof(potrace_word) * CHAR_BIT);
// Written out whenever this much text has piled up.
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
// The shares of the whole that reading the pixels and tracing them take, roughly; writing the
// text takes the rest.
constexpr double kPixelsDone = 0.05;
constexpr double kTraceDone = 0.55;
// potrace's settings: specks of up to this many pixels dropped (0: none), and its corner
// threshold (0 gives polygons, potrace's own default 1 rounds most corners off).
constexpr int kSpeckPixels = 0;
constexpr double kCornerThreshold = 0.2;

// Transparent parts are traced as if over white.
bool IsDarkOverWhite(unsigned r, unsigned g, unsigned b, unsigned a)
{
    const auto blend = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return IsDark(blend(r), blend(g), blend(b));
}

// One byte a pixel of row y into `dark`: 1 for black, 0 for white. No branch on the pixels: a
// line picture's black and white alternate too often for a prediction to hold.
void DarkRow(const Image& image, int y, std::uint8_t* dark)
{
    const int width = image.GetWidth();
    const int bpp = image.GetBPP();
    const std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
    if (bpp == 24) {
        for (int x = 0; x < width; ++x, row += 3)
            dark[x] = IsDark(row[2], row[1], row[0]);
    } else if (bpp == 32 && image.HasAlphaChannel()) {
        for (int x = 0; x < width; ++x, row += 4)
            dark[x] = IsDarkOverWhite(row[2], row[1], row[0], row[3]);
    } else if (bpp == 32) {
        for (int x = 0; x < width; ++x, row += 4)
            dark[x] = IsDark(row[2], row[1], row[0]);
    } else {
        for (int x = 0; x < width; ++x) {
            const COLORREF c = image.GetPixel(x, y);
            dark[x] = IsDark(GetRValue(c), GetGValue(c), GetBValue(c));
        }
    }
}

// A picture with transparent parts is drawn with none behind it, so that they stay transparent.
bool HasTransparency(const Image& image)
{
    if (image.GetBPP() != 32 || !image.HasAlphaChannel())
        return false;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        std::uint8_t opaque = 255;
        for (int x = 0; x < image.GetWidth(); ++x)
            opaque &= row[4 * x + 3];
        if (opaque != 255)
            return true;
    }
    return false;
}

// Writes `value` at `out` as std::to_chars(fixed, 2) does, less trailing zeros and a bare point
// ("12.5", "3", "-0.25", "-0" for a small negative), and returns the end. The hundredths are the
// nearest integer to value * 100 unless that product lies next to a half, where its own rounding
// could tip the result: there, and for values far beyond any picture, to_chars decides.
char* Hundredths(char* out, double value)
{
    const double scaled = std::abs(value) * 100;
    const double rounded = std::nearbyint(scaled);
    if (!(scaled < 1e9) || std::abs(std::abs(scaled - rounded) - 0.5) < 1e-6) {
        char* const start = out;
        auto [end, error] = std::to_chars(out, out + 32, value, std::chars_format::fixed, 2);
        if (error != std::errc())
            return start;
        while (end[-1] == '0' && std::memchr(start, '.', std::size_t(end - start)))
            --end;
        if (end[-1] == '.')
            --end;
        return end;
    }
    if (std::signbit(value))
        *out++ = '-';
    const auto hundredths = std::uint64_t(rounded);
    out = std::to_chars(out, out + 20, hundredths / 100).ptr;
    const auto fraction = unsigned(hundredths % 100);
    if (fraction != 0) {
        *out++ = '.';
        *out++ = char('0' + fraction / 10);
        if (fraction % 10 != 0)
            *out++ = char('0' + fraction % 10);
    }
    return out;
}

struct ParamDeleter
{
    void operator()(potrace_param_t* param) const { potrace_param_free(param); }
};
struct StateDeleter
{
    void operator()(potrace_state_t* state) const { potrace_state_free(state); }
};

bool Stopped(const WorkProgress* progress)
{
    return progress && progress->Cancelled();
}

class SvgWriter
{
public:
    SvgWriter(QIODevice& device, WorkProgress* progress) : m_device(device), m_progress(progress)
    {
        m_text.reserve(kChunkBytes + 256);
    }

    void Text(const char* text) { m_text += text; }
    void Number(double value)
    {
        // Two decimals: a hundredth of a pixel is below anything a renderer shows.
        char digits[48];
        m_text.append(digits, Hundredths(digits, value));
    }
    void Point(const potrace_dpoint_t& p)
    {
        Number(p.x);
        m_text += ' ';
        Number(p.y);
    }
    void Int(long long value)
    {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        m_text.append(digits, error == std::errc() ? end : digits);
    }
    // False once a write has failed; nothing more is written then.
    bool Flush(bool force = false)
    {
        if (!m_ok || (!force && m_text.size() < kChunkBytes))
            return m_ok;
        m_ok = m_device.write(m_text.data(), qint64(m_text.size())) == qint64(m_text.size());
        m_text.clear();
        return m_ok;
    }

    // One closed outline: potrace's segments end where the next begins, and the last ends at
    // the start.
    void Curve(const potrace_curve_t& curve)
    {
        if (curve.n <= 0)
            return;
        m_text += 'M';
        Point(curve.c[curve.n - 1][2]);
        for (int i = 0; i < curve.n; ++i) {
            if (curve.tag[i] == POTRACE_CURVETO) {
                m_text += 'C';
                Point(curve.c[i][0]);
                m_text += ' ';
                Point(curve.c[i][1]);
                m_text += ' ';
                Point(curve.c[i][2]);
            } else {
                m_text += 'L';
                Point(curve.c[i][1]);
                m_text += ' ';
                Point(curve.c[i][2]);
            }
        }
        m_text += 'Z';
    }

    // Each black shape with its holes as one path (even-odd keeps the holes open); the shapes
    // inside the holes follow as paths of their own. A loop rather than recursion: shapes can
    // nest as deep as the picture is wide. False when a write fails or the work is cancelled.
    bool Shapes(const potrace_path_t* top)
    {
        std::size_t total = 0;
        for (const potrace_path_t* p = top; p; p = p->next)
            ++total;
        std::size_t done = 0;
        std::vector<const potrace_path_t*> pending{top};
        while (!pending.empty()) {
            const potrace_path_t* shape = pending.back();
            pending.pop_back();
            for (; shape; shape = shape->sibling) {
                m_text += "<path d=\"";
                Curve(shape->curve);
                ++done;
                for (const potrace_path_t* hole = shape->childlist; hole; hole = hole->sibling) {
                    ++done;
                    Curve(hole->curve);
                    if (hole->childlist)
                        pending.push_back(hole->childlist);
                }
                m_text += "\"/>\n";
                if (m_text.size() >= kChunkBytes && m_progress) {
                    m_progress->SetFraction(kTraceDone +
                                            (1 - kTraceDone) * double(done) / double(total));
                    if (m_progress->Cancelled())
                        return false;
                }
                if (!Flush())
                    return false;
            }
        }
        return true;
    }

private:
    QIODevice& m_device;
    WorkProgress* m_progress;
    std::string m_text;
    bool m_ok = true;
};

} // namespace

std::vector<bool> BlackPixels(const Image& image)
{
    const std::size_t width = std::size_t(image.GetWidth());
    std::vector<bool> black(width * std::size_t(image.GetHeight()));
    std::vector<std::uint8_t> dark(width);
    for (int y = 0; y < image.GetHeight(); ++y) {
        DarkRow(image, y, dark.data());
        std::copy(dark.begin(), dark.end(), black.begin() + std::ptrdiff_t(y * width));
    }
    return black;
}

bool WriteSvg(const Image& image, QIODevice& device, std::string& reason, WorkProgress* progress)
{
    if (image.IsNull()) {
        reason = Reasons::English(Reason::NoPictureToSave);
        return false;
    }
    const int width = image.GetWidth();
    const int height = image.GetHeight();

    // potrace's bitmap: rows of whole words, leftmost pixel in the top bit. Row y of the picture
    // is potrace's row y, so its coordinates come out with y growing downwards as SVG's do.
    const int wordsPerRow = (width + kWordBits - 1) / kWordBits;
    std::vector<potrace_word> words(std::size_t(wordsPerRow) * std::size_t(height));
    // Whole words of it: the pixels past the right edge stay white.
    std::vector<std::uint8_t> dark(std::size_t(wordsPerRow) * kWordBits, 0);
    for (int y = 0; y < height; ++y) {
        if (progress && y % 256 == 0) {
            progress->SetFraction(kPixelsDone * y / height);
            if (progress->Cancelled())
                break;
        }
        DarkRow(image, y, dark.data());
        potrace_word* out = words.data() + std::ptrdiff_t(y) * wordsPerRow;
        for (int w = 0; w < wordsPerRow; ++w) {
            const std::uint8_t* pixel = dark.data() + std::ptrdiff_t(w) * kWordBits;
            potrace_word bits = 0;
            for (int i = 0; i < kWordBits; ++i)
                bits = bits << 1 | pixel[i];
            out[w] = bits;
        }
    }
    potrace_bitmap_t bitmap{width, height, wordsPerRow, words.data()};

    const std::unique_ptr<potrace_param_t, ParamDeleter> param(potrace_param_default());
    if (!param)
        throw std::bad_alloc();
    // Chosen so that a dense photo outline renders back as its bitmap (98 % of pixels or more at
    // 1:1): every speck kept, and corners wherever the outline turns by more than a little, as
    // the pixels do; long smooth runs still become curves (opticurve, potrace's tolerance).
    param->turdsize = kSpeckPixels;
    param->alphamax = kCornerThreshold;
    param->opticurve = 1;
    if (progress) {
        param->progress.callback = [](double done, void* data) {
            static_cast<WorkProgress*>(data)->SetFraction(done);
        };
        param->progress.data = progress;
        param->progress.min = kPixelsDone;
        param->progress.max = kTraceDone;
        param->progress.epsilon = 0.01;
    }
    // potrace has no way to stop a trace once begun; the writing below does.
    if (Stopped(progress)) {
        reason = Reasons::English(Reason::Cancelled);
        return false;
    }
    // potrace's outlines in large pages, given back once the text is written (the arena is
    // emptied when it goes, after the state that lives in it).
    LargePageArena arena;
    const std::unique_ptr<potrace_state_t, StateDeleter> state(potrace_trace(param.get(), &bitmap));
    arena.Leave();
    if (!state || state->status != POTRACE_STATUS_OK)
        throw std::bad_alloc(); // potrace fails only when memory runs out
    words = {};

    if (Stopped(progress)) {
        reason = Reasons::English(Reason::Cancelled);
        return false;
    }

    SvgWriter svg(device, progress);
    svg.Text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"");
    svg.Int(width);
    svg.Text("\" height=\"");
    svg.Int(height);
    svg.Text("\" viewBox=\"0 0 ");
    svg.Int(width);
    svg.Text(" ");
    svg.Int(height);
    svg.Text("\">\n");
    if (!HasTransparency(image))
        svg.Text("<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n");
    svg.Text("<g fill=\"#000\" fill-rule=\"evenodd\">\n");
    if (!svg.Shapes(state->plist)) {
        reason = Stopped(progress) ? Reasons::English(Reason::Cancelled)
                                   : Reasons::English(Reason::CannotWriteFileBecause,
                                                      device.errorString().toStdString());
        return false;
    }
    svg.Text("</g>\n</svg>\n");
    if (!svg.Flush(true)) {
        reason =
            Reasons::English(Reason::CannotWriteFileBecause, device.errorString().toStdString());
        return false;
    }
    return true;
}

} // namespace SvgTracer
