/*
 * Converts between logical and physical pixels and works out window sizes and positions from them,
 * keeping no state between calls. Limits are applied in logical pixels, then scaled, and the frame
 * is added last because it is already physical. A DPI change takes two steps: EvaluateDpiChange
 * gives the new scale and client size, and PlaceAfterDpiChange turns that size into a screen
 * rectangle. The second step asks a MonitorLookup where the rectangle lands and may walk it back
 * to the right monitor.
 */
#include "host/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace valdenne::host {

double ScaleFactorForDpi(std::uint32_t dpi) {
  return static_cast<double>(dpi) / static_cast<double>(kBaseDpi);
}

std::uint32_t ToPhysical(double logical, double scaleFactor) {
  const double physical = std::round(logical * scaleFactor);
  // Converting a double outside the target's range to an integer is undefined behaviour, so both
  // ends are dealt with before the cast.
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Written as a negated test because NaN fails every comparison; `physical <= 0` would let it
  // through to the cast.
  if (!(physical > 0)) return 0;  // also NaN
  if (physical >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(physical);
}

// Left unrounded so that a later ToPhysical starts from the exact size: 1001 pixels at 1.25 are
// 800.8, which scale back to 1001. The scale must not be 0.
double ToLogical(std::uint32_t physical, double scaleFactor) {
  return static_cast<double>(physical) / scaleFactor;
}

SizeLimits SizeLimits::FromSpec(const config::WindowSpec& spec) {
  return {spec.minWidth, spec.minHeight, spec.maxWidth, spec.maxHeight};
}

namespace {

// Two separate steps rather than std::clamp, which is undefined when the minimum exceeds the
// maximum. With a minimum of 500 and a maximum of 400, 450 becomes 500 and then 400.
double ClampSide(double value, const std::optional<double>& min, const std::optional<double>& max) {
  if (min) value = std::max(value, *min);
  if (max) value = std::min(value, *max);
  return value;
}

std::uint32_t AddFrame(std::uint32_t client, std::int32_t before, std::int32_t after) {
  // Summed in 64 bits because an unlimited side comes in as the largest 32-bit value; adding 8 + 8
  // to that in 32 bits would wrap round to 15.
  const std::int64_t grown = static_cast<std::int64_t>(client) + before + after;
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(grown, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

LogicalSize ClampToLimits(LogicalSize size, const SizeLimits& limits) {
  return {ClampSide(size.width, limits.minWidth, limits.maxWidth),
          ClampSide(size.height, limits.minHeight, limits.maxHeight)};
}

PhysicalSize InitialClientSize(const config::WindowSpec& spec, double scaleFactor) {
  const LogicalSize clamped = ClampToLimits({spec.width, spec.height}, SizeLimits::FromSpec(spec));
  return {ToPhysical(clamped.width, scaleFactor), ToPhysical(clamped.height, scaleFactor)};
}

PhysicalSize WindowSizeForClient(PhysicalSize client, const FrameInsets& frame) {
  return {AddFrame(client.width, frame.left, frame.right),
          AddFrame(client.height, frame.top, frame.bottom)};
}

TrackingSizes TrackingSizesFor(const SizeLimits& limits, double scaleFactor,
                               const FrameInsets& frame) {
  // One side may be limited without the other; the unlimited side then tracks from 0 (or
  // without bound), which is what the system does with the untouched field.
  auto toWindow = [&](const std::optional<double>& width, const std::optional<double>& height,
                      std::uint32_t unlimited) -> std::optional<PhysicalSize> {
    // With neither side limited there is no tracking size at all, so the caller can leave the
    // system's own value alone.
    if (!width && !height) return std::nullopt;
    PhysicalSize client{width ? ToPhysical(*width, scaleFactor) : unlimited,
                        height ? ToPhysical(*height, scaleFactor) : unlimited};
    PhysicalSize window = WindowSizeForClient(client, frame);
    // Takes the frame off an unlimited side again. With a minimum width of 400, scale 1.5 and a
    // frame of 8 + 8, the width is 616, while the height must stay 0 and not become the frame's
    // thickness.
    if (!width) window.width = unlimited;
    if (!height) window.height = unlimited;
    return window;
  };
  constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
  return {toWindow(limits.minWidth, limits.minHeight, 0),
          toWindow(limits.maxWidth, limits.maxHeight, kUnbounded)};
}

std::optional<ScaleChange> EvaluateDpiChange(double oldScaleFactor, std::uint32_t newDpi,
                                             PhysicalSize oldClient, WindowSizeState state,
                                             DragFullWindows dragFullWindows) {
  const double newScaleFactor = ScaleFactorForDpi(newDpi);
  // Different whole DPI values are at least 1/96 apart in scale, far more than epsilon, so this
  // drops repeats without hiding a real change.
  if (std::abs(newScaleFactor - oldScaleFactor) < std::numeric_limits<double>::epsilon()) {
    return std::nullopt;
  }
  bool keepLogicalSize = dragFullWindows == DragFullWindows::On;
  switch (state) {
    case WindowSizeState::Normal:
      break;
    case WindowSizeState::Maximized:
    case WindowSizeState::Fullscreen:
      keepLogicalSize = false;
      break;
  }
  // The physical size stays, but a change is still returned so that the caller learns the new
  // scale.
  if (!keepLogicalSize) return ScaleChange{newScaleFactor, oldClient};
  // Goes through the logical size: 1200 × 900 at 1.5 is 800 × 600, which at 192 DPI (scale 2)
  // becomes 1600 × 1200.
  return ScaleChange{newScaleFactor,
                     {ToPhysical(ToLogical(oldClient.width, oldScaleFactor), newScaleFactor),
                      ToPhysical(ToLogical(oldClient.height, oldScaleFactor), newScaleFactor)}};
}

ScreenRect NudgeOntoMonitor(ScreenRect rect, const ScreenRect& from, const ScreenRect& to,
                            const MonitorLookup& monitors) {
  int dx = 0;
  // `to` lies on the left when its right edge is where `from` begins. Only edge coordinates are
  // compared, so monitors that touch at a corner set both dx and dy and the walk is diagonal.
  if (from.left == to.right) {
    dx = -1;
  } else if (from.right == to.left) {
    dx = 1;
  }
  int dy = 0;
  // Screen y grows downwards, so a monitor below means a positive step.
  if (from.bottom == to.top) {
    dy = 1;
  } else if (from.top == to.bottom) {
    dy = -1;
  }
  if (dx == 0 && dy == 0) return rect;

  // The bound ends the walk when the lookup never reports `to`; the rectangle then stays where the
  // last step left it.
  const std::int64_t steps = static_cast<std::int64_t>(to.width()) + to.height();
  for (std::int64_t i = 0; i < steps; ++i) {
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
    if (monitors.MonitorOf(rect) == to) break;
  }
  return rect;
}

ScreenRect PlaceAfterDpiChange(const DpiPlacement& placement, const MonitorLookup& monitors) {
  if (placement.windowsBuild >= kFirstWindows11Build) return placement.suggested;

  const PhysicalSize window = WindowSizeForClient(placement.newClient, placement.newFrame);
  ScreenRect rect{placement.suggested.left, placement.suggested.top,
                  placement.suggested.left + static_cast<std::int32_t>(window.width),
                  placement.suggested.top + static_cast<std::int32_t>(window.height)};

  if (placement.draggingCursorX && placement.suggested.width() > 0) {
    const std::int32_t cursorX = *placement.draggingCursorX;
    // Keeps the cursor at the same fraction of the width. With a suggested left of 100 and width
    // of 800, a cursor at 300 is at 0.25; for a new width of 1000 the left edge becomes 300 - 250
    // = 50. The width check above prevents a division by zero.
    const double ratio = static_cast<double>(cursorX - placement.suggested.left) /
                         static_cast<double>(placement.suggested.width());
    const std::int32_t left = cursorX - static_cast<std::int32_t>(ratio * rect.width());
    const std::int32_t shift = left - rect.left;
    rect.left += shift;
    rect.right += shift;
  }

  const std::optional<ScreenRect> landed = monitors.MonitorOf(rect);
  // Monitors are told apart by their rectangles, so windowMonitor must be the same kind of
  // rectangle that MonitorOf returns. Off every monitor there is no edge to walk across, and the
  // rectangle is kept.
  if (!landed || *landed == placement.windowMonitor) return rect;
  return NudgeOntoMonitor(rect, *landed, placement.windowMonitor, monitors);
}

}  // namespace valdenne::host
