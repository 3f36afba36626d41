#include "ImageLimits.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // The default budget follows the machine's memory; the cases are made for this one, on any
    // machine. A test that wants the default unsets it.
    setenv("QUILLET_MAX_MEGAPIXELS", "150", 0);
    InitImageLimits();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
