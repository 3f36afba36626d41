// A photo-like 24-bit picture for the benchmarks, made in memory.
#pragma once

#include "Raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// A 24-bit bottom-up picture with photo-like content: soft gradients, a few hard-edged shapes and
// sensor-style noise, so that the outline finds edges of every strength.
class Photo
{
public:
    Photo(int width, int height) : m_width(width), m_height(height)
    {
        m_pitch = (std::ptrdiff_t(width) * 3 + 3) & ~std::ptrdiff_t(3);
        m_pristine.resize(std::size_t(m_pitch * height));
        std::mt19937 rng(42);
        std::normal_distribution<float> noise(0.0f, 6.0f);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = m_pristine.data() + (height - 1 - y) * m_pitch;
            for (int x = 0; x < width; ++x) {
                const float u = float(x) / float(width), v = float(y) / float(height);
                float r = 200 * u + 30 * std::sin(v * 17);
                float g = 80 + 120 * v + 25 * std::cos(u * 23);
                float b = 150 - 100 * u * v;
                // Disc and bars of flat colour with sharp borders.
                if ((u - 0.6f) * (u - 0.6f) + (v - 0.4f) * (v - 0.4f) < 0.04f)
                    r = 240, g = 200, b = 40;
                if (int(u * 40) % 7 == 0 && v > 0.7f)
                    r = g = b = 20;
                const float n = noise(rng);
                row[3 * x] = Clamp(b + n);
                row[3 * x + 1] = Clamp(g + n);
                row[3 * x + 2] = Clamp(r + n);
            }
        }
        m_pixels = m_pristine;
    }

    void restore() { std::copy(m_pristine.begin(), m_pristine.end(), m_pixels.begin()); }

    RasterView view()
    {
        RasterView view;
        view.width = m_width;
        view.height = m_height;
        view.bitsPerPixel = 24;
        view.pitch = -m_pitch;
        view.bits = m_pixels.data() + (m_height - 1) * m_pitch;
        return view;
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::ptrdiff_t pitch() const { return m_pitch; }
    std::uint8_t* storage() { return m_pixels.data(); }

private:
    static std::uint8_t Clamp(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f)); }

    int m_width, m_height;
    std::ptrdiff_t m_pitch = 0;
    std::vector<std::uint8_t> m_pristine, m_pixels;
};
