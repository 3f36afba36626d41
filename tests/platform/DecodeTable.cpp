/*
 * Turns the result of loading a picture into one line of text, so that two decodes can be compared
 * as strings. The file and memory loaders each decode into a fresh Image and pass it to Describe,
 * which records the size, depth and alpha and hashes the colour table and the pixel rows. The
 * resulting facts are written as tab-separated text by line() and read back by Parse(), so those
 * two and the table header must agree on the order of columns. PictureFilesUnder supplies a sorted
 * list of names to run through the loaders.
 */
#include "DecodeTable.h"

#include "Image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
// Without the valgrind header the check yields 0, so undefinedRows is never set by it.
#define VALGRIND_CHECK_MEM_IS_DEFINED(address, size) 0
#endif

namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits: plenty to tell pictures apart, and the same on every machine.
class Fnv
{
public:
    void add(const std::uint8_t* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            m_hash ^= data[i];
            m_hash *= 0x100000001B3ull;
        }
    }
    // Feeds the lowest byte first by shifting, not by reading memory, so the hash doesn't depend
    // on the machine's byte order: 0x0102 adds 02, 01, then six zeros.
    void add64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            const auto b = std::uint8_t(v >> (8 * i));
            add(&b, 1);
        }
    }
    std::uint64_t value() const { return m_hash; }
    std::string hex() const
    {
        // Sixteen digits and the terminating null; leading zeros are kept so that every hash has
        // the same width.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(m_hash));
        return text;
    }

private:
    std::uint64_t m_hash = 0xCBF29CE484222325ull;
};

} // namespace

// A refused picture gets only its name and status. undefinedRows is not written, so it never
// affects a comparison of lines.
std::string DecodedFacts::line() const
{
    std::ostringstream out;
    out << name << '\t';
    if (!loaded) {
        out << "refused";
        return out.str();
    }
    out << "ok\t" << width << '\t' << height << '\t' << bpp << '\t' << (alpha ? 1 : 0) << '\t'
        << tableHash << '\t' << rowsHash;
    return out.str();
}

// The name is read up to the tab, so it may contain spaces. For a refused line only name and
// loaded are set in out.
bool DecodedFacts::Parse(const std::string& line, DecodedFacts& out)
{
    std::istringstream in(line);
    std::string status;
    if (!std::getline(in, out.name, '\t') || !std::getline(in, status, '\t'))
        return false;
    out.loaded = status == "ok";
    if (!out.loaded)
        return status == "refused";
    // Extraction with >> skips tabs, so no field may be empty: an empty table hash would take the
    // rows hash in its place and the last read would fail.
    int alpha = 0;
    in >> out.width >> out.height >> out.bpp >> alpha >> out.tableHash >> out.rowsHash;
    out.alpha = alpha != 0;
    return bool(in);
}

namespace {

DecodedFacts Describe(const Image& image, bool loaded, const std::string& name)
{
    DecodedFacts facts;
    facts.name = name;
    if (!loaded)
        return facts;
    facts.loaded = true;
    facts.width = image.GetWidth();
    facts.height = image.GetHeight();
    facts.bpp = image.GetBPP();
    facts.alpha = image.HasAlphaChannel();

    const int entries = image.GetMaxColorTableEntries();
    if (entries > 0) {
        // Holds the largest palette an 8-bit image can have; entries must not exceed 256.
        std::array<RgbQuad, 256> table{};
        image.GetColorTable(0, entries, table.data());
        Fnv hash;
        for (int i = 0; i < entries; ++i) {
            const RgbQuad& q = table[std::size_t(i)];
            // The channels are copied out in a fixed order, so the hash doesn't depend on how
            // RgbQuad is laid out.
            const std::uint8_t bytes[4] = {q.rgbBlue, q.rgbGreen, q.rgbRed, q.rgbReserved};
            hash.add(bytes, 4);
        }
        facts.tableHash = hash.hex();
    }

    // The bytes the pixels occupy; in a last, partly used byte only the used bits count.
    const std::uint64_t bits = std::uint64_t(facts.width) * std::uint64_t(facts.bpp);
    // A row 10 pixels wide at 1 bit has 10 bits: one full byte and a rest of 2, so the last byte
    // is masked with 0xC0. Row padding after that is never hashed.
    const std::size_t full = std::size_t(bits / 8);
    const unsigned rest = unsigned(bits % 8);
    Fnv rows;
    for (int y = 0; y < facts.height; ++y) {
        const std::uint8_t* row = image.GetBits() + std::ptrdiff_t(y) * image.GetPitch();
        // Under valgrind, a byte the decoder never wrote is reported here, row by row.
        if (VALGRIND_CHECK_MEM_IS_DEFINED(row, full + (rest ? 1 : 0)) != 0)
            facts.undefinedRows = true;
        // Each row gets its own hash, which then goes into the picture's hash in order from the
        // top, so swapped rows change the result.
        Fnv one;
        one.add(row, full);
        if (rest) {
            const auto last = std::uint8_t(row[full] & std::uint8_t(0xFF << (8 - rest)));
            one.add(&last, 1);
        }
        rows.add64(one.value());
    }
    facts.rowsHash = rows.hex();
    return facts;
}

} // namespace

DecodedFacts DescribeLoad(const fs::path& file, const std::string& name)
{
    Image image;
    const bool loaded = image.Load(file) == Image::kOk;
    return Describe(image, loaded, name);
}

DecodedFacts DescribeLoadFromMemory(const fs::path& file, const std::string& name)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    Image image;
    // The loader is given only the bytes, with no file name or extension. A file that can't be
    // opened arrives as zero bytes.
    const bool loaded = image.LoadFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size()) == Image::kOk;
    return Describe(image, loaded, name);
}

std::vector<std::string> PictureFilesUnder(const fs::path& folder)
{
    static const std::array<std::string, 6> kNotPictures = {".py",  ".md", ".tsv",
                                                            ".txt", ".sh", ".icc"};
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string ext = entry.path().extension().string();
        // The match is exact and case-sensitive, so .TXT would still count as a picture; files
        // with no extension are kept too.
        if (std::find(kNotPictures.begin(), kNotPictures.end(), ext) != kNotPictures.end())
            continue;
        names.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    // Directory iteration has no specified order; sorting gives each file the same index on every
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

const char* DecodedTableHeader()
{
    return "file\tresult\twidth\theight\tbpp\talpha\ttable\trows";
}
