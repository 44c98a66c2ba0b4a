// Icon resource 128 is an image the toolkit can read from its bytes.
#include <gtest/gtest.h>

#include <QImage>

#include "res/res.h"

namespace {

TEST(Icon, AppIconIsA32PixelImageWithTransparentCorners) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(vlm::res::Icon(128, &data, &size));
    QImage image;
    // No format name is passed, so Qt has to recognise the image type from the bytes themselves.
    ASSERT_TRUE(image.loadFromData(data, static_cast<int>(size)));
    EXPECT_EQ(image.size(), QSize(32, 32));
    ASSERT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(31, 31)), 0);
    // An opaque centre beside clear corners rules out an image that is wholly transparent.
    EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255);
}

TEST(Icon, OnlyIcon128Exists) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    EXPECT_FALSE(vlm::res::Icon(0, &data, &size));
    EXPECT_FALSE(vlm::res::Icon(129, &data, &size));
    // The failed lookups above must not have written to the outputs.
    EXPECT_EQ(data, nullptr);
    // A null output pointer is refused even for the identifier that exists.
    EXPECT_FALSE(vlm::res::Icon(128, nullptr, &size));
}

}  // namespace
