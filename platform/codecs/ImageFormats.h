// Every picture format the program reads or writes, listed once: its name, how its first bytes
// are recognised, the size its header declares, its reader, and the extensions it is written
// under with its writer. Loading (ImageLoading.cpp) and saving (ImageSaving.cpp) go through this
// table alone; a new format is one reader or writer in formats/ and one row here.
#pragma once

#include "FormatGuards.h"
#include "Reasons.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class Image;
class LoadSource;
class RowReader;
class RowWriter;
class QIODevice;
class WorkProgress;

struct ImageFormat
{
    std::string_view name;

    // Whether the file's first bytes (LoadSource::kHeadBytes or fewer) are this format's. Null
    // for a format only written.
    bool (*recognise)(const std::uint8_t* head, std::size_t size);
    // The picture's size as the header states it, from the bytes given: the head first, every
    // byte when the head does not hold it. Nothing when the header does not say.
    std::optional<FormatGuards::DeclaredSize> (*declaredSize)(const std::uint8_t* data,
                                                              std::size_t size);
    // For a header beyond the head: the declared size from the few bytes it reads there. Null
    // when every byte is read for declaredSize instead.
    std::optional<FormatGuards::DeclaredSize> (*declaredSizeAt)(LoadSource& source);
    // Said of a file whose header gives no size, and of one whose size the file cannot hold.
    Reason damaged;
    // The most pixels one byte of the file can stand for, the format's best compression with
    // a wide margin: a header claiming more than the file could hold is refused undecoded. Zero
    // when the format has no such bound.
    std::uint64_t mostPixelsPerByte;
    // Decodes the picture admitted at its declared size (the pixel budget and the file size are
    // checked before; a decoder that finds a larger picture refuses it as damaged). Reads the
    // source streamed or whole as it needs. False with `reason` set, the Image then empty.
    bool (*read)(LoadSource& source, const FormatGuards::DeclaredSize& admitted, Image& image,
                 std::string& reason);

    // Lower case, without the dot, the usual one first; none for a format only read.
    std::span<const std::string_view> extensions;
    // Writes the whole picture to the device; `jpegQuality` 1-100, or 0 for the usual one, only
    // matters to JPEG. False, with `reason` filled, when the picture cannot be written. A writer
    // that takes long tells `progress` (which may be null) how far it has got and stops early
    // when it is cancelled. Null for a format only read.
    bool (*write)(const Image& image, QIODevice& device, int jpegQuality, WorkProgress* progress,
                  std::string& reason);
    // Whether transparent pixels stay transparent in the file.
    bool keepsAlpha = false;

    // For a job that streams the picture (RowStreams.h), the reader of its rows, opened on the
    // picture admitted as for `read` but for the pixel budget. Null with `reason` set when the
    // file is damaged; null with `reason` empty when this picture needs the whole-picture reader
    // (an orientation to apply, an interlaced or progressive file). Null for a format whose rows
    // cannot be read in order.
    std::unique_ptr<RowReader> (*openRows)(LoadSource& source,
                                           const FormatGuards::DeclaredSize& admitted,
                                           std::string& reason) = nullptr;
    // The writer of the rows of a picture like `like` (its width, depth, table, flags and
    // profile, Image::IsKnownBlackAndWhite included) and `height` rows high, making the file
    // `write` makes of the whole. Null with `reason` empty when the form of the file would need
    // a look at every pixel first, and with `reason` set when the device fails. Null for a
    // format written whole.
    std::unique_ptr<RowWriter> (*openRowWriter)(const Image& like, int height, QIODevice& device,
                                                int jpegQuality, std::string& reason) = nullptr;
};

// In the order they are recognised, and their extensions shown to the user.
std::span<const ImageFormat> ImageFormats();

// The format whose first bytes these are: the first that recognises them, Qt's other readers
// last of all.
const ImageFormat& FormatOfHead(const std::uint8_t* head, std::size_t size);

// The format written under this extension (lower case, no dot); null for none.
const ImageFormat* FormatWrittenAs(std::string_view extension);
