/*
 * Checks the built-in window icon's size, its alpha at chosen pixels, and that repeated calls
 * share one pixel buffer.
 */
#include "config/default_icon.h"

#include <gtest/gtest.h>

namespace valdenne::config {
namespace {

std::uint8_t AlphaAt(const RgbaImage& icon, std::uint32_t x, std::uint32_t y) {
  // Four bytes per pixel with alpha last: on a 32-wide icon, (16, 1) reads byte (32 + 16) * 4 + 3
  // = 195.
  return icon.rgba[(y * icon.width + x) * 4 + 3];
}

TEST(DefaultWindowIconTest, ThirtyTwoSquareStraightRgbaWithClearCorners) {
  const RgbaImage icon = DefaultWindowIcon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(AlphaAt(icon, 0, 0), 0);
  EXPECT_EQ(AlphaAt(icon, 31, 0), 0);
  EXPECT_EQ(AlphaAt(icon, 0, 31), 0);
  EXPECT_EQ(AlphaAt(icon, 31, 31), 0);
  EXPECT_EQ(AlphaAt(icon, 16, 16), 255);
  EXPECT_EQ(AlphaAt(icon, 16, 1), 255);
}

TEST(DefaultWindowIconTest, ReferencesTheSamePixelsEveryTime) {
  EXPECT_EQ(DefaultWindowIcon().rgba.data(), DefaultWindowIcon().rgba.data());
}

}  // namespace
}  // namespace valdenne::config
