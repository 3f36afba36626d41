// The AVIF reader as a module (see FormatModules.h).
#include "FormatModules.h"

extern "C" __attribute__((visibility("default"))) const void* QUILLET_MODULE_ENTRY()
{
    static const FormatModules::Avif table{FormatModules::kInterface, DecodeAvif};
    return &table;
}
