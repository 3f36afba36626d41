/*
 * Builds pictures and channel data in memory for the imaging tests, runs operations or single
 * passes on them and reports differences. A TestPicture owns its pixel bytes and colour table
 * while its view points into both, so bindView has to run after either is replaced or copied.
 * Random content comes from a generator that the caller seeds, which lets a failing case be
 * repeated. SameAsReference runs both paths on copies of one picture and compares the bytes,
 * whereas RunPass feeds one pass through the global buffers and hands back what it left in them.
 */
#include "ImagingTestSupport.h"

#include "ChannelBuffers.h"

#include <algorithm>
#include <cstring>
#include <vector>

TestPicture::TestPicture(int width, int height, int bitsPerPixel, bool bottomUp, int padding)
    : m_bottomUp(bottomUp)
{
    m_view.width = width;
    m_view.height = height;
    m_view.bitsPerPixel = bitsPerPixel;
    // Bits are rounded up to whole bytes and padding is added as given, with no alignment to 4
    // bytes: 9 pixels at 1 bit with padding 3 make 2 + 3 = 5 bytes.
    m_view.pitch = (std::ptrdiff_t(width) * bitsPerPixel + 7) / 8 + padding;
    // At least one byte, so that an empty picture still has storage to point at.
    m_bytes.assign(std::size_t(std::max<std::ptrdiff_t>(m_view.pitch * height, 1)), 0);
    if (bitsPerPixel <= 8) {
        // A grey ramp from black to white.
        const int count = 1 << bitsPerPixel;
        for (int i = 0; i < count; ++i) {
            // Spreads the entries evenly: 0 and 255 at 1 bit, steps of 17 at 4 bits, the index
            // itself at 8 bits.
            const auto v = std::uint8_t(i * 255 / (count - 1));
            m_table.push_back({v, v, v, 0});
        }
    }
    // After the table is complete, since push_back may have moved its entries.
    bindView();
}

TestPicture::TestPicture(const TestPicture& other)
    : m_bytes(other.m_bytes), m_table(other.m_table), m_view(other.m_view),
      m_bottomUp(other.m_bottomUp)
{
    // The copied view still points into the other picture's storage; without this, an operation on
    // the copy would change the original.
    bindView();
}

void TestPicture::bindView()
{
    // The pitch is already negative when a bottom-up picture is bound again or copied, so its size
    // is taken first and the sign set anew.
    const std::ptrdiff_t rowBytes = m_view.pitch < 0 ? -m_view.pitch : m_view.pitch;
    m_view.bits = m_bytes.data();
    m_view.pitch = rowBytes;
    if (m_bottomUp) {
        // Row 0 is the last row in memory and the negative pitch walks back from it. With 3 rows
        // of 10 bytes, bits starts at offset 20 and row 2 is at offset 0. The max keeps the offset
        // at 0 for a picture without rows.
        m_view.bits += rowBytes * std::max(m_view.height - 1, 0);
        m_view.pitch = -rowBytes;
    }
    m_view.colorTable = m_table.empty() ? nullptr : m_table.data();
    m_view.colorCount = int(m_table.size());
}

void TestPicture::setColorTable(std::vector<RgbQuad> table)
{
    // May hold fewer entries than the depth can index; the pixels keep their indices.
    m_table = std::move(table);
    bindView();
}

void TestPicture::fill(COLORREF c)
{
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x)
            setPixel(x, y, c);
}

void TestPicture::randomise(std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : m_bytes)
        b = std::uint8_t(byte(rng));
    // A braced list is evaluated from left to right, so the three draws come in a fixed order.
    for (auto& q : m_table)
        q = {std::uint8_t(byte(rng)), std::uint8_t(byte(rng)), std::uint8_t(byte(rng)), 0};
}

TestPicture PictureFromArt(const std::vector<std::string>& art)
{
    // The first line sets the width, so the others must be at least as long; anything beyond it is
    // ignored. Empty art gives a 0 x 0 picture.
    TestPicture picture(int(art.empty() ? 0 : art[0].size()), int(art.size()), 24);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            switch (art[std::size_t(y)][std::size_t(x)]) {
            case '#':
                picture.setPixel(x, y, RGB(0, 0, 0));
                break;
            case 'r':
                picture.setPixel(x, y, RGB(255, 0, 0));
                break;
            case 'g':
                picture.setPixel(x, y, RGB(0, 255, 0));
                break;
            // Every other character is white, so '.' survives a trip through ArtFromPicture.
            default:
                picture.setPixel(x, y, RGB(255, 255, 255));
                break;
            }
        }
    }
    return picture;
}

std::vector<std::string> ArtFromPicture(const TestPicture& picture)
{
    std::vector<std::string> art;
    for (int y = 0; y < picture.height(); ++y) {
        std::string line;
        for (int x = 0; x < picture.width(); ++x) {
            switch (picture.pixel(x, y)) {
            case RGB(0, 0, 0):
                line += '#';
                break;
            case RGB(255, 255, 255):
                line += '.';
                break;
            case RGB(255, 0, 0):
                line += 'r';
                break;
            case RGB(0, 255, 0):
                line += 'g';
                break;
            default:
                // A colour outside the four gets a mark of its own, so that it stands out when art
                // is compared.
                line += '?';
                break;
            }
        }
        art.push_back(line);
    }
    return art;
}

Channels::Channels(int w, int h, int value)
    : width(w), height(h), values(std::size_t(3 * w * h), value)
{
}

Channels RandomChannels(int width, int height, std::mt19937& rng)
{
    Channels channels(width, height);
    std::uniform_int_distribution<int> value(0, 255);
    for (int& v : channels.values)
        v = value(rng);
    return channels;
}

