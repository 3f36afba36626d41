// The names in a folder, for tests that check what was (or was not) left behind.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The entries' names, sorted, as the bytes the system holds (names need not be UTF-8).
inline std::vector<std::string> ListNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}
