#include "BatchOptions.h"

#include "FileNames.h"
#include "FormatGuards.h"
#include "OneLine.h"
#include "SaveFormats.h"

#include <QCommandLineParser>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <utility>

#ifndef QUILLET_VERSION
#error "QUILLET_VERSION must be defined by the build"
#endif

namespace {

constexpr char kHelp[] =
    R"(Usage: quillet-batch [OPTIONS] INPUT OUTPUT
       quillet-batch [OPTIONS] INPUT -o OUTPUT
       quillet-batch [OPTIONS] --out-dir DIR INPUT...
       quillet-batch [OPTIONS] INPUT... -o BOOK.pdf

Turns pictures into black-and-white line pictures. The operations run in the
order given and each may repeat; with none the picture is only converted.
OUTPUT's extension chooses its format (any case), one of
@FORMATS@; other formats would change the
picture and are refused. INPUT - reads standard input; OUTPUT - writes
standard output in the format given by --format, for pipes:
  curl https://example.org/photo.jpg | quillet-batch --outline - -f png - > lines.png

Operations:
  --outline         Outline: Sobel edges of each colour channel, black lines
                    on white where the strongest channel passes the threshold.
  --open            Open: remove black specks and thin black lines.
  --close           Close: fill white specks and thin white gaps.
  --thicken N       Thicken every black line by N pixels on each side (a disc
                    of radius N), 1 to 20.
  --thin N          Thin every black line by N pixels on each side, 1 to 20:
                    the reverse of --thicken. It may break a line into pieces
                    or remove it: lines narrower than 2N+1 pixels vanish.
  --despeckle N     Black specks (8-connected regions) of fewer than N pixels
                    become white.
  --fill-holes N    White holes of fewer than N pixels inside black (4-connected
                    regions that do not reach the edge) become black.
                    The line controls take pixels darker than mid-grey for black
                    and change only the pixels they turn black or white.

Options:
  -t, --threshold N Outline threshold in per cent, 0 to 100 (default 50);
                    higher gives more lines. Applies to every --outline.
  --gauss           Smooth with a 3x3 Gaussian before every --outline.
  -o, --output FILE Write the result to FILE (- for standard output).
  -d, --out-dir DIR Write one result per INPUT into DIR, named after the input.
                    A result never replaces its own input or another's result.
  -f, --format EXT  Format of the results written to --out-dir (default png) or
                    to standard output: one of
                    @FORMATS@.
  --transparent     Write white as fully transparent: PNG (a line picture as a
                    two-colour palette with transparent white), BMP, SVG (no
                    background) and PDF; JPEG has no transparency: refused.
  -q, --quality N   JPEG quality, 1 to 100 (default: the encoder's default, 90,
                    as the window saves).
  -j, --jobs N      Pictures worked on at once (default: one per core).
  -h, --help        Show this help and exit.
  -v, --version     Show the version and exit.

Formats read (by content, whatever the name): PNG, JPEG, BMP, GIF (first
frame), WebP, TIFF (first page), HEIC/HEIF, AVIF. EXIF orientation is applied.
Formats written (by extension): png, jpg, jpeg, jpe, jfif, bmp, dib, pdf (see
PDF pages below), and svg:
black pixels (darker than mid-grey) traced into outlines on a white background,
one unit a pixel, by potrace with every speck kept (turdsize 0), a corner
threshold of 0.2 (alphamax; potrace's default 1 rounds corners off) and curves
joined (opticurve, tolerance 0.2), so that the SVG rendered at 1:1 looks like
the bitmap.

PDF pages: one picture a page, fitted inside the margins with its aspect kept,
centred, and the page turned to landscape when that shows it larger. The
picture is brought to the page's dots at --dpi (shrunk, a dot is black when any
pixel under it is, so that no line is lost; enlarged, the nearest pixel) and
embedded losslessly: a line picture as a 1-bit image, any other as Flate RGB.
Several INPUTs with -o BOOK.pdf make one page each, in the order given; an
input that fails is reported and left out, and the book is still written.
  --page SIZE       a4 (default), letter or WIDTHxHEIGHTmm, such as 148x210mm.
  --dpi N           Dots per inch of the page's pictures, 72 to 1200 (default
                    300).
  --margin LENGTH   Margin on every side (default 10mm): a number and mm, cm,
                    in or pt.