Channels RandomVoteChannels(int width, int height, std::mt19937& rng)
{
    // Black, white, a barely lit green of 1, and unlit pure red and pure blue.
    static constexpr int kColours[][3] = {
        {0, 0, 0},       {0, 0, 0},       {0, 0, 0}, {0, 0, 0},   {255, 255, 255},
        {255, 255, 255}, {255, 255, 255}, {0, 1, 0}, {255, 0, 0}, {0, 0, 255}};
    Channels channels(width, height);
    // Repeated rows serve as weights: of ten draws on average four are black, three white and one
    // each green, red and blue. The upper bound has to stay one below the number of rows.
    std::uniform_int_distribution<int> kind(0, 9);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Drawn once per pixel, so that its three channels together form one of the listed
            // colours.
            const int k = kind(rng);
            for (int c = 0; c < 3; ++c)
                channels.at(x, y, c) = kColours[k][c];
        }
    }
    return channels;
}

PassOutcome RunPass(const std::function<void(int, int)>& pass, const Channels& source)
{
    const int width = source.width, height = source.height;
    const std::size_t count = source.values.size();
    // Has to stay open until both buffers have been copied out below.
    ChannelBufferScope buffers(width, height);
    std::copy(source.values.begin(), source.values.end(), g_pSource);
    // No channel value lies near this number, so an entry that the pass never wrote can be told
    // from a result.
    std::fill(g_pResult, g_pResult + count, -77777);
    pass(width, height);
    PassOutcome outcome{Channels(width, height), Channels(width, height)};
    // The source is returned too, so that a test can see whether the pass changed its input.
    std::copy(g_pSource, g_pSource + count, outcome.source.values.begin());
    std::copy(g_pResult, g_pResult + count, outcome.result.values.begin());
    return outcome;
}

std::string PathName(Path path)
{
    return path == Path::Reference ? "Reference" : "Fast";
}

void RunOn(Path path, TestPicture& picture, Operation op, OutlineSettings settings)
{
    if (path == Path::Reference)
        RunOperationReference(picture.view(), op, settings);
    else
        RunOperation(picture.view(), op, settings);
}

void Paint(TestPicture& picture, Content content, std::mt19937& rng)
{
    picture.randomise(rng); // padding, alpha and table too
    // Noise keeps the random table as well as the random pixels.
    if (content == Content::Noise)
        return;
    if (picture.view().bitsPerPixel <= 8) {
        // A grey ramp, so that smooth content stays smooth.
        const int count = 1 << picture.view().bitsPerPixel;
        std::vector<RgbQuad> table;
        for (int i = 0; i < count; ++i) {
            const auto v = std::uint8_t(i * 255 / (count - 1));
            table.push_back({v, v, v, 0});
        }
        picture.setColorTable(table);
    }
    std::uniform_int_distribution<int> slope(-24, 24), coin(0, 9), level(0, 255);
    // The amplitude is drawn once per picture and is 0, 6, 12 or 18; with 0 the gradients are
    // perfectly smooth.
    const int amplitude = std::uniform_int_distribution<int>(0, 3)(rng) * 6;
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    int sx[3], sy[3], base[3];
    for (int c = 0; c < 3; ++c) {
        sx[c] = slope(rng);
        sy[c] = slope(rng);
        base[c] = level(rng);
    }
    static constexpr COLORREF kVoteColours[] = {
        RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0), RGB(255, 255, 255),
        RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 1, 0), RGB(255, 0, 0)};
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (content == Content::BlackWhite) {
                // Draws of 8 and 9 wrap round to the first two entries, so black comes up five
                // times in ten, white three times, green and red once each.
                picture.setPixel(x, y, kVoteColours[std::size_t(coin(rng)) % 8]);
                continue;
            }
            int v[3];
            // Each channel is a sloping plane plus noise, changing by at most 6 levels per pixel
            // before the noise. With base 100 and slopes 24 and -8, pixel (10, 4) gets 100 + (240
            // - 32) / 4 = 152. Clamping flattens the parts that run past 0 or 255.
            for (int c = 0; c < 3; ++c)
                v[c] = std::clamp(base[c] + (sx[c] * x + sy[c] * y) / 4 + noise(rng), 0, 255);
            picture.setPixel(x, y, RGB(v[0], v[1], v[2]));
        }
    }
}

std::string RunName(const OperationRun& run)
{
    switch (run.op) {
    case Operation::Opening:
        return "open";
    case Operation::Closing:
        return "close";
    // Only outline runs show their settings, as in "outline 50 gauss".
    default:
        return "outline " + std::to_string(run.settings.threshold) +
               (run.settings.gauss ? " gauss" : "");
    }
}

testing::AssertionResult SameAsReference(const TestPicture& original, const OperationRun& run)
{
    // Operations work in place, so both run on copies; the original stays as it was for the next
    // run and can be shared between threads.
    TestPicture reference = original;
    TestPicture banded = original;
    RunOperationReference(reference.view(), run.op, run.settings);
    RunOperation(banded.view(), run.op, run.settings);
    if (banded.bytes() == reference.bytes())
        return testing::AssertionSuccess();
    // Both copies have the same length and are known to differ, so a mismatch is found before the
    // end and can be dereferenced.
    const auto [mine, theirs] =
        std::mismatch(banded.bytes().begin(), banded.bytes().end(), reference.bytes().begin());
    // The byte is counted from the start of storage, which in a bottom-up picture is the bottom
    // row.
    return testing::AssertionFailure()
           << original.width() << "x" << original.height() << " at " << original.view().bitsPerPixel
           << " bits, " << RunName(run) << ": byte " << (mine - banded.bytes().begin()) << " is "
           << int(*mine) << ", reference " << int(*theirs);
}
