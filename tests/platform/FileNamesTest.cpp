// File names as bytes: whatever a Linux name holds comes back byte for byte through Qt's strings.
#include "FileNames.h"
#include "Image.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each name takes two ways round, to a Qt string and back to bytes and through a filesystem path,
// and the path must hold the very bytes too, since that is what the system is asked for.
TEST(FileNames, EveryByteStringComesBackUnchanged)
{
    const struct
    {
        const char* bytes;
        bool text; // valid UTF-8
    } cases[] = {
        {"", true},
        {"plain.png", true},
        {"caf\xC3\xA9.png", true},              // é
        {"\xE7\x85\xA7\xE7\x89\x87.jpg", true}, // 照片
        {"\xF0\x9F\x98\x80.png", true},         // an emoji: a surrogate pair in UTF-16
        {"\xFF.png", false},
        {"a\xC3", false},                          // cut off
        {"\xC0\xAF", false},                       // overlong '/'
        {"\xED\xA0\x80", false},                   // an encoded surrogate
        {"\xF4\x90\x80\x80", false},               // above U+10FFFF
        {"\xF0\x9F\x98\x80\xFF\xFE\x80 x", false}, // text, then bytes
        {"\xED\xB3\xBF", false},                   // U+DCFF encoded: not an escape either
    };
    for (const auto& c : cases) {
        const QByteArray bytes(c.bytes);
        const QString name = FileNames::Decode(bytes);
        EXPECT_EQ(FileNames::Encode(name), bytes) << c.bytes;
        EXPECT_EQ(FileNames::FromPath(FileNames::ToPath(name)), name) << c.bytes;
        EXPECT_EQ(FileNames::ToPath(name).native(), bytes.toStdString()) << c.bytes;
        if (c.text) {
            EXPECT_EQ(name, QString::fromUtf8(bytes)) << c.bytes;
            EXPECT_EQ(FileNames::Displayed(name), name);
        } else {
            // Decode keeps the odd bytes recoverable, while Displayed puts U+FFFD in the text.
            // That mark no longer tells which byte stood there, so a displayed name cannot serve
            // to open a file.
            EXPECT_TRUE(FileNames::Displayed(name).contains(QChar::ReplacementCharacter))
                << c.bytes;
        }
    }
    // The program name stays in the list, so the indexes match argv: 3 is the name with the byte
    // that is not UTF-8.
    const char* argv[] = {"prog", "--out-dir", "d\xFF", "in\xFE.png"};
    const QStringList arguments = FileNames::Arguments(4, argv);
    ASSERT_EQ(arguments.size(), 4);
    EXPECT_EQ(arguments[1], QStringLiteral("--out-dir"));
    EXPECT_EQ(FileNames::Encode(arguments[3]), QByteArray("in\xFE.png"));
}

TEST(FileNames, PicturesLoadAndSaveUnderNamesThatAreNotText)
{
    ScratchDir dir;
    Image image;
    ASSERT_TRUE(image.CreateEx(3, 2, 24));
    image.SetPixel(1, 1, RGB(1, 2, 3));
    // The first letters rise, so in a sorted listing the last entry is the file just saved. Its
    // length shows a replaced byte: the first name has 6 bytes, but would have 8 with FF turned
    // into a three-byte U+FFFD.
    for (const char* name : {"a\xFF.png", "b\xFE\xFF.bmp", "c\xC3.jpg"}) {
        const auto path = dir / name;
        std::string reason;
        ASSERT_EQ(image.Save(path, &reason), Image::kOk) << reason;
        EXPECT_EQ(ListNames(dir.path()).back().size(), std::string(name).size());
        Image back;
        ASSERT_EQ(back.Load(path, &reason), Image::kOk) << reason;
        // Pixels are not compared, as JPEG does not keep them exactly.
        EXPECT_EQ(back.GetWidth(), 3);
    }
    EXPECT_EQ(ListNames(dir.path()).size(), 3u) << "a stray or misnamed file";
}

} // namespace
