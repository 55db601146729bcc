#pragma once

// Turning the shell's straight RGBA icons into the two bitmaps a native 32-bit icon is
// made of. Platform-free so that the pixel rules are tested everywhere; the Win32 host
// hands the result to CreateIcon.

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "config/rgba_image.h"

namespace valdenne::host {

struct NativeIconBits {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Colour: blue, green, red, alpha per pixel, rows top to bottom.
  std::vector<std::uint8_t> bgra;
  // Mask: one bit per pixel, most significant bit first, each row padded to 16 bits (the
  // layout of a monochrome bitmap); a set bit marks a fully transparent pixel.
  std::vector<std::uint8_t> mask;
};

// Fails with "invalid icon: ..." when the length is not a multiple of 4, a side is 0, or
// the length is not width × height × 4.
Result<NativeIconBits> ToNativeIconBits(const config::RgbaImage& image);

}  // namespace valdenne::host
