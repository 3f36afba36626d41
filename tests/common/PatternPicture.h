// A picture of any depth whose every byte differs from its neighbours, with a colourful table at
// 8 bits or fewer: a pixel read from the wrong bits, row or table entry shows.
#pragma once

#include "Image.h"

#include <array>
#include <cstdint>
#include <memory>

inline std::unique_ptr<Image> MakePatternPicture(int width, int height, int bpp, bool alpha = false)
{
    auto image = std::make_unique<Image>();
    if (!image->CreateEx(width, height, bpp, alpha ? Image::createAlphaChannel : 0u))
        return nullptr;
    const int rowBytes = (width * bpp + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->GetBits() + y * image->GetPitch();
        for (int i = 0; i < rowBytes; ++i)
            row[i] = std::uint8_t(i * 37 + y * 101 + 11);
    }
    std::array<RgbQuad, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0};
    if (bpp <= 8)
        image->SetColorTable(0, image->GetMaxColorTableEntries(), table.data());
    return image;
}
