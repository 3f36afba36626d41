// The vocabulary of reasons: every reason has its Chinese, and the window finds every reason again
// from the English the code gives, parts and all.
#include "Reasons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace {

// The %n an entry's text holds, as "12", "1" or "".
std::string Placeholders(std::string_view text)
{
    std::string found;
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1))
        if (at + 1 < text.size())
            found += text[at + 1];
    return found;
}

bool HasChineseCharacter(std::string_view utf8)
{
    // U+4E00 to U+9FFF are E4 B8 80 to E9 BF BF in UTF-8.
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead >= 0xE4 && lead <= 0xE9 &&
            (lead > 0xE4 || static_cast<unsigned char>(utf8[i + 1]) >= 0xB8))
            return true;
    }
    return false;
}

TEST(Vocabulary, EveryReasonHasItsChineseAndTheSameParts)
{
    std::set<std::string_view> english;
    for (std::size_t i = 0; i < std::size_t(Reason::Count); ++i) {
        const Reasons::Entry& entry = Reasons::kVocabulary[i];
        SCOPED_TRACE(std::string(entry.english));
        EXPECT_EQ(entry.reason, Reason(i));
        EXPECT_FALSE(entry.english.empty());
        EXPECT_TRUE(HasChineseCharacter(entry.chinese)) << entry.chinese;
        EXPECT_TRUE(english.insert(entry.english).second) << "said twice";

        std::string parts = Placeholders(entry.english);
        std::string chineseParts = Placeholders(entry.chinese);
        std::sort(parts.begin(), parts.end());
        std::sort(chineseParts.begin(), chineseParts.end());
        EXPECT_EQ(parts, chineseParts) << entry.chinese;
        EXPECT_EQ(parts.empty(), entry.part == Reasons::Part::None);
        // One line, and the batch command's lower-case phrase without a stop.
        EXPECT_EQ(entry.english.find_first_of("\n\r"), std::string_view::npos);
        EXPECT_EQ(entry.chinese.find_first_of("\n\r"), std::string_view::npos);
        EXPECT_TRUE(entry.english.front() >= 'a' && entry.english.front() <= 'z');
        EXPECT_NE(entry.english.back(), '.');
    }
}

// Each reason with awkward parts (brackets, the words of another reason, a part that looks like a
// placeholder) comes back as itself, and in Chinese with the parts in place. (A part that holds
// the very words between two parts cannot be told apart; the parts are numbers and names.)
TEST(Vocabulary, EveryReasonIsFoundAgainFromItsEnglish)
{
    const std::string_view kept[][2] = {
        {"7", "9"}, {"a (b) c", "png, bmp"}, {"%2", "%1"}, {"not one of it", "file not found"}};
    for (const Reasons::Entry& entry : Reasons::kVocabulary) {
        for (const auto& [first, second] : kept) {
            if (entry.part == Reasons::Part::System)
                continue;
            const std::string english = Reasons::English(entry.reason, first, second);
            SCOPED_TRACE(english);
            ASSERT_EQ(Reasons::Identify(english), entry.reason);
            std::string chinese;
            for (std::size_t i = 0; i < entry.chinese.size(); ++i) {
                if (entry.chinese[i] == '%')
                    chinese += entry.chinese[++i] == '1' ? first : second;
                else
                    chinese += entry.chinese[i];
            }
            EXPECT_EQ(Reasons::Chinese(english), chinese);
        }
    }
}

TEST(Vocabulary, TheSystemsWordsAreSaidInChineseWhereKnown)
{
    for (const Reasons::SystemEntry& known : Reasons::kSystemErrors) {
        const std::string english =
            Reasons::English(Reason::CannotWriteFileBecause, Reasons::SystemText(known.error));
        SCOPED_TRACE(english);
        EXPECT_TRUE(HasChineseCharacter(known.chinese));
        EXPECT_EQ(Reasons::Identify(english), Reason::CannotWriteFileBecause);
        EXPECT_EQ(Reasons::Chinese(english), "无法写入文件（" + std::string(known.chinese) + "）");
    }
    EXPECT_EQ(Reasons::Chinese("cannot write file (No space left on device)"),
              "无法写入文件（磁盘已满）");
    EXPECT_EQ(Reasons::Chinese("cannot open file (Permission denied)"),
              "无法打开该文件（没有权限）");
    // Words the table does not know are kept as the system gave them.
    EXPECT_EQ(Reasons::Chinese("cannot write file (Link has been severed)"),
              "无法写入文件（Link has been severed）");
}

TEST(Vocabulary, WhatIsNoReasonStaysAsItIs)
{
    for (const std::string_view text : {"the moon is in the way", "", "damaged PNG file (",
                                        "picture too large ( x 5)", "cannot save as ."}) {
        EXPECT_EQ(Reasons::Identify(text), std::nullopt) << text;
        EXPECT_EQ(Reasons::Chinese(text), text);
    }
    // The more specific of two reasons that share a beginning wins.
    EXPECT_EQ(Reasons::Identify("cannot save as .xyz: not one of png, bmp"),
              Reason::CannotSaveAsListed);
    EXPECT_EQ(Reasons::Identify("cannot save as .xyz"), Reason::CannotSaveAs);
    EXPECT_EQ(Reasons::Chinese("picture too large (70000 x 60000)"),
              "图片太大（70000 × 60000 像素）");
}

} // namespace
