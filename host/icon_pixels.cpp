/*
 * Checks an RGBA image, then builds the colour and mask data of a native icon in one pass over its
 * pixels. The checks come first because the loop indexes the pixels by width and height alone.
 */
#include "host/icon_pixels.h"

#include <string>

namespace valdenne::host {

Result<NativeIconBits> ToNativeIconBits(const config::RgbaImage& image) {
  const std::size_t length = image.rgba.size();
  if (length % 4 != 0) {
    return Error{"invalid icon: the pixel data is " + std::to_string(length) +
                 " bytes, not a multiple of 4"};
  }
  if (image.width == 0 || image.height == 0) {
    return Error{"invalid icon: its width and height must not be 0"};
  }
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (length != expected) {
    return Error{"invalid icon: " + std::to_string(image.width) + " x " +
                 std::to_string(image.height) + " pixels need " + std::to_string(expected) +
                 " bytes, got " + std::to_string(length)};
  }

  NativeIconBits bits;
  bits.width = image.width;
  bits.height = image.height;
  bits.bgra.resize(length);
  // Bytes per row, rounded up to whole 16-bit units: width 16 gives 2, width 17 gives 4.
  const std::size_t maskStride = (image.width + 15) / 16 * 2;
  bits.mask.assign(maskStride * image.height, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t at = (std::size_t{y} * image.width + x) * 4;
      bits.bgra[at + 0] = image.rgba[at + 2];
      bits.bgra[at + 1] = image.rgba[at + 1];
      bits.bgra[at + 2] = image.rgba[at + 0];
      bits.bgra[at + 3] = image.rgba[at + 3];
      if (image.rgba[at + 3] == 0) {
        // Pixel x = 10 sets 0x20 in its row's second byte. An alpha of 1 already leaves the bit
        // clear.
        bits.mask[y * maskStride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return bits;
}

}  // namespace valdenne::host
