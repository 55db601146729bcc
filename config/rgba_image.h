#pragma once

#include <cstdint>
#include <span>

namespace valdenne::config {

// Straight (not premultiplied) 8-bit RGBA pixels, rows top to bottom, referenced in
// place from read-only data; never copied or freed.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace valdenne::config
