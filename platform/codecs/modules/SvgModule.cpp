// The tracer for SVG (potrace) as a module (see FormatModules.h).
#include "FormatModules.h"

extern "C" __attribute__((visibility("default"))) const void* QUILLET_MODULE_ENTRY()
{
    static const FormatModules::Svg table{FormatModules::kInterface, SvgTracer::BlackPixels,
                                          SvgTracer::WriteSvg};
    return &table;
}
