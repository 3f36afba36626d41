// What the window, the batch command and the Python module print is one line.
#include "OneLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OneLine, ControlCharactersAndLineSeparatorsBecomeEscapes)
{
    const struct
    {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain name.png", "plain name.png"},
        {"a\nb.png", "a\\nb.png"},
        {"a\r\n\tb", "a\\r\\n\\tb"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"nel\xC2\x85.png", "nel\\u0085.png"},   // U+0085, a C1 control
        {"\xC2\x9F\xC2\xA0", "\\u009f\xC2\xA0"}, // U+00A0 (a space) is kept
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
        {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"}, // their neighbours are kept
        {"\xE7\x85\xA7\xE7\x89\x87.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg"}, // 照片
        {"not utf-8 \xFF\xFE.png", "not utf-8 \xFF\xFE.png"},             // bytes stay bytes
        {"cut \xC2", "cut \xC2"},
        {"cut \xE2\x80", "cut \xE2\x80"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OneLine(c.text), c.shown) << c.text;
        // Escaping what is already escaped changes nothing.
        EXPECT_EQ(OneLine(c.shown), c.shown) << c.text;
    }
}

TEST(OneLine, NoByteBelowSpaceSurvives)
{
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every += char(byte);
    const std::string shown = OneLine(every);
    for (const char c : shown)
        EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) << int(c);
}

} // namespace