Pictures of any size: a job with an outline among its steps, from a file to a
file and without --transparent, streams its picture through the steps a band of
rows at a time when it reads JPEG, PNG, BMP or TIFF and writes PNG, JPEG or
BMP. Its memory does not grow with the picture, and only the disk limits the
picture's size; the result is the same file, byte for byte. Every other job
holds its picture whole: a picture to be turned upright, a progressive JPEG, an
interlaced PNG, a run-length coded BMP, a tiled TIFF, any other format in or out
(WebP, SVG, PDF, ...), --despeckle or --fill-holes, standard input or output.
QUILLET_STREAM_MEGAPIXELS holds pictures of fewer megapixels whole too.

Limits: a picture held whole may have up to QUILLET_MAX_MEGAPIXELS megapixels
(default: 4 bytes a pixel in a quarter of the memory, @BUDGET@ megapixels on
this machine) and its file up to 1 GiB. Larger ones are refused before
decoding, as are JPEG files with more than 100 scans and files whose pixel data
ends early.

Exit status: 0 when every result was written, 1 when a file failed (the others
are still done), 2 for a mistake on the command line or a missing --out-dir. A
failed result never touches an existing file of the same name.
)";

ParsedCommand UsageError(const std::string& message)
{
    ParsedCommand command;
    command.action = ParsedCommand::Action::UsageError;
    command.text = OneLine("quillet-batch: " + message + " (see --help)");
    return command;
}

// Strict decimal: no sign other than '-', no spaces, no trailing text.
bool ParseInt(const QString& text, int& value)
{
    const QByteArray bytes = text.toUtf8();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return !bytes.isEmpty() && error == std::errc() && end == last;
}

