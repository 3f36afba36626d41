// What the loader makes of each test file, one line a file, so that a new decoder can be held to
// what the old one produced.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct DecodedFacts
{
    std::string name; // relative to the test data folder, '/' separated
    bool loaded = false;
    int width = 0;
    int height = 0;
    int bpp = 0;
    bool alpha = false;
    std::string tableHash = "-"; // the colour table's entries; "-" without one
    std::string rowsHash;        // each row's pixel bytes (row padding left out), top row first
    bool undefinedRows = false;  // seen only under valgrind; not part of the line
    std::string line() const;
    static bool Parse(const std::string& line, DecodedFacts& out);
};

// Loads the file and describes the result.
DecodedFacts DescribeLoad(const std::filesystem::path& file, const std::string& name);
// The same through LoadFromMemory, from the file's bytes.
DecodedFacts DescribeLoadFromMemory(const std::filesystem::path& file, const std::string& name);

// Every picture file under the folder, sorted by name: what is not a script, a text or a table.
std::vector<std::string> PictureFilesUnder(const std::filesystem::path& folder);

// Column names of the table.
const char* DecodedTableHeader();
