// A picture read or written a band of rows at a time, top to bottom, for a job that never holds
// it whole. A format's row reader gives each row the bytes its whole-picture reader gives it, and
// its row writer makes the file its whole-picture writer makes from the same rows: a streamed
// job's result is the in-memory result byte for byte.
#pragma once

#include "Raster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Image;

// What an Image made for the picture holds besides its pixels.
struct RowForm
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    bool alpha = false; // Image::createAlphaChannel
    int colorCount = 0; // entries set in the table, at 8 bits or fewer
    std::array<RgbQuad, 256> colorTable{};
    std::vector<std::uint8_t> iccProfile;
};

// Makes `band` an Image of the form's width, depth, table, alpha flag and profile, `rows` high.
bool MakeBand(const RowForm& form, int rows, Image& band);

class RowReader
{
public:
    virtual ~RowReader() = default;

    const RowForm& form() const { return m_form; }

    // Decodes the next `count` rows into `rows`, `pitch` bytes from one to the next, in the
    // layout of the form. False with `reason` set when the file is damaged; no row is read after.
    virtual bool read(std::uint8_t* rows, std::ptrdiff_t pitch, int count, std::string& reason) = 0;
    // After the last row: whatever only the rest of the file can tell (a JPEG's coverage, a
    // missing end). False with `reason` set when the picture turns out not whole.
    virtual bool finish(std::string& reason) = 0;

protected:
    RowForm m_form;
};

// Reads every row of the reader into `image`, made in its form: a whole-picture reader built on
// a row reader. False with `reason` set, the Image then empty.
bool ReadAllRows(RowReader& reader, Image& image, std::string& reason);

class RowWriter
{
public:
    virtual ~RowWriter() = default;

    // The next `count` rows of the picture, from `band`'s row `first` on; `band` has the form of
    // the Image the writer was opened for. False with `reason` set when the file cannot take
    // them.
    virtual bool write(const Image& band, int first, int count, std::string& reason) = 0;
    // After the last row: the file's end.
    virtual bool finish(std::string& reason) = 0;
};
