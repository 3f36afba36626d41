// Open and close on black-and-white pictures drawn as text ('#' black, '.' white, 'r' red).
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Art = std::vector<std::string>;

// One drawing with its outcome; name becomes part of the test name, so it may hold only letters,
// digits and underscores.
struct VoteCase
{
    const char* name;
    Operation op;
    Art input;
    Art expected; // empty: unchanged
};

// The drawings follow one vote: for a pixel inside the frame, count the white pixels in its 3 by 3
// block, itself included. Opening whitens at five or more, closing blackens at three or fewer, and
// four changes nothing. A lone black speck has eight, so opening erases it and closing keeps it.
// The corner of a 3 by 3 square has five and goes, while the middle of its side has three and
// stays, which leaves a plus. Frame pixels are not changed whatever their count.
const VoteCase kVoteCases[] = {
    {"OpenErasesBlackSpeck",
     Operation::Opening,
     {".....", ".....", "..#..", ".....", "....."},
     {".....", ".....", ".....", ".....", "....."}},
    {"CloseKeepsBlackSpeck", Operation::Closing, {".....", ".....", "..#..", ".....", "....."}, {}},
    {"CloseFillsWhiteSpeck",
     Operation::Closing,
     {"#####", "#####", "##.##", "#####", "#####"},
     {"#####", "#####", "#####", "#####", "#####"}},
    {"OpenKeepsWhiteSpeck", Operation::Opening, {"#####", "#####", "##.##", "#####", "#####"}, {}},
    {"OpenErasesHorizontalLine",
     Operation::Opening,
     {".......", ".......", ".#####.", ".......", "......."},
     {".......", ".......", ".......", ".......", "......."}},
    {"OpenErasesVerticalLine",
     Operation::Opening,
     {".....", "..#..", "..#..", "..#..", "..#..", "....."},
     {".....", ".....", ".....", ".....", ".....", "....."}},
    {"OpenErasesDiagonalLine",
     Operation::Opening,
     {".......", ".#.....", "..#....", "...#...", "....#..", ".....#.", "......."},
     {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
    {"CloseKeepsHorizontalLine",
     Operation::Closing,
     {".......", ".......", ".#####.", ".......", "......."},
     {}},
    {"CloseKeepsDiagonalLine",
     Operation::Closing,
     {".......", ".#.....", "..#....", "...#...", "....#..", ".....#.", "......."},
     {}},
    {"OpenShortensTwoPixelBandAtEachEnd",
     Operation::Opening,
     {".........", ".........", "..#####..", "..#####..", ".........", "........."},
     {".........", ".........", "...###...", "...###...", ".........", "........."}},
    {"OpenErasesTwoByTwoSquare",
     Operation::Opening,
     {"......", "......", "..##..", "..##..", "......", "......"},
     {"......", "......", "......", "......", "......", "......"}},
    {"OpenTurnsThreeByThreeSquareIntoPlus",
     Operation::Opening,
     {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."},
     {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."}},
    {"CloseFillsWhiteL",
     Operation::Closing,
     {"#####", "#..##", "#.###", "#####", "#####"},
     {"#####", "#####", "#####", "#####", "#####"}},
    {"CloseKeepsTwoByTwoWhiteSquare",
     Operation::Closing,
     {"######", "######", "##..##", "##..##", "######", "######"},
     {}},
    {"CloseKeepsTwoPixelWhiteGap",
     Operation::Closing,
     {"########", "########", "........", "........", "########", "########"},
     {}},
    // The block of the centre holds exactly four lit pixels: neither filter changes it.
    {"OpenKeepsBlackWithFourLit", Operation::Opening, {"...", ".##", "###"}, {}},
    {"CloseKeepsBlackWithFourLit", Operation::Closing, {"...", ".##", "###"}, {}},
    {"OpenKeepsWhiteWithFourLit", Operation::Opening, {"...", "#.#", "###"}, {}},
    {"CloseKeepsWhiteWithFourLit", Operation::Closing, {"...", "#.#", "###"}, {}},
    {"OpenWhitensWithFiveLit", Operation::Opening, {"...", ".##", ".##"}, {"...", "..#", ".##"}},
    {"CloseBlackensWithThreeLit", Operation::Closing, {"..#", "#.#", "###"}, {"..#", "###", "###"}},
    {"OpenNeverChangesTheFrame",
     Operation::Opening,
     {".....", ".....", "#....", ".....", "..#.."},
     {}},
    {"CloseNeverChangesTheFrame",
     Operation::Closing,
     {"##.##", "#####", "####.", "#####", "#####"},
     {}},
    // Pure red has no green, so none of it is lit.
    {"CloseBlackensPureRedInside",
     Operation::Closing,
     {"rrrrr", "rrrrr", "rrrrr", "rrrrr"},
     {"rrrrr", "r###r", "r###r", "rrrrr"}},
    {"OpenKeepsPureRed", Operation::Opening, {"rrrrr", "rrrrr", "rrrrr", "rrrrr"}, {}},
};

class VoteFilterTest : public testing::TestWithParam<std::tuple<Path, VoteCase>>
{
};

TEST_P(VoteFilterTest, GivesTheDrawnResult)
{
    const auto& [path, k] = GetParam();
    TestPicture picture = PictureFromArt(k.input);
    // Votes must be counted on the picture as it was before the run. In the two-pixel band both
    // pixels at the left end turn white; if the lower pixel next to them saw those changes, its
    // count would rise from 3 to 5 and it would vanish, where the drawing keeps it.
    RunOn(path, picture, k.op);
    // Compared as text, so a failure prints both drawings.
    EXPECT_EQ(ArtFromPicture(picture), k.expected.empty() ? k.input : k.expected);
}

INSTANTIATE_TEST_SUITE_P(Vote, VoteFilterTest,
                         testing::Combine(testing::Values(Path::Reference, Path::Fast),
                                          testing::ValuesIn(kVoteCases)),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) + "_" +
                                    PathName(std::get<0>(info.param));
                         });

class RepeatedOpenTest : public testing::TestWithParam<Path>
{
};

// The picture is not reset between steps: each opening works on the last one's result. An arm of
// the plus has five white pixels in its block and goes; the centre has the four corners and stays
// for one more run, and then, alone with eight, goes too.
TEST_P(RepeatedOpenTest, SquareBecomesPlusThenCentreThenNothing)
{
    TestPicture picture = PictureFromArt(
        {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."});
    const Art steps[] = {
        {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."},
        {".......", ".......", ".......", "...#...", ".......", ".......", "......."},
        {".......", ".......", ".......", ".......", ".......", ".......", "......."},
    };
    for (const Art& expected : steps) {
        RunOn(GetParam(), picture, Operation::Opening);
        EXPECT_EQ(ArtFromPicture(picture), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Vote, RepeatedOpenTest, testing::Values(Path::Reference, Path::Fast),
                         [](const auto& info) { return PathName(info.param); });

// Parameters are the path, the operation and the size as width and height.
class NarrowVoteTest
    : public testing::TestWithParam<std::tuple<Path, Operation, std::pair<int, int>>>
{
};

// With a side below 3 every pixel belongs to the frame, so both filters have nothing to vote on.
// Comparing all bytes is fair at 24 bits, where there is no alpha for a write-back to set to 255.
TEST_P(NarrowVoteTest, LeavesThePictureUnchanged)
{
    const auto& [path, op, size] = GetParam();
    std::mt19937 rng(5);
    TestPicture picture(size.first, size.second, 24);
    picture.randomise(rng);
    const TestPicture before = picture;
    RunOn(path, picture, op);
    EXPECT_EQ(picture.bytes(), before.bytes());
}

// Two paths, two operations and six sizes give 24 tests. 5 by 2 and 2 by 5 come closest to having
// something to vote on: one more row or column would give them inner pixels.
INSTANTIATE_TEST_SUITE_P(Vote, NarrowVoteTest,
                         testing::Combine(testing::Values(Path::Reference, Path::Fast),
                                          testing::Values(Operation::Opening, Operation::Closing),
                                          testing::Values(std::pair(1, 1), std::pair(2, 2),
                                                          std::pair(5, 1), std::pair(5, 2),
                                                          std::pair(1, 5), std::pair(2, 5))));

} // namespace
