// The command line of quillet-batch, read into plain values before any file is touched.
#pragma once

#include "BatchStep.h"
#include "PdfWriter.h"

#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct BatchOptions
{
    std::vector<BatchStep> operations; // in the order given; empty means a plain conversion
    OutlineSettings outline;
    std::vector<std::filesystem::path> inputs; // "-": standard input
    std::filesystem::path output;              // one input: the output file; "-": standard output
    std::filesystem::path outDir;              // several inputs: the folder for the results
    std::string format = "png"; // with an output folder or "-": the results' extension, no dot
    int jpegQuality = 0;        // 1-100; 0: the encoder's default, as the window saves
    int jobs = 0;               // 0: one per core
    bool transparent = false;   // white written as transparent (formats with alpha only)
    PdfPage page;               // for PDF results
    bool toFolder() const { return !outDir.empty(); }
    // Several inputs as the pages of one PDF.
    bool book() const { return !toFolder() && inputs.size() > 1; }
};

struct ParsedCommand
{
    enum class Action
    {
        Run,
        Help,
        Version,
        UsageError
    };
    Action action = Action::UsageError;
    BatchOptions options;
    std::string text; // the help text, the version line or the usage error
};

// The name that stands for standard input as INPUT and standard output as OUTPUT.
inline const std::filesystem::path kStandardStream = "-";

// Reads the arguments (the program name first). Checks what can be checked without touching a
// file, --format included; OUTPUT's own extension is the job's to check, as it names a file.
ParsedCommand ParseBatchCommand(const QStringList& arguments);

// A page size as --page takes it ("a4", "letter", "210x297mm") and a length as --margin takes it
// ("10mm", "1.5cm", "0.5in", "36pt"), into the page; the usage error when it is none.
std::optional<std::string> ParsePageSize(const std::string& text, PdfPage& page);
std::optional<std::string> ParseMargin(const std::string& text, PdfPage& page);

// The help text, with the formats that can be written.
std::string HelpText();

// A command-line string (as FileNames decodes it) as the file system's bytes, and back.
std::filesystem::path ToPath(const QString& argument);
std::string DisplayName(const std::filesystem::path& path);
