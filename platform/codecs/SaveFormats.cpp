/*
 * Turns file names and typed extensions into one lower-case, dotless form, and answers questions
 * about saving from the table of formats, so a format's write flag there decides what is offered.
 */
#include "SaveFormats.h"

#include "ImageFormats.h"

#include <algorithm>

namespace SaveFormats {

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // Only A to Z change, whatever the locale; bytes above 127 pass through untouched.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower;
}

} // namespace

std::string ExtensionOf(const std::filesystem::path& path)
{
    // The native bytes: a name that is not valid text still has an ASCII extension to find.
    return NormalExtension(path.extension().native());
}

std::string NormalExtension(std::string_view text)
{
    // Just one dot goes: ".PNG" gives "png", "..png" gives ".png".
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    return Lower(text);
}

const std::vector<std::string>& Extensions()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> all;
        for (const ImageFormat& format : ImageFormats())
            if (format.write)
                all.insert(all.end(), format.extensions.begin(), format.extensions.end());
        return all;
    }();
    return extensions;
}

bool IsSaveExtension(std::string_view extension)
{
    return FormatWrittenAs(Lower(extension)) != nullptr;
}

bool KeepsTransparency(std::string_view extension)
{
    const ImageFormat* format = FormatWrittenAs(Lower(extension));
    // An extension no format writes counts as not keeping transparency.
    return format && format->keepsAlpha;
}

std::string ExtensionList()
{
    std::string list;
    for (const std::string& ext : Extensions()) {
        if (!list.empty())
            list += ", ";
        list += ext;
    }
    return list;
}

} // namespace SaveFormats
