#include "SaveFormats.h"

#include <algorithm>

namespace SaveFormats {

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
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
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    return Lower(text);
}

const std::vector<std::string>& Extensions()
{
    // All written by our own encoders. SVG is no copy of the pixels but their trace, asked for
    // by name; it keeps every pixel away from the lines' edges.
    static const std::vector<std::string> extensions{"png", "bmp", "jpg", "jpeg", "svg"};
    return extensions;
}

bool IsSaveExtension(std::string_view extension)
{
    const std::string wanted = Lower(extension);
    const auto& all = Extensions();
    return !wanted.empty() && std::find(all.begin(), all.end(), wanted) != all.end();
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
