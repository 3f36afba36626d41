#include "SvgWriter.h"

#include "BandSettings.h"
#include "HelperPool.h"
#include "Image.h"
#include "LargePageArena.h"
#include "LineControls.h"
#include "Reasons.h"
#include "WorkProgress.h"

#include <QIODevice>

#include <potracelib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <numeric>

namespace SvgTracer {

namespace {

constexpr int kWordBits = int(sizeof(potrace_word) * CHAR_BIT);
// The share of the whole that reading the pixels takes, roughly; the bands take the rest.
constexpr double kPixelsDone = 0.05;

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

bool Stopped(const WorkProgress* progress)
{
    return progress && progress->Cancelled();
}

void AppendInt(std::string& text, long long value)
{
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, error == std::errc() ? end : digits);
}

// potrace's outlines as path text, in hundredths of a pixel (the group around them scales them),
// moved down by the rows above the bitmap they were traced in.
class TracedText
{
public:
    TracedText(std::string& text, int top) : m_text(text), m_top(100LL * top) {}

    // Each black shape with its holes (even-odd keeps the holes open); the shapes inside the
    // holes follow as shapes of their own. A loop rather than recursion: shapes can nest as deep
    // as the picture is wide.
    void Shapes(const potrace_path_t* top)
    {
        std::vector<const potrace_path_t*> pending{top};
        while (!pending.empty()) {
            const potrace_path_t* shape = pending.back();
            pending.pop_back();
            for (; shape; shape = shape->sibling) {
                Join(Box(shape));
                Curve(shape->curve);
                for (const potrace_path_t* hole = shape->childlist; hole; hole = hole->sibling) {
                    Curve(hole->curve);
                    if (hole->childlist)
                        pending.push_back(hole->childlist);
                }
            }
        }
        ClosePath();
    }

private:
    Point At(const potrace_dpoint_t& p) const
    {
        Point point = Rounded(p);
        point.y += m_top;
        return point;
    }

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

    PixelBox Box(const potrace_path_t* shape) const
    {
        PixelBox box;
        auto add = [&](const potrace_curve_t& curve) {
            for (int i = 0; i < curve.n; ++i)
                for (int k = curve.tag[i] == POTRACE_CURVETO ? 0 : 1; k < 3; ++k)
                    box.Add(At(curve.c[i][k]));
        };
        add(shape->curve);
        for (const potrace_path_t* hole = shape->childlist; hole; hole = hole->sibling)
            add(hole->curve);
        return box;
    }

