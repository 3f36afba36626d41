// The benchmarks' synthetic 6000 x 4000 photo written as a JPEG file, for the programs that time
// whole files rather than pixels in memory.
#pragma once

#include "BenchPhoto.h"
#include "Image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Writes the photo to `path` and returns it; a photo that cannot be written ends the program.
inline std::filesystem::path WriteBenchPhoto(const std::filesystem::path& path)
{
    Photo photo(6000, 4000);
    Image image;
    image.CreateEx(6000, 4000, 24);
    const RasterView from = photo.view(), to = image.view();
    for (int y = 0; y < to.height; ++y)
        std::memcpy(to.row(y), from.row(y), std::size_t(to.width) * 3);
    if (image.Save(path) < 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}
