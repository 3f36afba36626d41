// The image data of a PNG file: rows filtered and deflated in horizontal strips on the helper
// threads, joined into the one zlib stream the format wants. Each strip is deflated alone, primed
// with the 32 KiB of filtered rows before it as its dictionary, and ends on a byte boundary with
// an empty stored block, so that the pieces join in order and the file is as small as a single
// stream at the same level would make it, give or take a few bytes a strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Which filters the rows may use, as a mask of these bits; with more than one, each row takes
// the one whose bytes, read as signed, add up to the least (the usual heuristic). 0: none.
enum PngFilterBits : int
{
    kPngFilterNone = 0x08,
    kPngFilterSub = 0x10,
    kPngFilterUp = 0x20,
    kPngFilterAverage = 0x40,
    kPngFilterPaeth = 0x80,
    kPngFilterAll = 0xF8,
};

struct PngRowsLayout
{
    int height = 0;
    std::size_t rowBytes = 0; // bytes of a row in the file, without its filter byte
    int pixelBytes = 1;       // bytes of a whole pixel, 1 below 8 bits a pixel
    int level = 6;            // zlib level 0-9
    // A second level to weigh against the first on a strip from the middle of the picture; the
    // one that makes it smaller deflates them all. Negative: `level` alone.
    int otherLevel = -1;
    int filters = 0; // PngFilterBits
};

// Makes row y of the file, `rowBytes` bytes. Called on several threads at once.
using PngRowMaker = std::function<void(int y, std::uint8_t* row)>;
// Takes the next piece of the zlib stream, in order; false when it cannot be written.
using PngDataSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

enum class PngRowsResult
{
    Done,
    WriteFailed, // the sink said no; nothing further was given to it
    NoMemory,
};

// Filters and deflates every row, giving the sink the whole zlib stream in pieces of at most
// about a strip. Holds a few strips in memory at a time, whatever the picture's size.
PngRowsResult DeflatePngRows(const PngRowsLayout& layout, const PngRowMaker& makeRow,
                             const PngDataSink& sink);

// The same stream made from rows handed over in order, for a picture never held whole: the sink
// gets the bytes DeflatePngRows gives it for the same rows and layout (whose `otherLevel` must be
// negative, as the choice would need the middle of the picture). Holds a batch of strips at a
// time.
class PngRowStream
{
public:
    PngRowStream(const PngRowsLayout& layout, PngDataSink sink);
    ~PngRowStream();
    PngRowStream(const PngRowStream&) = delete;
    PngRowStream& operator=(const PngRowStream&) = delete;

    // The next `count` rows of the file, `rowBytes` each, `stride` bytes apart.
    PngRowsResult push(const std::uint8_t* rows, std::size_t stride, int count);
    // After the last row.
    PngRowsResult finish();

private:
    PngRowsResult deflate(int strips);

    PngRowsLayout m_layout;
    PngDataSink m_sink;
    int m_rowsPerStrip = 1;
    int m_strips = 0;
    int m_batch = 1;                  // strips made at a time
    int m_nextStrip = 0;              // the first strip not yet made
    int m_firstRow = 0;               // the row that m_rows starts with
    int m_rowsHeld = 0;               // rows in m_rows
    std::vector<std::uint8_t> m_rows; // rows of the file back to the next strip's dictionary
    unsigned long m_adler = 1;
    PngRowsResult m_result = PngRowsResult::Done;
};

// Filters one row: `row` and `prior` (the row above, zeros for the first) each have `pixelBytes`
// readable zero bytes before them. Writes the filter type byte and the filtered bytes to `out`.
void FilterPngRow(int type, const std::uint8_t* row, const std::uint8_t* prior,
                  std::size_t rowBytes, int pixelBytes, std::uint8_t* out);
