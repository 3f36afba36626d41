// The formats whose libraries are large and rarely needed (HEIF, AVIF, TIFF, WebP, the tracer
// for SVG, cairo for PDF, and Qt's own readers for the rest) are built as modules, loaded the
// first time a file needs one: a run that never meets such a file does not map, relocate and
// initialise them. Each module exports
// one table of the same entry points that the format's header declares; the definitions in
// ModuleCalls.cpp forward to it, so that callers see no difference.
#pragma once

#include "AvifReader.h"
#include "HeifReader.h"
#include "PdfWriter.h"
#include "QtReader.h"
#include "SvgWriter.h"
#include "TiffReader.h"
#include "WebpReader.h"

#include <string>

namespace FormatModules {

// Raised whenever a table changes: a module of another build is refused, not called.
inline constexpr int kInterface = 2;

// The WebP module's file: the table of formats asks it for the size a header declares.
inline constexpr char kWebp[] = "libquillet-webp.so";

// The one symbol each module exports, returning its table.
#define QUILLET_MODULE_ENTRY quillet_format_module

struct Webp
{
    int interface = kInterface;
    decltype(&DecodeWebp) decode;
    // The picture's size from its header; false when the header does not give it.
    bool (*size)(const std::uint8_t* data, std::size_t size, int* width, int* height);
};

struct Tiff
{
    int interface = kInterface;
    decltype(&ReadTiff) read;
    decltype(&OpenTiffRows) openRows;
};

struct Avif
{
    int interface = kInterface;
    decltype(&DecodeAvif) decode;
};

struct Heif
{
    int interface = kInterface;
    decltype(&DecodeHeif) decode;
};

struct Svg
{
    int interface = kInterface;
    decltype(&SvgTracer::BlackPixels) blackPixels;
    decltype(&SvgTracer::WriteSvg) write;
};

// Qt's image readers, which bring in Qt Gui and its plugins.
struct QtReaders
{
    int interface = kInterface;
    decltype(&QtReaderSize) size;
    bool (*decode)(const std::uint8_t* data, std::size_t size,
                   const FormatGuards::DeclaredSize& admitted, Image& image, std::string& reason,
                   const char* format);
    void (*setAllocationLimit)(int megabytes);
};

// The module's own PdfBook behind an opaque pointer.
struct Pdf
{
    int interface = kInterface;
    decltype(&WritePdf) write;
    void* (*open)(QIODevice& device, const PdfPage& page);
    bool (*addPage)(void* book, const Image& image, std::string& reason);
    int (*pages)(const void* book);
    bool (*finish)(void* book, std::string& reason);
    void (*close)(void* book);
};

// The table of the module in `file` ("libquillet-heif.so"), loaded once and kept loaded. Null
// when it cannot be, with `reason` naming `format` and the file; the loader's own words go to
// the library log.
const void* Load(const char* file, const char* format, std::string& reason);

// The table of the module in `file` if it is loaded already; null if not, or if it could not be.
const void* Loaded(const char* file);

template <typename Table>
const Table* Load(const char* file, const char* format, std::string& reason)
{
    return static_cast<const Table*>(Load(file, format, reason));
}

} // namespace FormatModules

// The WebP picture's size as its header gives it (libwebp's reading of the header); false when
// the header does not give it or the module cannot be loaded. Defined with the loader, apart
// from the other calls: the modules' shared code needs it and must not take in those.
bool WebpHeaderSize(const std::uint8_t* data, std::size_t size, int* width, int* height);
