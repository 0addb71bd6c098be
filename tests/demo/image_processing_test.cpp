// What the demo's object holds after each of its steps.
#include "demo/image_processing.h"

#include <gtest/gtest.h>

namespace
{

TEST(CImageProcessing, GeometryAfterTheWalkthroughAndTheZoom)
{
    testing::internal::CaptureStdout();
    CImageProcessing image;
    int height = image.m_nHeight;
    int width = image.m_nWidth;
    int outHeight = image.m_nOutHeight;
    int outWidth = image.m_nOutWidth;
    int outSize = image.m_nOutSize;
    image.OnBilinear();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(height, 5);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(outHeight, 0);
    EXPECT_EQ(outWidth, 0);
    EXPECT_EQ(outSize, 0);
    // 5 x 0.1 truncates to 0 rows, 10 x 0.1 to 1 column.
    EXPECT_EQ(image.m_nOutHeight, 0);
    EXPECT_EQ(image.m_nOutWidth, 1);
    EXPECT_EQ(image.m_nOutSize, 0);
}

} // namespace
