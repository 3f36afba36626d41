/*
 * Paints random pictures and checks that the banded operations leave the same bytes as the
 * reference ones. A picture is painted first and then passed with one run to the comparison, which
 * works on two copies, so the same picture serves for run after run. Random state lives only in
 * the generator the caller passes in, so the order of calls decides what each picture holds.
 */
#include "PathComparison.h"

#include <algorithm>
#include <vector>

void Paint(TestPicture& picture, Content content, std::mt19937& rng)
{
    picture.randomise(rng); // padding, alpha and table too
    if (content == Content::Noise)
        return;
    if (picture.view().bitsPerPixel <= 8) {
        // A grey ramp, so that smooth content stays smooth.
        const int count = 1 << picture.view().bitsPerPixel;
        std::vector<RgbQuad> table;
        for (int i = 0; i < count; ++i) {
            // The last index must land on 255: with 16 entries index 3 gives 3 * 255 / 15 = 51,
            // with two the ramp is just 0 and 255.
            const auto v = std::uint8_t(i * 255 / (count - 1));
            table.push_back({v, v, v, 0});
        }
        picture.setColorTable(table);
    }
    std::uniform_int_distribution<int> slope(-24, 24), coin(0, 9), level(0, 255);
    const int amplitude = std::uniform_int_distribution<int>(0, 3)(rng) * 6;
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    int sx[3], sy[3], base[3];
    for (int c = 0; c < 3; ++c) {
        sx[c] = slope(rng);
        sy[c] = slope(rng);
        base[c] = level(rng);
    }
    // The coin has ten sides for eight entries: 8 and 9 wrap to the first two, so black comes up
    // five times in ten, white three times, the others once each.
    static constexpr COLORREF kVoteColours[] = {
        RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0), RGB(255, 255, 255),
        RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 1, 0), RGB(255, 0, 0)};
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (content == Content::BlackWhite) {
                picture.setPixel(x, y, kVoteColours[std::size_t(coin(rng)) % 8]);
                continue;
            }
            int v[3];
            // Slopes count in quarter levels per pixel: base 100 with slopes 24 and -8 at (3, 2)
            // gives 100 + (72 - 16) / 4 = 114 before noise.
            for (int c = 0; c < 3; ++c)
                v[c] = std::clamp(base[c] + (sx[c] * x + sy[c] * y) / 4 + noise(rng), 0, 255);
            picture.setPixel(x, y, RGB(v[0], v[1], v[2]));
        }
    }
}

std::string RunName(const OperationRun& run)
{
    switch (run.op) {
    case Operation::Opening:
        return "open";
    case Operation::Closing:
        return "close";
    default:
        return "outline " + std::to_string(run.settings.threshold) +
               (run.settings.gauss ? " gauss" : "");
    }
}

testing::AssertionResult SameAsReference(const TestPicture& original, const OperationRun& run)
{
    TestPicture reference = original;
    TestPicture banded = original;
    RunOperationReference(reference.view(), run.op, run.settings);
    RunOperation(banded.view(), run.op, run.settings);
    if (banded.bytes() == reference.bytes())
        return testing::AssertionSuccess();
    // Equality is already ruled out, so there is a differing byte to dereference.
    const auto [mine, theirs] =
        std::mismatch(banded.bytes().begin(), banded.bytes().end(), reference.bytes().begin());
    return testing::AssertionFailure()
           << original.width() << "x" << original.height() << " at " << original.view().bitsPerPixel
           << " bits, " << RunName(run) << ": byte " << (mine - banded.bytes().begin()) << " is "
           << int(*mine) << ", reference " << int(*theirs);
}
