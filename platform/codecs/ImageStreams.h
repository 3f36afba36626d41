// A picture file's rows read in order, and a new file's rows written in order, through the table
// of formats: for a job that streams a picture through its operations instead of holding it.
// Reading checks what every load checks (the file, its header, the size the header declares)
// but the pixel budget, which only the pictures held whole need.
#pragma once

#include "AtomicFile.h"
#include "RowStreams.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class Image;
class LoadSource;

class RowInput
{
public:
    RowInput();
    ~RowInput();
    RowInput(const RowInput&) = delete;
    RowInput& operator=(const RowInput&) = delete;

    enum class Opened
    {
        Yes,
        Failed,           // `reason` says why, in the words a load would use
        NeedsWholePicture // no row reader for this file: it takes the whole-picture path
    };
    // A picture of fewer than `minPixels` pixels is left to the whole-picture path, unless it
    // is over the budget of pictures held whole.
    Opened open(const std::filesystem::path& path, std::int64_t minPixels, std::string& reason);

    const RowForm& form() const;
    bool read(std::uint8_t* rows, std::ptrdiff_t pitch, int count, std::string& reason);
    bool finish(std::string& reason);

private:
    QFile m_file;
    std::unique_ptr<LoadSource> m_source;
    std::unique_ptr<RowReader> m_reader;
};

class RowOutput
{
public:
    RowOutput();
    ~RowOutput(); // an uncommitted file is removed, the target untouched
    RowOutput(const RowOutput&) = delete;
    RowOutput& operator=(const RowOutput&) = delete;

    enum class Opened
    {
        Yes,
        Failed,           // `reason` says why
        NeedsWholePicture // the format writes this picture whole
    };
    // Whether the format of this extension (lower case, no dot) has a writer of rows.
    static bool Writes(const std::string& extension);
    // The writer of the path's extension for a picture like `like`, `height` rows high, into a
    // file that replaces the target atomically on commit.
    Opened open(const std::filesystem::path& path, const Image& like, int height, int jpegQuality,
                std::string& reason);

    bool write(const Image& band, int first, int count, std::string& reason);
    // Ends the file and puts it in the target's place.
    bool commit(std::string& reason);

private:
    void failed(std::string& reason);

    AtomicFile m_file;
    std::unique_ptr<RowWriter> m_writer;
};
