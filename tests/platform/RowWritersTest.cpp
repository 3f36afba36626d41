// The writers of rows against the whole-picture writers: a picture written a band at a time,
// each band holding some of its neighbours' rows as a streamed job's bands do, into the atomic
// file a streamed job writes, is the file the whole picture makes.
#include "AtomicFile.h"
#include "BmpWriter.h"
#include "Image.h"
#include "JpegWriter.h"
#include "PlatformTestSupport.h"
#include "RowStreams.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Form
{
    const char* name;
    int bpp;
    bool alpha;
    bool greyTable;
};

const Form kForms[] = {
    {"Mono1", 1, false, true},      {"TwoColours1", 1, false, false},
    {"Palette4", 4, false, false},  {"Grey8", 8, false, true},
    {"Palette8", 8, false, false},  {"Colour16", 16, false, false},
    {"Colour24", 24, false, false}, {"Colour32", 32, false, false},
    {"Alpha32", 32, true, false},
};

struct Format
{
    const char* name;
    bool (*whole)(const Image&, QIODevice&, std::string&);
    std::unique_ptr<RowWriter> (*rows)(const Image&, int, QIODevice&, std::string&);
};

// The JPEG at a quality of its own, so that the quality is seen to reach the rows' encoder.
const Format kFormats[] = {
    {"jpeg",
     [](const Image& image, QIODevice& device, std::string& reason) {
         return WriteJpeg(image, device, reason, 73);
     },
     [](const Image& like, int height, QIODevice& device, std::string& reason) {
         return OpenJpegRowWriter(like, height, device, 73, reason);
     }},
    {"bmp", WriteBmp, OpenBmpRowWriter},
};

void MakePicture(const Form& form, int width, int height, Image& image)
{
    EXPECT_TRUE(
        image.CreateEx(width, height, form.bpp, form.alpha ? Image::createAlphaChannel : 0u));
    if (form.bpp <= 8) {
        std::array<RgbQuad, 256> table{};
        const int count = image.GetMaxColorTableEntries();
        for (int i = 0; i < count; ++i) {
            const auto v = std::uint8_t(i * 255 / (count - 1));
            table[std::size_t(i)] = form.greyTable
                                        ? RgbQuad{v, v, v, 0}
                                        : RgbQuad{v, std::uint8_t(255 - v), std::uint8_t(v * 7), 0};
        }
        image.SetColorTable(0, count, table.data());
    }
    const int rowBytes = (width * form.bpp + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.GetBits() + y * image.GetPitch();
        for (int i = 0; i < rowBytes; ++i)
            row[i] = std::uint8_t(i * 37 + y * 101 + 11);
        if (form.bpp == 16)
            for (int i = 1; i < rowBytes; i += 2)
                row[i] &= 0x7F;
    }
}

// Rows [from, from + count) of the picture, in its form.
void CopyRows(const Image& picture, int from, int count, Image& band)
{
    EXPECT_TRUE(band.CreateEx(picture.GetWidth(), count, picture.GetBPP(),
                              picture.HasAlphaChannel() ? Image::createAlphaChannel : 0u));
    if (const int colours = picture.GetMaxColorTableEntries(); colours > 0) {
        std::array<RgbQuad, 256> table{};
        picture.GetColorTable(0, colours, table.data());
        band.SetColorTable(0, colours, table.data());
    }
    for (int y = 0; y < count; ++y)
        std::memcpy(band.GetBits() + y * band.GetPitch(),
                    picture.GetBits() + (from + y) * picture.GetPitch(),
                    std::size_t(std::abs(picture.GetPitch())));
}

TEST(RowWriters, BandsOfAnyHeightMakeTheWholePicturesFile)
{
    const ScratchDir dir;
    for (const Format& format : kFormats)
        for (const Form& form : kForms)
            for (const auto& [width, height] :
                 std::vector<std::pair<int, int>>{{1, 1}, {3, 1}, {1, 3}, {17, 9}, {40, 33}}) {
                Image picture;
                MakePicture(form, width, height, picture);
                QByteArray whole;
                QBuffer buffer(&whole);
                buffer.open(QIODevice::WriteOnly);
                std::string reason;
                ASSERT_TRUE(format.whole(picture, buffer, reason)) << reason;

                for (int rows : {1, 2, 7, 100}) {
                    const std::string what = std::string(format.name) + " " + form.name + " " +
                                             std::to_string(width) + "x" + std::to_string(height) +
                                             " bands of " + std::to_string(rows);
                    const auto path = dir / (std::string("out.") + format.name);
                    AtomicFile file;
                    ASSERT_TRUE(file.open(path, reason)) << reason;
                    std::unique_ptr<RowWriter> writer;
                    // Two rows on each side, as a band whose steps reach that far holds.
                    for (int y0 = 0; y0 < height; y0 += rows) {
                        const int y1 = std::min(height, y0 + rows);
                        const int from = std::max(0, y0 - 2);
                        Image band;
                        CopyRows(picture, from, std::min(height, y1 + 2) - from, band);
                        if (!writer)
                            writer = format.rows(band, height, file.device(), reason);
                        ASSERT_TRUE(writer) << what << ": " << reason;
                        ASSERT_TRUE(writer->write(band, y0 - from, y1 - y0, reason)) << what;
                    }
                    ASSERT_TRUE(writer->finish(reason)) << what << ": " << reason;
                    ASSERT_TRUE(file.commit(reason)) << what << ": " << reason;
                    const Bytes written = ReadBytes(path);
                    EXPECT_TRUE(written == Bytes(whole.begin(), whole.end())) << what;
                }
            }
}

// A pipe, where nothing can be put back.
class Pipe : public QIODevice
{
public:
    Pipe() { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override { return size; }
};

TEST(RowWriters, BitmapRowsNeedADeviceThatSeeks)
{
    Image picture;
    MakePicture(kForms[3], 5, 4, picture);
    Pipe pipe;
    std::string reason;
    EXPECT_FALSE(OpenBmpRowWriter(picture, 4, pipe, reason));
    EXPECT_EQ(reason, "");
    // The whole picture goes out in order.
    EXPECT_TRUE(WriteBmp(picture, pipe, reason)) << reason;
}

} // namespace
