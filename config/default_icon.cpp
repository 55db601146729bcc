// The default window icon's pixels. This file is the only place they come from, so the
// artwork can be swapped for one drawn from the same source as the executable's icons.
//
// The image is computed at compile time: a rounded square in the brand indigo with a
// cream "V", each pixel sampled 4 x 4 times so the edges are smooth.

#include "config/default_icon.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace valdenne::config {

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;  // per axis
constexpr double kCornerRadius = 7.0;
constexpr double kStrokeHalfWidth = 2.1;

struct Colour {
  int red, green, blue;
};
constexpr Colour kBrand{46, 58, 140};
constexpr Colour kMark{246, 239, 216};

struct Point {
  double x, y;
};
constexpr Point kMarkLeft{9.5, 8.5};
constexpr Point kMarkRight{22.5, 8.5};
constexpr Point kMarkTip{16.0, 24.0};

constexpr bool InsideRoundedSquare(double x, double y) {
  const double low = kCornerRadius;
  const double high = kSize - kCornerRadius;
  const double cx = x < low ? low : (x > high ? high : x);
  const double cy = y < low ? low : (y > high ? high : y);
  const double dx = x - cx;
  const double dy = y - cy;
  return dx * dx + dy * dy <= kCornerRadius * kCornerRadius;
}

constexpr bool NearSegment(Point p, Point a, Point b) {
  const double abx = b.x - a.x;
  const double aby = b.y - a.y;
  double t = ((p.x - a.x) * abx + (p.y - a.y) * aby) / (abx * abx + aby * aby);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double dx = p.x - (a.x + t * abx);
  const double dy = p.y - (a.y + t * aby);
  return dx * dx + dy * dy <= kStrokeHalfWidth * kStrokeHalfWidth;
}

constexpr bool InsideMark(double x, double y) {
  return NearSegment({x, y}, kMarkLeft, kMarkTip) || NearSegment({x, y}, kMarkRight, kMarkTip);
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> DrawIcon() {
  std::array<std::uint8_t, kSize * kSize * 4> pixels{};
  for (int row = 0; row < kSize; ++row) {
    for (int column = 0; column < kSize; ++column) {
      int covered = 0;
      int red = 0, green = 0, blue = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = column + (sx + 0.5) / kSamples;
          const double y = row + (sy + 0.5) / kSamples;
          if (!InsideRoundedSquare(x, y)) continue;
          const Colour colour = InsideMark(x, y) ? kMark : kBrand;
          ++covered;
          red += colour.red;
          green += colour.green;
          blue += colour.blue;
        }
      }
      // Straight alpha: the colour is that of the covered samples alone, and fully
      // transparent pixels keep the brand colour so scaled-down edges don't darken.
      const std::size_t at = static_cast<std::size_t>(row * kSize + column) * 4;
      pixels[at + 0] = static_cast<std::uint8_t>(covered ? red / covered : kBrand.red);
      pixels[at + 1] = static_cast<std::uint8_t>(covered ? green / covered : kBrand.green);
      pixels[at + 2] = static_cast<std::uint8_t>(covered ? blue / covered : kBrand.blue);
      pixels[at + 3] = static_cast<std::uint8_t>((covered * 255 + kSamples * kSamples / 2) /
                                                 (kSamples * kSamples));
    }
  }
  return pixels;
}

constexpr std::array<std::uint8_t, kSize* kSize* 4> kIconPixels = DrawIcon();

}  // namespace

RgbaImage DefaultWindowIcon() { return RgbaImage{kIconPixels, kSize, kSize}; }

}  // namespace valdenne::config
