// What the fast-path tests share: painted test pictures, one table of operation runs, and the
// byte-for-byte comparison of the banded path with the channel-buffer reference.
#pragma once

#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

enum class Content
{
    Photo,     // ramps of random steepness with noise: gradients of every strength
    Noise,     // every byte random, table included
    BlackWhite // the kind of picture open and close are for, with a few unlit colours
};

// Random padding, alpha and table, then the content; pictures of 8 bits or fewer get a grey ramp
// for a table unless the content is noise.
void Paint(TestPicture& picture, Content content, std::mt19937& rng);

struct OperationRun
{
    Operation op;
    OutlineSettings settings;
};

std::string RunName(const OperationRun& run);

// Every threshold class with and without smoothing, then open and close.
inline constexpr OperationRun kRuns[] = {
    {Operation::Outline, {0, false}},  {Operation::Outline, {25, false}},
    {Operation::Outline, {50, false}}, {Operation::Outline, {100, false}},
    {Operation::Outline, {0, true}},   {Operation::Outline, {25, true}},
    {Operation::Outline, {50, true}},  {Operation::Outline, {100, true}},
    {Operation::Opening, {}},          {Operation::Closing, {}},
};

// Runs the operation both ways on copies of the picture; success when the bytes agree.
testing::AssertionResult SameAsReference(const TestPicture& original, const OperationRun& run);
