#include "ImageLimits.h"

#include "FormatGuards.h"
#include "QtReader.h"

#include <cstdint>

void InitImageLimits()
{
    // Our own budget decides; Qt's limit stays as a backstop for readers that report no size,
    // at 8 bytes a pixel for the widest format a reader produces.
    FormatGuards::ReadLoadLimits();
    const std::int64_t maxPixels = FormatGuards::LoadLimits().maxPixels;
    SetQtReaderAllocationLimit(int(maxPixels * 8 / (1024 * 1024) + 1));
}