// QCommandLineParser's messages read "Unknown option 'x'."; ours are lower case without the stop.
std::string Sentence(const QString& text)
{
    std::string s = text.toStdString();
    while (!s.empty() && (s.back() == '.' || s.back() == '\n'))
        s.pop_back();
    if (!s.empty())
        s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

std::string Quoted(const QString& text)
{
    // Appended piecewise: GCC 12 at -O3 misreads "'" + std::string&& as an overlapping copy.
    std::string quoted(1, '\'');
    quoted += text.toStdString();
    quoted += '\'';
    return quoted;
}

// A decimal number with an optional fraction, and what follows it.
bool ParseLength(const std::string& text, double& value, std::string& unit)
{
    std::size_t end = 0;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    if (end == 0)
        return false;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
    if (error != std::errc() || stop != text.data() + end)
        return false;
    unit = text.substr(end);
    std::transform(unit.begin(), unit.end(), unit.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return true;
}

} // namespace

std::optional<std::string> ParsePageSize(const std::string& text, PdfPage& page)
{
    std::string name = text;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (name == "a4") {
        page.widthMm = 210;
        page.heightMm = 297;
        return std::nullopt;
    }
    if (name == "letter") {
        page.widthMm = 215.9;
        page.heightMm = 279.4;
        return std::nullopt;
    }
    const std::size_t by = name.find('x');
    double width = 0, height = 0;
    std::string unit, heightUnit;
    if (by != std::string::npos && ParseLength(name.substr(0, by), width, unit) && unit.empty() &&
        ParseLength(name.substr(by + 1), height, heightUnit) && heightUnit == "mm") {
        page.widthMm = width;
        page.heightMm = height;
        return std::nullopt;
    }
    return "page '" + text + "' is not a4, letter or WIDTHxHEIGHTmm";
}

std::optional<std::string> ParseMargin(const std::string& text, PdfPage& page)
{
    double value = 0;
    std::string unit;
    if (ParseLength(text, value, unit)) {
        const std::pair<const char*, double> units[] = {
            {"mm", 1}, {"cm", 10}, {"in", 25.4}, {"pt", 25.4 / 72}};
        for (const auto& [name, mm] : units)
            if (unit == name) {
                page.marginMm = value * mm;
                return std::nullopt;
            }
    }
    return "margin '" + text + "' is not a length such as 10mm, 1cm, 0.5in or 36pt";
}

std::filesystem::path ToPath(const QString& argument)
{
    return FileNames::ToPath(argument);
}

std::string DisplayName(const std::filesystem::path& path)
{
    return OneLine(path.native());
}

std::string HelpText()
{
    std::string help = kHelp;
    const std::string formats = SaveFormats::ExtensionList();
    for (std::size_t at = help.find("@FORMATS@"); at != std::string::npos;
         at = help.find("@FORMATS@", at))
        help.replace(at, 9, formats);
    const std::string budget = std::to_string(FormatGuards::DefaultMaxPixels() / 1'000'000);
    if (const std::size_t at = help.find("@BUDGET@"); at != std::string::npos)
        help.replace(at, 8, budget);
    return help;
}

ParsedCommand ParseBatchCommand(const QStringList& arguments)
{
    const QCommandLineOption outline("outline");
    const QCommandLineOption open("open");
    const QCommandLineOption close("close");
    const QCommandLineOption thicken("thicken", {}, "N");
    const QCommandLineOption thin("thin", {}, "N");
    const QCommandLineOption despeckle("despeckle", {}, "N");
    const QCommandLineOption fillHoles("fill-holes", {}, "N");
    const QCommandLineOption transparent("transparent");
    const QCommandLineOption page("page", {}, "SIZE");
    const QCommandLineOption dpi("dpi", {}, "N");
    const QCommandLineOption margin("margin", {}, "LENGTH");
    const QCommandLineOption threshold({"t", "threshold"}, {}, "N");
    const QCommandLineOption gauss("gauss");
    const QCommandLineOption output({"o", "output"}, {}, "FILE");
    const QCommandLineOption outDir({"d", "out-dir"}, {}, "DIR");
    const QCommandLineOption format({"f", "format"}, {}, "EXT");
    const QCommandLineOption quality({"q", "quality"}, {}, "N");
    const QCommandLineOption jobs({"j", "jobs"}, {}, "N");
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"v", "version"});

    QCommandLineParser parser;
    parser.addOptions({outline,     open,   close,   thicken, thin,      despeckle, fillHoles,
                       transparent, page,   dpi,     margin,  threshold, gauss,     output,
                       outDir,      format, quality, jobs,    help,      version});
    if (!parser.parse(arguments))
        return UsageError(Sentence(parser.errorText()));

    ParsedCommand command;
    if (parser.isSet(help)) {
        command.action = ParsedCommand::Action::Help;
        command.text = HelpText();
        return command;
    }
    if (parser.isSet(version)) {
        command.action = ParsedCommand::Action::Version;
        command.text = std::string("quillet-batch ") + QUILLET_VERSION + "\n";
        return command;
    }

    BatchOptions& options = command.options;
    // optionNames() keeps the order and the repeats of the command line; a control's values come
    // in the same order, one for each time it is named.
    const std::pair<const QCommandLineOption*, LineControl> controls[] = {
        {&thicken, LineControl::Thicken},
        {&thin, LineControl::Thin},
        {&despeckle, LineControl::Despeckle},
        {&fillHoles, LineControl::FillHoles}};
    std::map<QString, int> taken;
    for (const QString& name : parser.optionNames()) {
        if (name == "outline")
            options.operations.push_back(Operation::Outline);
        else if (name == "open")
            options.operations.push_back(Operation::Opening);
        else if (name == "close")
            options.operations.push_back(Operation::Closing);
        for (const auto& [option, control] : controls) {
            if (option->names().front() != name)
                continue;
            const QString value = parser.values(*option).value(taken[name]++);
            int amount = 0;
            if (const auto refusal =
                    AmountRefusal(control, name.toStdString(), value.toStdString(), amount))
                return UsageError(*refusal);
            options.operations.push_back(BatchStep(control, amount));
        }
    }
    options.transparent = parser.isSet(transparent);

    for (const QString& value : parser.values(threshold)) {
        int percent = 0;
        if (!ParseInt(value, percent) || percent < 0 || percent > 100)
            return UsageError("threshold " + Quoted(value) +
                              " is not a whole number from 0 to 100");
        options.outline.threshold = percent;
    }
    options.outline.gauss = parser.isSet(gauss);

    for (const QString& value : parser.values(page))
        if (auto refusal = ParsePageSize(value.toStdString(), options.page))
            return UsageError(*refusal);
    for (const QString& value : parser.values(dpi)) {
        if (!ParseInt(value, options.page.dpi))
            return UsageError("dpi " + Quoted(value) + " is not a whole number");
    }
    for (const QString& value : parser.values(margin))
        if (auto refusal = ParseMargin(value.toStdString(), options.page))
            return UsageError(*refusal);
    if (auto refusal = PdfPageRefusal(options.page))
        return UsageError(*refusal);
    const bool pageSet = parser.isSet(page) || parser.isSet(dpi) || parser.isSet(margin);

    for (const QString& value : parser.values(jobs)) {
        int count = 0;
        if (!ParseInt(value, count) || count < 1)
            return UsageError("jobs " + Quoted(value) + " is not a whole number of at least 1");
        options.jobs = count;
    }

    for (const QString& value : parser.values(quality)) {
        int percent = 0;
        if (!ParseInt(value, percent) || percent < 1 || percent > 100)
            return UsageError("quality " + Quoted(value) + " is not a whole number from 1 to 100");
        options.jpegQuality = percent;
    }

    if (parser.isSet(format)) {
        const std::string ext = SaveFormats::NormalExtension(parser.value(format).toStdString());
        if (!SaveFormats::IsSaveExtension(ext))
            return UsageError("unknown output format " + Quoted(parser.value(format)));
        options.format = ext;
    }

    QStringList positional = parser.positionalArguments();
    if (parser.isSet(outDir)) {
        const QString dir = parser.value(outDir);
        if (dir.isEmpty())
            return UsageError("--out-dir needs a folder name");
        if (parser.isSet(output))
            return UsageError("--output and --out-dir cannot go together");
        options.outDir = ToPath(dir);
        if (positional.isEmpty())
            return UsageError("no INPUT given");
        for (const QString& input : positional) {
            if (ToPath(input) == kStandardStream)
                return UsageError("standard input (-) needs an OUTPUT, not --out-dir");
            options.inputs.push_back(ToPath(input));
        }
    } else {
        if (parser.isSet(output)) {
            if (parser.value(output).isEmpty())
                return UsageError("--output needs a file name");
            positional.append(parser.value(output));
            if (positional.size() == 1)
                return UsageError("INPUT missing");
        }
        if (positional.size() < 2)
            return UsageError(positional.isEmpty() ? "INPUT and OUTPUT missing" : "OUTPUT missing");
        const bool toPdf = SaveFormats::ExtensionOf(ToPath(positional.back())) == "pdf";
        if (positional.size() > 2 && !(parser.isSet(output) && toPdf))
            return UsageError("more than one INPUT needs --out-dir DIR, or -o BOOK.pdf");
        for (qsizetype i = 0; i + 1 < positional.size(); ++i) {
            if (positional.size() > 2 && ToPath(positional[i]) == kStandardStream)
                return UsageError("standard input (-) cannot be one page of several");
            options.inputs.push_back(ToPath(positional[i]));
        }
        options.output = ToPath(positional.back());
        const bool toStdout = options.output == kStandardStream;
        if (toStdout && !parser.isSet(format))
            return UsageError("writing to standard output (-) needs --format EXT");
        if (!toStdout && parser.isSet(format))
            return UsageError(
                "--format goes with --out-dir or OUTPUT -; OUTPUT's extension chooses its format");
    }
    const bool pdfResult = options.toFolder() || options.output == kStandardStream
                               ? options.format == "pdf"
                               : SaveFormats::ExtensionOf(options.output) == "pdf";
    if (pageSet && !pdfResult)
        return UsageError("--page, --dpi and --margin go with PDF results");

    command.action = ParsedCommand::Action::Run;
    return command;
}
