#include "ImageLimits.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The application object lets Qt find the image plugins that the in-process checks use.
    QCoreApplication app(argc, argv);
    InitImageLimits();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
