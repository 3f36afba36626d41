#include "ImageLimits.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    InitImageLimits();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
