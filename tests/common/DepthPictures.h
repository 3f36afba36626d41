// Small pictures at every depth the loader produces, with colour tables that lack pure black,
// pure white or both, and the checks that lines drawn into them are pure black and white.
#pragma once

#include "Image.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct DepthCase
{
    const char* name;
    int bpp;
    std::vector<RgbQuad> table; // at 8 bits or fewer; the rest of the table stays black
    bool promoted;              // whether an operation must first make it 24 bits
};

inline RgbQuad Quad(int r, int g, int b)
{
    return RgbQuad{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0};
}

// Colours from light to dark without pure black or white.
inline std::vector<RgbQuad> Tinted(int count)
{
    std::vector<RgbQuad> table;
    for (int i = 0; i < count; ++i)
        table.push_back(Quad(247 - i * 180 / count, 235 - i * 200 / count, 223 - i * 190 / count));
    return table;
}

inline std::vector<RgbQuad> Greys()
{
    std::vector<RgbQuad> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(Quad(i, i, i));
    return table;
}

inline std::vector<DepthCase> DepthCases()
{
    return {
        {"bpp1_cream_and_brown", 1, {Quad(242, 219, 195), Quad(60, 30, 10)}, true},
        {"bpp1_one_colour", 1, {Quad(128, 128, 128), Quad(128, 128, 128)}, true},
        {"bpp1_black_and_white", 1, {Quad(0, 0, 0), Quad(255, 255, 255)}, false},
        {"bpp4_no_white", 4, Tinted(16), true},
        {"bpp8_no_white", 8, Tinted(256), true},
        {"bpp8_40_colours_no_white", 8, Tinted(40), true}, // the other entries are black
        {"bpp8_grey", 8, Greys(), false},
        {"bpp16", 16, {}, false},
        {"bpp24", 24, {}, false},
        {"bpp32_alpha", 32, {}, false},
    };
}

// A picture with something for every operation: bands of colour, a dark disc with a light speck
// in it, a thin dark line and a dark speck.
inline std::unique_ptr<Image> MakeDepthPicture(const DepthCase& c, int width = 24, int height = 20)
{
    auto image = std::make_unique<Image>();
    if (!image->CreateEx(width, height, c.bpp, c.bpp == 32 ? Image::createAlphaChannel : 0u))
        return nullptr;
    const int colours = c.bpp <= 8 ? int(c.table.size()) : 12;
    if (c.bpp <= 8)
        image->SetColorTable(0, int(c.table.size()), c.table.data());
    const std::vector<RgbQuad> palette = c.bpp <= 8 ? c.table : Tinted(colours);
    const int dark = colours - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int index = ((x / 5) + (y / 4)) % std::max(1, colours / 2); // the lighter half
            const int dx = 2 * x - width, dy = 2 * y - height;
            if (dx * dx + dy * dy < (height * height) / 3)
                index = dark;
            if (y == height - 3 || (x == 2 && y == 2))
                index = dark;
            if (x == width / 2 && y == height / 2)
                index = 0;
            if (c.bpp <= 8) {
                std::uint8_t* row = image->GetBits() + y * image->GetPitch();
                if (c.bpp == 8)
                    row[x] = std::uint8_t(index);
                else if (c.bpp == 4)
                    row[x / 2] |= std::uint8_t((x & 1) ? index : index << 4);
                else
                    row[x / 8] |= std::uint8_t((index & 1) << (7 - x % 8));
            } else {
                const RgbQuad& q = palette[std::size_t(index)];
                image->SetPixel(x, y, RGB(q.rgbRed, q.rgbGreen, q.rgbBlue));
                if (c.bpp == 32) // some transparency, which the operations make opaque
                    image->GetBits()[y * image->GetPitch() + 4 * x + 3] = std::uint8_t(128 + x);
            }
        }
    return image;
}

inline std::set<COLORREF> ColoursOf(const Image& image)
{
    std::set<COLORREF> colours;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            colours.insert(image.GetPixel(x, y) & 0xFFFFFF);
    return colours;
}

// Built piecewise: GCC 12 at -O3 misreads "(" + std::string&& as an overlapping copy.
inline std::string ColourText(COLORREF c)
{
    std::string text(1, '(');
    text += std::to_string(GetRValue(c));
    text += ',';
    text += std::to_string(GetGValue(c));
    text += ',';
    text += std::to_string(GetBValue(c));
    text += ')';
    return text;
}

constexpr COLORREF kPureBlack = RGB(0, 0, 0);
constexpr COLORREF kPureWhite = RGB(255, 255, 255);

// Empty when every pixel is pure black or white; otherwise the first stray colour, as text.
inline std::string StrayOutlineColour(const Image& image)
{
    for (COLORREF c : ColoursOf(image))
        if (c != kPureBlack && c != kPureWhite)
            return ColourText(c);
    return {};
}

// Empty when every colour of the result was in the original or is pure black or white.
inline std::string AddedColour(const std::set<COLORREF>& before, const Image& after)
{
    for (COLORREF c : ColoursOf(after))
        if (c != kPureBlack && c != kPureWhite && !before.count(c))
            return ColourText(c);
    return {};
}
