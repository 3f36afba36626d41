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

// The nearest hundredth of `value`, as a count of hundredths: the precision std::to_chars
// (fixed, 2) gives, and the same rounding. Where value * 100 lies next to a half, its own rounding
// could tip the result: there, and for values far beyond any picture, to_chars decides.
long long Hundredths(double value)
{
    const double scaled = value * 100;
    const double rounded = std::nearbyint(scaled);
    if (std::abs(scaled) < 1e9 && std::abs(std::abs(scaled - rounded) - 0.5) >= 1e-6)
        return (long long)rounded;
    char text[48];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    if (error != std::errc())
        return 0;
    long long hundredths = 0;
    for (const char* c = text; c != end; ++c)
        if (*c >= '0' && *c <= '9')
            hundredths = hundredths * 10 + (*c - '0');
    return text[0] == '-' ? -hundredths : hundredths;
}

struct Point
{
    long long x = 0;
    long long y = 0;
};

Point Rounded(const potrace_dpoint_t& p)
{
    return {Hundredths(p.x), Hundredths(p.y)};
}

long long FloorDiv(long long a, long long b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The pixels a shape can touch: its curves keep inside their control points' hull, and a
// coordinate on a pixel's border counts for the pixels on both sides.
struct PixelBox
{
    long long left = LLONG_MAX, top = LLONG_MAX, right = LLONG_MIN, bottom = LLONG_MIN;

    void Add(const Point& p)
    {
        left = std::min(left, FloorDiv(p.x - 1, 100));
        right = std::max(right, FloorDiv(p.x, 100));
        top = std::min(top, FloorDiv(p.y - 1, 100));
        bottom = std::max(bottom, FloorDiv(p.y, 100));
    }
    bool Touches(const PixelBox& o) const
    {
        return left <= o.right && o.left <= right && top <= o.bottom && o.top <= bottom;
    }
};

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

    // Each black shape with its holes (even-odd keeps the holes open); the shapes inside the
    // holes follow as shapes of their own. A loop rather than recursion: shapes can nest as deep
    // as the picture is wide. False when a write fails or the work is cancelled.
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
                Join(Box(shape));
                Curve(shape->curve);
                ++done;
                for (const potrace_path_t* hole = shape->childlist; hole; hole = hole->sibling) {
                    ++done;
                    Curve(hole->curve);
                    if (hole->childlist)
                        pending.push_back(hole->childlist);
                }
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
        ClosePath();
        return true;
    }

private:
    // Shapes that share no pixel go into one path: the black is the same, in fewer bytes. A
    // shape that may touch one already in the path starts a new one, so that no two outlines
    // of one path can cross and even-odd never opens a hole where two shapes overlap.
    void Join(const PixelBox& box)
    {
        const bool fits = m_inPath && m_members.size() < kShapesPerPath &&
                          std::none_of(m_members.begin(), m_members.end(),
                                       [&](const PixelBox& m) { return m.Touches(box); });
        if (!fits) {
            ClosePath();
            m_text += "<path d=\"";
            m_inPath = true;
            m_subpathStart = {};
        }
        m_members.push_back(box);
    }
    void ClosePath()
    {
        if (m_inPath)
            m_text += "\"/>\n";
        m_inPath = false;
        m_members.clear();
    }

    static PixelBox Box(const potrace_path_t* shape)
    {
        PixelBox box;
        auto add = [&box](const potrace_curve_t& curve) {
            for (int i = 0; i < curve.n; ++i)
                for (int k = curve.tag[i] == POTRACE_CURVETO ? 0 : 1; k < 3; ++k)
                    box.Add(Rounded(curve.c[i][k]));
        };
        add(shape->curve);
        for (const potrace_path_t* hole = shape->childlist; hole; hole = hole->sibling)
            add(hole->curve);
        return box;
    }

    // Relative commands in hundredths of a pixel (the group scales them): a letter only where
    // the command changes, a space only before a number that has no minus sign to part it.
    void Command(char letter)
    {
        if (letter != m_command) {
            m_text += letter;
            m_command = letter;
            m_afterLetter = true;
        }
    }
    void Number(long long value)
    {
        if (!m_afterLetter && value >= 0)
            m_text += ' ';
        m_afterLetter = false;
        Int(value);
    }
    void To(const Point& p)
    {
        Number(p.x - m_current.x);
        Number(p.y - m_current.y);
    }

    // One closed outline: potrace's segments end where the next begins, and the last ends at
    // the start.
    void Curve(const potrace_curve_t& curve)
    {
        if (curve.n <= 0)
            return;
        const Point start = Rounded(curve.c[curve.n - 1][2]);
        m_text += 'm';
        m_afterLetter = true;
        m_current = m_subpathStart;
        To(start);
        m_command = 'l'; // pairs after a move are lines
        m_subpathStart = m_current = start;
        for (int i = 0; i < curve.n; ++i) {
            const Point end = Rounded(curve.c[i][2]);
            if (curve.tag[i] == POTRACE_CURVETO) {
                Command('c'); // all three points from where the segment starts
                To(Rounded(curve.c[i][0]));
                To(Rounded(curve.c[i][1]));
                To(end);
                m_current = end;
            } else {
                Command('l');
                const Point corner = Rounded(curve.c[i][1]);
                To(corner);
                m_current = corner;
                // The closing line is the one the end of the outline draws.
                if (i + 1 < curve.n) {
                    To(end);
                    m_current = end;
                }
            }
        }
        m_text += 'z';
        m_command = 'z';
        m_current = start;
    }

    static constexpr std::size_t kShapesPerPath = 64;

    QIODevice& m_device;
    WorkProgress* m_progress;
    std::string m_text;
    bool m_ok = true;
    bool m_inPath = false;
    std::vector<PixelBox> m_members; // the shapes of the open path
    Point m_subpathStart;            // where the last outline began: a move is relative to it
    Point m_current;
    char m_command = 0;
    bool m_afterLetter = false;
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
    svg.Text("<g fill=\"#000\" fill-rule=\"evenodd\" transform=\"scale(.01)\">\n");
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
