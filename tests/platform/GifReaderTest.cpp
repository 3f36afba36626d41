// The GIF decoder here against Qt's own reader, on frames of every layout that reader places.
#include "GifReader.h"
#include "Image.h"
#include "LoadSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A plain LZW encoder (greedy, with a clear code once the table is full), codes sized as a
// decoder sizes them.
Bytes Lzw(const std::vector<int>& pixels, int minCodeBits)
{
    Bytes packed;
    std::uint32_t acc = 0;
    int accBits = 0;
    // The clear code follows the pixel values, the end code is clear + 1 and table entries start
    // at clear + 2. With 2 bits that makes 4, 5 and 6, written in 3 bits at first.
    const int clear = 1 << minCodeBits;
    int codeBits = minCodeBits + 1;
    // Follows the table as a decoder builds it, which lags one entry behind the encoder's `next`;
    // code widths must grow by this count or the two fall out of step.
    int decoderNext = clear + 2;
    bool firstAfterClear = true;
    const auto write = [&](int code) {
        acc |= std::uint32_t(code) << accBits;
        accBits += codeBits;
        while (accBits >= 8) {
            packed.push_back(std::uint8_t(acc));
            acc >>= 8;
            accBits -= 8;
        }
        // The clear code itself still goes out at the old width; the reset holds from the next
        // code on.
        if (code == clear) {
            codeBits = minCodeBits + 1;
            decoderNext = clear + 2;
            firstAfterClear = true;
            return;
        }
        // The first code after a clear adds no entry. With 2 bits, the second code moves the count
        // to 7 and the third to 8, so the fourth is written in 4 bits. Widths stop at 12.
        if (!firstAfterClear && decoderNext < 4096) {
            ++decoderNext;
            if (decoderNext == (1 << codeBits) && codeBits < 12)
                ++codeBits;
        }
        firstAfterClear = false;
    };
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    write(clear);
    int w = -1;
    for (int p : pixels) {
        if (w < 0) {
            w = p;
            continue;
        }
        const auto found = table.find({w, p});
        if (found != table.end()) {
            w = found->second;
            continue;
        }
        write(w);
        table[{w, p}] = next++;
        // Clears before the 4096 codes that 12 bits allow run out. The pending w becomes a plain
        // pixel value just below, so it needs nothing from the emptied table.
        if (next >= 4094) {
            write(clear);
            table.clear();
            next = clear + 2;
        }
        w = p;
    }
    if (w >= 0)
        write(w);
    write(clear + 1);
    if (accBits > 0)
        packed.push_back(std::uint8_t(acc));
    Bytes blocks;
    // GIF data travels in blocks of at most 255 bytes, each after its length, and a zero length
    // ends them: 300 bytes become 255, 45 and the end.
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        blocks.push_back(std::uint8_t(n));
        blocks.insert(blocks.end(), packed.begin() + std::ptrdiff_t(at),
                      packed.begin() + std::ptrdiff_t(at + n));
    }
    blocks.push_back(0);
    return blocks;
}

void Put16(Bytes& b, int v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

// A random file: screen, frame inside it, tables, transparency, background, interlacing.
Bytes RandomGif(std::mt19937& rng)
{
    const auto pick = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const int sw = pick(1, 40), sh = pick(1, 40);
    const bool full = pick(0, 2) == 0;
    const int fw = full ? sw : pick(1, sw), fh = full ? sh : pick(1, sh);
    // The offsets leave room for the frame, so it never reaches beyond the screen.
    const int left = full ? 0 : pick(0, sw - fw), top = full ? 0 : pick(0, sh - fh);
    const bool local = pick(0, 3) == 0;
    // Behind a smaller frame Qt's reader fills with a colour of the local table it has not read
    // yet when that is the table named: no picture to compare with.
    const bool unread = local && !full;
    // Such a frame gets no global table, and further down no transparency block; a fixed file in
    // the last test covers the global table's part.
    const bool global = !unread && pick(0, 3) != 0;
    // A flag n means 2 << n colours, from 2 at 0 to 256 at 7.
    const int globalFlag = pick(0, 7), localFlag = pick(0, 7);
    // One file in five uses codes wider than a byte, so that pixels can name indexes beyond any
    // table. The cap below keeps them under 600.
    const int minCodeBits = pick(0, 4) == 0 ? pick(9, 11) : pick(2, 8);
    const int maxIndex = std::min(1 << minCodeBits, 600) - 1;

    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, sw);
    Put16(b, sh);
    b.push_back(std::uint8_t((global ? 0x80 : 0) | globalFlag));
    // May lie past the end of a small table; both readers must then agree as well.
    b.push_back(std::uint8_t(pick(0, 255))); // background
    b.push_back(0);
    if (global)
        for (int i = 0; i < 3 * (2 << globalFlag); ++i)
            b.push_back(std::uint8_t(pick(0, 255)));
    if (!unread && pick(0, 1)) {
        const int transparent = pick(0, 3) ? pick(0, 255) : -1;
        b.insert(b.end(), {0x21, 0xF9, 4, std::uint8_t(transparent >= 0 ? 1 : 0), 0, 0,
                           std::uint8_t(transparent < 0 ? 0 : transparent), 0});
    }
    b.push_back(0x2C);
    Put16(b, left);
    Put16(b, top);
    Put16(b, fw);
    Put16(b, fh);
    // 0x40 marks interlacing. The pixels need no reordering for it, since both readers are given
    // the same stream and only their placing of rows is compared.
    b.push_back(std::uint8_t((local ? 0x80 : 0) | (pick(0, 1) ? 0x40 : 0) | localFlag));
    if (local)
        for (int i = 0; i < 3 * (2 << localFlag); ++i)
            b.push_back(std::uint8_t(pick(0, 255)));
    b.push_back(std::uint8_t(minCodeBits));
    std::vector<int> pixels(std::size_t(fw) * std::size_t(fh));
    int run = 0, value = 0;
    for (int& p : pixels) {
        // Values repeat for 1 to 7 pixels, which gives the encoder strings to find. About half the
        // runs stay within 0 to 7, so that small tables are hit too.
        if (run-- <= 0) {
            run = pick(0, 6);
            value = pick(0, pick(0, 1) ? std::min(maxIndex, 7) : maxIndex);
        }
        p = value;
    }
    const Bytes codes = Lzw(pixels, minCodeBits);
    b.insert(b.end(), codes.begin(), codes.end());
    b.push_back(0x3B);
    return b;
}

