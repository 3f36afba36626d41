// Which extensions may be saved, and the evidence for the choice: every format Qt's writers
// offer, tried on pictures of every depth, either gives the picture back (JPEG: by its known
// loss) and is accepted, or changes some picture and is refused.
#include "SaveFormats.h"
#include "DepthPictures.h"
#include "Image.h"
#include "ImageToQt.h"
#include "PlatformTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(SaveFormats, ExtensionIsTheLastOneInLowerCase)
{
    const struct
    {
        const char* path;
        const char* extension;
    } cases[] = {
        {"a.png", "png"},        {"A.PNG", "png"},      {"x.tar.JpEg", "jpeg"},
        {"dir.d/noext", ""},     {"dir/.hidden", ""},   {"trailing.", ""},
        {"na\xFFme.BMP", "bmp"}, {"/abs/p.ico", "ico"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveFormats::ExtensionOf(c.path), c.extension) << c.path;
}

TEST(SaveFormats, TypedExtensionLosesOneDotAndItsCase)
{
    const struct
    {
        const char* text;
        const char* extension;
    } cases[] = {{"png", "png"}, {".PNG", "png"}, {"JpEg", "jpeg"},        {"..bmp", ".bmp"},
                 {".", ""},      {"", ""},        {"na\xFFme", "na\xFFme"}};
    for (const auto& c : cases)
        EXPECT_EQ(SaveFormats::NormalExtension(c.text), c.extension) << c.text;
}

TEST(SaveFormats, OnlyPictureKeepingFormatsAreAccepted)
{
    for (const char* yes :
         {"png", "PNG", "bmp", "Bmp", "dib", "jpg", "JPG", "jpeg", "JpEg", "jpe", "JFIF"})
        EXPECT_TRUE(SaveFormats::IsSaveExtension(yes)) << yes;
    for (const char* no : {"", ".png", "ico", "cur", "pbm", "pgm", "ppm", "xbm", "xpm", "tif",
                           "tiff", "webp", "gif", "png ", "pngx"})
        EXPECT_FALSE(SaveFormats::IsSaveExtension(no)) << no;
    EXPECT_EQ(SaveFormats::ExtensionList(), "png, bmp, dib, jpg, jpeg, jpe, jfif, svg, pdf");
}

// The picture as Qt holds it, for writers Image::Save refuses.
QImage ToQt(const Image& image)
{
    return ImageToQt::ToQImage(image, image.HasAlphaChannel() ? QImage::Format_ARGB32
                                                              : QImage::Format_RGB32);
}

// Largest difference of any channel, alpha included, between two pictures; -1 for another size.
int Difference(const Image& a, const Image& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return -1;
    const auto alphaOf = [](const Image& image, int x, int y) {
        return image.HasAlphaChannel() ? int(image.GetBits()[y * image.GetPitch() + 4 * x + 3])
                                       : 255;
    };
    int worst = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x) {
            const COLORREF p = a.GetPixel(x, y), q = b.GetPixel(x, y);
            worst = std::max({worst, std::abs(GetRValue(p) - GetRValue(q)),
                              std::abs(GetGValue(p) - GetGValue(q)),
                              std::abs(GetBValue(p) - GetBValue(q)),
                              std::abs(alphaOf(a, x, y) - alphaOf(b, x, y))});
        }
    return worst;
}

// Appended piecewise: GCC 12 at -O3 misreads " " + std::string&& as an overlapping copy.
void Note(std::string& verdicts, const char* name, const char* what)
{
    verdicts += ' ';
    verdicts += name;
    verdicts += what;
}

TEST(SaveFormats, EveryWriterIsAcceptedOnlyIfItKeepsThePicture)
{
    ScratchDir dir;
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        const std::string ext = format.toStdString();
        const bool accepted = SaveFormats::IsSaveExtension(ext);
        const bool jpeg = ext == "jpg" || ext == "jpeg";
        std::string verdicts;
        int worstChange = 0;
        for (const DepthCase& c : DepthCases()) {
            const auto picture = MakeDepthPicture(c);
            ASSERT_TRUE(picture);
            Image back;
            std::string reason;
            if (accepted) {
                const fs::path file = dir / (std::string(c.name) + "." + ext);
                ASSERT_EQ(picture->Save(file, &reason), Image::kOk) << ext << ": " << reason;
                ASSERT_EQ(back.Load(file, &reason), Image::kOk) << ext << ": " << reason;
            } else {
                EXPECT_EQ(picture->Save(dir / ("refused." + ext), &reason), Image::kFail) << ext;
                EXPECT_EQ(reason, "cannot save as ." + ext);
                EXPECT_FALSE(fs::exists(dir / ("refused." + ext)));
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                if (!QImageWriter(&buffer, format).write(ToQt(*picture))) {
                    Note(verdicts, c.name, ":unwritable");
                    worstChange = 255;
                    continue;
                }
                if (back.LoadFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        std::size_t(bytes.size())) != Image::kOk) {
                    Note(verdicts, c.name, ":unreadable");
                    worstChange = 255;
                    continue;
                }
            }
            const int change = Difference(*picture, back);
            worstChange = change < 0 ? 255 : std::max(worstChange, change);
            if (change != 0)
                Note(verdicts, c.name, change < 0 ? ":resized" : ":changed");
        }
        std::printf("[ format ] %-5s %s, largest change %d%s\n", ext.c_str(),
                    accepted ? "accepted" : "refused ", worstChange, verdicts.c_str());
        // Qt's TIFF writer keeps every picture now that TIFF alpha is read as it is stored; the
        // program still saves only the formats of its own writers.
        const bool exactButNotOffered = ext == "tif" || ext == "tiff";
        if ((accepted && !jpeg) || exactButNotOffered) {
            EXPECT_EQ(worstChange, 0) << ext << verdicts;
        } else if (jpeg) {
            // Colours by the encoder's known loss, alpha dropped; the picture itself stays.
            EXPECT_EQ(verdicts.find(":resized"), std::string::npos) << ext << verdicts;
        } else {
            EXPECT_GT(worstChange, 0) << ext << " keeps every picture: it could be accepted";
        }
    }
}

} // namespace