    // Relative commands: a letter only where the command changes, a space only before a number
    // that has no minus sign to part it.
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
        AppendInt(m_text, value);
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
        const Point start = At(curve.c[curve.n - 1][2]);
        m_text += 'm';
        m_afterLetter = true;
        m_current = m_subpathStart;
        To(start);
        m_command = 'l'; // pairs after a move are lines
        m_subpathStart = m_current = start;
        for (int i = 0; i < curve.n; ++i) {
            const Point end = At(curve.c[i][2]);
            if (curve.tag[i] == POTRACE_CURVETO) {
                Command('c'); // all three points from where the segment starts
                To(At(curve.c[i][0]));
                To(At(curve.c[i][1]));
                To(end);
                m_current = end;
            } else {
                Command('l');
                const Point corner = At(curve.c[i][1]);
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

    std::string& m_text;
    long long m_top;
    bool m_inPath = false;
    std::vector<PixelBox> m_members; // the shapes of the open path
    Point m_subpathStart;            // where the last outline began: a move is relative to it
    Point m_current;
    char m_command = 0;
    bool m_afterLetter = false;
};

// A horizontal run of black pixels: row y, columns left up to (not including) end.
struct Run
{
    int y = 0;
    int left = 0;
    int end = 0;
};

// Shapes of a few pixels as the squares of their pixels, in whole pixels: smoothing has nothing
// to round off there, and a square is a handful of bytes.
class PixelText
{
public:
    explicit PixelText(std::string& text) : m_text(text) {}
    ~PixelText() { ClosePath(); }

    // The runs of one shape, in rows top-down; runs of the same columns on rows below each other
    // make one rectangle.
    void Shape(const Run* runs, int count)
    {
        m_used.assign(std::size_t(count), false);
        for (int i = 0; i < count; ++i) {
            if (m_used[std::size_t(i)])
                continue;
            int rows = 1;
            for (int j = i + 1; j < count && runs[j].y <= runs[i].y + rows; ++j)
                if (!m_used[std::size_t(j)] && runs[j].y == runs[i].y + rows &&
                    runs[j].left == runs[i].left && runs[j].end == runs[i].end) {
                    m_used[std::size_t(j)] = true;
                    ++rows;
                }
            Rectangle(runs[i].left, runs[i].y, runs[i].end - runs[i].left, rows);
        }
    }

private:
    // Rectangles never overlap, so any number of them share a path; a few thousand to a path
    // keep each attribute short for the readers.
    void Rectangle(int x, int y, int width, int height)
    {
        if (m_count == kRectanglesPerPath)
            ClosePath();
        if (m_count == 0) {
            m_text += "<path d=\"";
            m_x = m_y = 0;
        }
        ++m_count;
        m_text += 'm';
        AppendInt(m_text, x - m_x);
        if (y >= m_y)
            m_text += ' ';
        AppendInt(m_text, y - m_y);
        m_text += 'h';
        AppendInt(m_text, width);
        m_text += 'v';
        AppendInt(m_text, height);
        m_text += 'h';
        AppendInt(m_text, -width);
        m_text += 'z';
        m_x = x;
        m_y = y;
    }
    void ClosePath()
    {
        if (m_count)
            m_text += "\"/>\n";
        m_count = 0;
    }

    static constexpr int kRectanglesPerPath = 4096;

    std::string& m_text;
    std::vector<bool> m_used;
    int m_count = 0;
    int m_x = 0; // where the last rectangle began: a move is relative to it
    int m_y = 0;
};

// The black pixels in potrace's layout: rows of whole words, leftmost pixel in the top bit,
// the pixels past the right edge white.
struct BlackBits
{
    int width = 0;
    int height = 0;
    int wordsPerRow = 0;
    std::vector<potrace_word> words;

    BlackBits(int w, int h)
        : width(w), height(h), wordsPerRow((w + kWordBits - 1) / kWordBits),
          words(std::size_t(wordsPerRow) * std::size_t(h), 0)
    {
    }
    potrace_word* Row(int y) { return words.data() + std::ptrdiff_t(y) * wordsPerRow; }
    const potrace_word* Row(int y) const { return words.data() + std::ptrdiff_t(y) * wordsPerRow; }
};

// The first column from x on whose pixel is black (or white), `width` when there is none.
int NextPixel(const potrace_word* row, int x, int width, bool black)
{
    if (x >= width)
        return width;
    int w = x / kWordBits;
    potrace_word word = (black ? row[w] : ~row[w]) & (~potrace_word(0) >> (x % kWordBits));
    while (!word) {
        if (++w * kWordBits >= width)
            return width;
        word = black ? row[w] : ~row[w];
    }
    return std::min(width, w * kWordBits + std::countl_zero(word));
}

void RowRuns(const potrace_word* row, int width, int y, std::vector<Run>& runs)
{
    for (int x = NextPixel(row, 0, width, true); x < width;) {
        const int end = NextPixel(row, x, width, false);
        runs.push_back({y, x, end});
        x = NextPixel(row, end, width, true);
    }
}

void SetRun(potrace_word* row, int left, int end)
{
    for (int x = left; x < end;) {
        const int bit = x % kWordBits;
        const int count = std::min(end - x, kWordBits - bit);
        const potrace_word ones =
            count == kWordBits ? ~potrace_word(0) : ((potrace_word(1) << count) - 1);
        row[x / kWordBits] |= ones << (kWordBits - bit - count);
        x += count;
    }
}

int Find(std::vector<int>& parent, int i)
{
    while (parent[std::size_t(i)] != i) {
        parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
        i = parent[std::size_t(i)];
    }
    return i;
}

// The picture is traced in bands of this many rows, each on its own (a shape's outline depends
// on its own pixels alone), on the helper threads; a second set of bands, half a band down,
// takes the shapes that cross the first set's edges, and shapes taller than that are traced on
// their own at the end.
constexpr int kBandRows = 64;
// At most about this many pixels go to potrace at a time.
constexpr long long kTracePixels = 16384;

struct ParamDeleter
{
    void operator()(potrace_param_t* param) const { potrace_param_free(param); }
};
struct StateDeleter
{
    void operator()(potrace_state_t* state) const { potrace_state_free(state); }
};

using Param = std::unique_ptr<potrace_param_t, ParamDeleter>;

Param TraceParam()
{
    Param param(potrace_param_default());
    if (!param)
        throw std::bad_alloc();
    // Chosen so that a dense photo outline renders back as its bitmap (98 % of pixels or more at
    // 1:1): every speck kept, and corners wherever the outline turns by more than a little, as
    // the pixels do; long smooth runs still become curves (opticurve, potrace's tolerance).
    param->turdsize = kSpeckPixels;
    param->alphamax = kCornerThreshold;
    param->opticurve = 1;
    return param;
}

// Traces `rows` rows of `bits` from `top` down and appends the outlines to `text`.
void TraceInto(const potrace_param_t& param, BlackBits& bits, int top, std::string& text)
{
    potrace_bitmap_t bitmap{bits.width, bits.height, bits.wordsPerRow, bits.words.data()};
    const std::unique_ptr<potrace_state_t, StateDeleter> state(potrace_trace(&param, &bitmap));
    if (!state || state->status != POTRACE_STATUS_OK)
        throw std::bad_alloc(); // potrace fails only when memory runs out
    if (!state->plist)
        return;
    text += "<g transform=\"scale(.01)\">\n";
    TracedText(text, top).Shapes(state->plist);
    text += "</g>\n";
}

// One band's shapes as text. The first set of bands takes the shapes that lie wholly inside a
// band; the second (`straddling`) those wholly inside one of its bands that cross an edge of the
// first, and gives one run of each shape that fits in neither as a seed for the last trace.
void TraceBand(const BlackBits& bits, int top, int bottom, bool straddling,
               const potrace_param_t& param, std::string& text, std::vector<Run>& seeds)
{
    const int width = bits.width;
    std::vector<Run> runs;
    std::vector<int> rowStart;
    for (int y = top; y < bottom; ++y) {
        rowStart.push_back(int(runs.size()));
        RowRuns(bits.Row(y), width, y, runs);
    }
    rowStart.push_back(int(runs.size()));
    if (runs.empty())
        return;

    // Runs that touch, diagonals included, belong to one shape.
    std::vector<int> parent(runs.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (std::size_t r = 1; r + 1 < rowStart.size(); ++r) {
        int above = rowStart[r - 1];
        for (int i = rowStart[r]; i < rowStart[r + 1]; ++i) {
            const Run& run = runs[std::size_t(i)];
            while (above < rowStart[r] && runs[std::size_t(above)].end < run.left)
                ++above;
            for (int a = above; a < rowStart[r] && runs[std::size_t(a)].left <= run.end; ++a) {
                const int p = Find(parent, a);
                const int q = Find(parent, i);
                parent[std::size_t(std::max(p, q))] = std::min(p, q);
            }
        }
    }

    // Whether a run touches a black pixel of the row beyond the band's edge.
    const auto touches = [&](const Run& run, int y) {
        return NextPixel(bits.Row(y), std::max(0, run.left - 1), width, true) <=
               std::min(width - 1, run.end);
    };
    struct Shape
    {
        long long pixels = 0;
        int top = INT_MAX;
        int bottom = INT_MIN;
        int left = INT_MAX;
        bool crosses = false;
        int first = 0; // into the runs ordered by shape
        int count = 0;
    };
    std::vector<int> shapeOf(runs.size());
    std::vector<Shape> shapes;
    std::vector<int> index(runs.size(), -1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int root = Find(parent, int(i));
        if (index[std::size_t(root)] < 0) {
            index[std::size_t(root)] = int(shapes.size());
            shapes.emplace_back();
        }
        const int s = index[std::size_t(root)];
        shapeOf[i] = s;
        Shape& shape = shapes[std::size_t(s)];
        const Run& run = runs[i];
        shape.pixels += run.end - run.left;
        shape.top = std::min(shape.top, run.y);
        shape.bottom = std::max(shape.bottom, run.y);
        shape.left = std::min(shape.left, run.left);
        ++shape.count;
        if ((run.y == top && top > 0 && touches(run, top - 1)) ||
            (run.y == bottom - 1 && bottom < bits.height && touches(run, bottom)))
            shape.crosses = true;
    }
    // The runs of each shape together, in their order.
    int first = 0;
    for (Shape& shape : shapes) {
        shape.first = first;
        first += shape.count;
        shape.count = 0;
    }
    std::vector<Run> ordered(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Shape& shape = shapes[std::size_t(shapeOf[i])];
        ordered[std::size_t(shape.first + shape.count++)] = runs[i];
    }

    // Whether a shape reaches over an edge of the first set of bands.
    const auto straddles = [](const Shape& shape) {
        return shape.top / kBandRows != shape.bottom / kBandRows;
    };
    std::vector<const Shape*> toTrace;
    {
        PixelText squares(text);
        for (const Shape& shape : shapes) {
            if (straddling && !straddles(shape))
                continue; // the first set's
            if (shape.crosses) {
                if (straddling)
                    seeds.push_back(ordered[std::size_t(shape.first)]);
                continue;
            }
            if (shape.pixels <= kSquarePixels)
                squares.Shape(ordered.data() + shape.first, shape.count);
            else
                toTrace.push_back(&shape);
        }
    }
    // potrace holds a few hundred bytes for every pixel it traces until the trace ends: the
    // band's shapes go to it a few columns at a time, from the left.
    std::sort(toTrace.begin(), toTrace.end(),
              [](const Shape* a, const Shape* b) { return a->left < b->left; });
    BlackBits traced(width, bottom - top);
    long long pixels = 0;
    for (std::size_t i = 0; i < toTrace.size(); ++i) {
        const Shape& shape = *toTrace[i];
        for (int r = 0; r < shape.count; ++r) {
            const Run& run = ordered[std::size_t(shape.first + r)];
            SetRun(traced.Row(run.y - top), run.left, run.end);
        }
        pixels += shape.pixels;
        if (pixels >= kTracePixels || i + 1 == toTrace.size()) {
            TraceInto(param, traced, top, text);
            std::fill(traced.words.begin(), traced.words.end(), 0);
            pixels = 0;
        }
    }
}

// The whole shapes the seeds belong to, found pixel run by pixel run, in a bitmap of their own.
BlackBits GrowSeeds(const BlackBits& bits, std::vector<Run> pending)
{
    BlackBits grown(bits.width, bits.height);
    while (!pending.empty()) {
        const Run seed = pending.back();
        pending.pop_back();
        const potrace_word* row = bits.Row(seed.y);
        if (NextPixel(grown.Row(seed.y), seed.left, seed.left + 1, true) == seed.left)
            continue; // already grown
        int left = seed.left;
        while (left > 0 && NextPixel(row, left - 1, left, true) == left - 1)
            --left;
        const int end = NextPixel(row, seed.left, bits.width, false);
        SetRun(grown.Row(seed.y), left, end);
        for (const int y : {seed.y - 1, seed.y + 1}) {
            if (y < 0 || y >= bits.height)
                continue;
            const potrace_word* next = bits.Row(y);
            for (int x = NextPixel(next, std::max(0, left - 1), bits.width, true);
                 x <= std::min(bits.width - 1, end); x = NextPixel(next, x, bits.width, true)) {
                const int runEnd = NextPixel(next, x, bits.width, false);
                pending.push_back({y, x, runEnd});
                x = runEnd;
            }
        }
    }
    return grown;
}

// Calls piece(i) for i below count, shared out between the calling thread and the helpers. A
// piece that runs out of memory stops the rest, and the caller hears of it.
void ForEachPiece(int count, int threads, const std::function<void(int)>& piece)
{
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const std::function<void(int)> work = [&](int) {
        // potrace's outlines in large pages, given back when the worker is done: faulting them
        // in by 4 KB pages costs more than the tracing itself.
        const LargePageArena arena;
        for (int i = next++; i < count && !failed; i = next++) {
            try {
                piece(i);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
    };
    HelperPool::Instance().run(std::min(threads, count) - 1, work);
    if (failed)
        throw std::bad_alloc();
}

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
    const int threads = PlannedThreads(width, height);

    // Row y of the picture is potrace's row y, so its coordinates come out with y growing
    // downwards as SVG's do.
    BlackBits bits(width, height);
    const int pixelBands = (height + kBandRows - 1) / kBandRows;
    ForEachPiece(pixelBands, threads, [&](int band) {
        std::vector<std::uint8_t> dark(std::size_t(bits.wordsPerRow) * kWordBits, 0);
        for (int y = band * kBandRows; y < std::min(height, (band + 1) * kBandRows); ++y) {
            DarkRow(image, y, dark.data());
            potrace_word* out = bits.Row(y);
            for (int w = 0; w < bits.wordsPerRow; ++w) {
                const std::uint8_t* pixel = dark.data() + std::ptrdiff_t(w) * kWordBits;
                potrace_word word = 0;
                for (int i = 0; i < kWordBits; ++i)
                    word = word << 1 | pixel[i];
                out[w] = word;
            }
        }
    });
    if (progress)
        progress->SetFraction(kPixelsDone);

    const auto failed = [&]() {
        reason = Stopped(progress) ? Reasons::English(Reason::Cancelled)
                                   : Reasons::English(Reason::CannotWriteFileBecause,
                                                      device.errorString().toStdString());
        return false;
    };
    const auto write = [&](const std::string& text) {
        return device.write(text.data(), qint64(text.size())) == qint64(text.size());
    };
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"";
    AppendInt(head, width);
    head += "\" height=\"";
    AppendInt(head, height);
    head += "\" viewBox=\"0 0 ";
    AppendInt(head, width);
    head += " ";
    AppendInt(head, height);
    head += "\">\n";
    if (!HasTransparency(image))
        head += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    head += "<g fill=\"#000\" fill-rule=\"evenodd\">\n";
    if (Stopped(progress) || !write(head))
        return failed();

    // The first set of bands, then the set half a band down; each batch written in order as
    // soon as it is done, so that only a batch of text is held at a time.
    const Param param = TraceParam();
    const int firstSet = (height + kBandRows - 1) / kBandRows;
    const int secondSet =
        height > kBandRows / 2 ? (height - kBandRows / 2 + kBandRows - 1) / kBandRows : 0;
    const int bands = firstSet + secondSet;
    const int batch = std::max(1, 2 * threads);
    std::vector<std::string> texts(static_cast<std::size_t>(batch));
    std::vector<std::vector<Run>> seeds(static_cast<std::size_t>(batch));
    std::vector<Run> allSeeds;
    for (int from = 0; from < bands; from += batch) {
        const int count = std::min(batch, bands - from);
        ForEachPiece(count, threads, [&](int i) {
            const int band = from + i;
            const bool straddling = band >= firstSet;
            const int top =
                straddling ? kBandRows / 2 + (band - firstSet) * kBandRows : band * kBandRows;
            TraceBand(bits, top, std::min(height, top + kBandRows), straddling, *param,
                      texts[std::size_t(i)], seeds[std::size_t(i)]);
        });
        for (int i = 0; i < count; ++i) {
            if (!write(texts[std::size_t(i)]))
                return failed();
            texts[std::size_t(i)] = {};
            allSeeds.insert(allSeeds.end(), seeds[std::size_t(i)].begin(),
                            seeds[std::size_t(i)].end());
            seeds[std::size_t(i)].clear();
        }
        if (progress) {
            progress->SetFraction(kPixelsDone +
                                  (1 - kPixelsDone) * double(from + count) / double(bands + 1));
            if (progress->Cancelled())
                return failed();
        }
    }
    // The shapes too tall for either set, traced whole.
    if (!allSeeds.empty()) {
        BlackBits tall = GrowSeeds(bits, std::move(allSeeds));
        bits = BlackBits(0, 0);
        std::string text;
        TraceInto(*param, tall, 0, text);
        if (!write(text))
            return failed();
    }
    if (!write("</g>\n</svg>\n"))
        return failed();
    return true;
}

} // namespace SvgTracer