void ExpectSamePicture(const Image& a, const Image& b)
{
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    ASSERT_EQ(a.GetBPP(), b.GetBPP());
    ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
    // Only pixel bytes are compared. Each image steps by its own pitch, and row padding is left
    // out.
    const std::size_t rowBytes = std::size_t(a.GetWidth()) * std::size_t(a.GetBPP() / 8);
    for (int y = 0; y < a.GetHeight(); ++y)
        ASSERT_EQ(
            std::memcmp(a.GetBits() + y * a.GetPitch(), b.GetBits() + y * b.GetPitch(), rowBytes),
            0)
            << "row " << y;
}

} // namespace

TEST(GifReader, DecodesEveryLayoutAsQtsReader)
{
    // The seed is fixed, but each file continues the generator's sequence: to replay a failing i,
    // run the loop from 0.
    std::mt19937 rng(20261219);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const Bytes file = RandomGif(rng);
        const FormatGuards::DeclaredSize admitted{0, 0};
        Image ours, qts;
        std::string ourReason, qtReason;
        LoadSource source(file.data(), file.size());
        const bool ourOk = ReadGif(source, admitted, ours, ourReason);
        const bool qtOk = DecodeGif(file.data(), file.size(), admitted, qts, qtReason);
        // Failing together also counts as agreement, provided the reasons are the same text.
        ASSERT_EQ(ourOk, qtOk) << ourReason << " / " << qtReason;
        ASSERT_EQ(ourReason, qtReason);
        if (ourOk)
            ExpectSamePicture(ours, qts);
    }
}

// Behind a smaller frame with a table of its own, the screen takes the background colour from
// the global table, where the format puts it: Qt's reader used bytes of the local table it had
// not read yet.
TEST(GifReader, ScreenBehindAFrameWithItsOwnTableIsTheGlobalBackground)
{
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, 4);
    Put16(b, 3);
    b.insert(b.end(), {0x80, 1, 0});           // global table of 2, background 1
    b.insert(b.end(), {255, 0, 0, 0, 255, 0}); // red, green
    b.push_back(0x2C);
    // The frame stands at 1,1 and is two pixels wide and one high, which leaves screen visible on
    // all four sides.
    Put16(b, 1);
    Put16(b, 1);
    Put16(b, 2);
    Put16(b, 1);
    b.push_back(0x80);                             // local table of 2
    b.insert(b.end(), {0, 0, 255, 255, 255, 255}); // blue, white
    // Two colours would fit one bit, but GIF codes start from at least 2.
    b.push_back(2);
    const Bytes codes = Lzw({0, 1}, 2);
    b.insert(b.end(), codes.begin(), codes.end());
    b.push_back(0x3B);

    // The second pass decodes the same bytes again, so a background left to whatever memory held
    // could not pass by one lucky run.
    for (int pass = 0; pass < 2; ++pass) {
        Image image;
        std::string reason;
        LoadSource source(b.data(), b.size());
        ASSERT_TRUE(ReadGif(source, FormatGuards::DeclaredSize{0, 0}, image, reason)) << reason;
        ASSERT_EQ(image.GetWidth(), 4);
        ASSERT_EQ(image.GetHeight(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // Indexes 0 and 1 go through the local table, to blue and white; the rest is entry
                // 1 of the global one, green.
                const COLORREF want = y == 1 && x == 1   ? RGB(0, 0, 255)
                                      : y == 1 && x == 2 ? RGB(255, 255, 255)
                                                         : RGB(0, 255, 0);
                EXPECT_EQ(image.GetPixel(x, y), want) << x << "," << y;
            }
    }
}
