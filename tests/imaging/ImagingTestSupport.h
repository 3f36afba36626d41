// Pictures and channel buffers for the imaging tests, and what the fast-path tests share: painted
// test pictures, one table of operation runs, and the byte-for-byte comparison of the banded path
// with the channel-buffer reference.
#pragma once

#include "PixelPath.h"
#include "Raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

// A bitmap that owns its bytes, seen through a RasterView. Rows may be stored bottom-up (negative
// pitch) and carry padding, as in a bitmap file.
class TestPicture
{
public:
    TestPicture(int width, int height, int bitsPerPixel, bool bottomUp = false, int padding = 0);
    TestPicture(const TestPicture& other);
    TestPicture& operator=(const TestPicture&) = delete;

    const RasterView& view() const { return m_view; }
    int width() const { return m_view.width; }
    int height() const { return m_view.height; }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::uint8_t* data() { return m_bytes.data(); }
    void setColorTable(std::vector<RgbQuad> table);

    COLORREF pixel(int x, int y) const { return ReadPixel(m_view, x, y); }
    void setPixel(int x, int y, COLORREF c) { WritePixel(m_view, x, y, c); }
    void fill(COLORREF c);

    // Every byte random, padding and alpha included; a random table at 8 bits or fewer.
    void randomise(std::mt19937& rng);

private:
    void bindView();

    std::vector<std::uint8_t> m_bytes;
    std::vector<RgbQuad> m_table;
    RasterView m_view;
    bool m_bottomUp;
};

// A 24-bit picture drawn as text: '#' black, '.' white, 'r' pure red, 'g' pure green.
TestPicture PictureFromArt(const std::vector<std::string>& art);
// The picture back as text; any other colour shows as '?'.
std::vector<std::string> ArtFromPicture(const TestPicture& picture);

// The contents of a channel buffer: 3*W*H values, pixel (x, y) at (y*W + x)*3.
struct Channels
{
    int width = 0;
    int height = 0;
    std::vector<int> values;

    Channels(int w, int h, int value = 0);
    int& at(int x, int y, int c) { return values[std::size_t((y * width + x) * 3 + c)]; }
    int at(int x, int y, int c) const { return values[std::size_t((y * width + x) * 3 + c)]; }
    friend bool operator==(const Channels&, const Channels&) = default;
};

Channels RandomChannels(int width, int height, std::mt19937& rng);
// Mostly black or white pixels with a few unlit colours: inputs for the vote filters.
Channels RandomVoteChannels(int width, int height, std::mt19937& rng);

// Runs one kernel pass on buffers holding `source`, with the result buffer first filled with junk
// so that unwritten elements show. Hands back both buffers as the pass left them.
struct PassOutcome
{
    Channels source;
    Channels result;
};
PassOutcome RunPass(const std::function<void(int, int)>& pass, const Channels& source);

// The channel-buffer reference or the banded path behind RunOperation, for tests that both must
// pass.
enum class Path
{
    Reference,
    Fast
};
std::string PathName(Path path);
void RunOn(Path path, TestPicture& picture, Operation op, OutlineSettings settings = {});

enum class Content
{
    Photo,     // ramps of random steepness with noise: gradients of every strength
    Noise,     // every byte random, table included
    BlackWhite // the kind of picture open and close are for, with a few unlit colours
};

// Random padding, alpha and table, then the content; pictures of 8 bits or fewer get a grey ramp
// for a table unless the content is noise.
void Paint(TestPicture& picture, Content content, std::mt19937& rng);

struct OperationRun
{
    Operation op;
    OutlineSettings settings;
};

std::string RunName(const OperationRun& run);

// Every threshold class with and without smoothing, then open and close.
inline constexpr OperationRun kRuns[] = {
    {Operation::Outline, {0, false}},  {Operation::Outline, {25, false}},
    {Operation::Outline, {50, false}}, {Operation::Outline, {100, false}},
    {Operation::Outline, {0, true}},   {Operation::Outline, {25, true}},
    {Operation::Outline, {50, true}},  {Operation::Outline, {100, true}},
    {Operation::Opening, {}},          {Operation::Closing, {}},
};

// Runs the operation both ways on copies of the picture; success when the bytes agree.
testing::AssertionResult SameAsReference(const TestPicture& original, const OperationRun& run);
