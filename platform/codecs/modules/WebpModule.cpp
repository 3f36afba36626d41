// The WebP reader as a module (see FormatModules.h).
#include "FormatModules.h"

#include <webp/decode.h>

namespace {

bool HeaderSize(const std::uint8_t* data, std::size_t size, int* width, int* height)
{
    return WebPGetInfo(data, size, width, height) != 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void* QUILLET_MODULE_ENTRY()
{
    static const FormatModules::Webp table{FormatModules::kInterface, DecodeWebp, HeaderSize};
    return &table;
}
