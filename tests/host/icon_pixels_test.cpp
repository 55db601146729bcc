/*
 * Checks the conversion of RGBA icon pixels to the form a native icon needs: BGRA bytes plus a
 * one-bit mask. Image wraps a test's vector, and ToNativeIconBits either rejects it with a reason
 * or returns both buffers.
 */
#include "host/icon_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace valdenne::host {
namespace {

// Only views the vector, which must therefore live until the conversion is done.
config::RgbaImage Image(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  return {std::span<const std::uint8_t>(rgba), w, h};
}

TEST(IconPixelsTest, RejectsInvalidIcons) {
  const std::vector<std::uint8_t> sixteen(16, 0xFF);
  const std::vector<std::uint8_t> fifteen(15, 0xFF);
  // The length must match exactly: 3 × 2 pixels need 24 bytes, more than the 16 given, and 1 × 2
  // need 8, so surplus bytes are refused as well.
  const struct {
    const std::vector<std::uint8_t>* pixels;
    std::uint32_t width, height;
    const char* why;
  } cases[] = {
      {&fifteen, 2, 2, "not a multiple of 4"},  {&sixteen, 0, 4, "must not be 0"},
      {&sixteen, 4, 0, "must not be 0"},        {&sixteen, 3, 2, "need 24 bytes, got 16"},
      {&sixteen, 1, 2, "need 8 bytes, got 16"},
  };
  for (const auto& c : cases) {
    const Result<NativeIconBits> bits = ToNativeIconBits(Image(*c.pixels, c.width, c.height));
    ASSERT_FALSE(bits.ok()) << c.width << "x" << c.height;
    EXPECT_NE(bits.error().message.find("invalid icon: "), std::string::npos);
    EXPECT_NE(bits.error().message.find(c.why), std::string::npos) << bits.error().message;
  }
}

TEST(IconPixelsTest, SwapsRedAndBlueAndMasksTransparentPixels) {
  // 3 × 2: opaque, half-transparent, transparent / transparent, opaque, opaque.
  const std::vector<std::uint8_t> rgba = {
      1,  2,  3,  255, 4,  5,  6,  128, 7,  8,  9,  0,  //
      10, 11, 12, 0,   13, 14, 15, 1,   16, 17, 18, 255,
  };
  const Result<NativeIconBits> bits = ToNativeIconBits(Image(rgba, 3, 2));
  ASSERT_TRUE(bits.ok()) << bits.error().message;
  // Alpha stays in place and colours are swapped even under alpha 0: 7, 8, 9, 0 becomes 9, 8, 7,
  // 0. The pixel with alpha 1 isn't masked, as only 0 counts as transparent.
  EXPECT_EQ(bits->bgra,
            (std::vector<std::uint8_t>{3,  2,  1,  255, 6,  5,  4,  128, 9,  8,  7,  0,  //
                                       12, 11, 10, 0,   15, 14, 13, 1,   18, 17, 16, 255}));
  // Rows padded to 16 bits; the transparent pixels are (2, 0) and (0, 1).
  EXPECT_EQ(bits->mask, (std::vector<std::uint8_t>{0b0010'0000, 0, 0b1000'0000, 0}));
}

TEST(IconPixelsTest, MaskRowsArePaddedToWords) {
  // 17 pixels wide: three bytes of bits, padded to four; only the last pixel is clear.
  std::vector<std::uint8_t> rgba(17 * 4, 0);
  // Byte 67 is the alpha of pixel 16, the last one.
  rgba[16 * 4 + 3] = 255;
  const Result<NativeIconBits> bits = ToNativeIconBits(Image(rgba, 17, 1));
  ASSERT_TRUE(bits.ok());
  // Sixteen transparent pixels fill two bytes with ones. Pixel 16 is the top bit of the third byte
  // and is 0, as are the padding bits.
  EXPECT_EQ(bits->mask, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00, 0x00}));
}

}  // namespace
}  // namespace valdenne::host
