#pragma once

// Window sizing and scaling arithmetic, free of any window system so that every rule is
// tested on any platform. The Win32 window host feeds it what Windows reports (DPI, frame
// thickness from AdjustWindowRectEx, monitor rectangles) and applies what it returns.

#include <cstdint>
#include <optional>

#include "config/window_spec.h"
#include "host/window_system.h"

namespace valdenne::host {

inline constexpr std::uint32_t kBaseDpi = 96;

// The scale factor of a monitor: its DPI divided by 96.
double ScaleFactorForDpi(std::uint32_t dpi);

// round(logical × scale), limited to the range of an unsigned 32-bit value.
std::uint32_t ToPhysical(double logical, double scaleFactor);
double ToLogical(std::uint32_t physical, double scaleFactor);

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// A window's client-size limits in logical pixels; an absent limit doesn't apply.
struct SizeLimits {
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;

  static SizeLimits FromSpec(const config::WindowSpec& spec);
};

// Raises each side to its minimum, then lowers it to its maximum (a maximum below the
// minimum wins, as the system's tracking sizes do).
LogicalSize ClampToLimits(LogicalSize size, const SizeLimits& limits);

// The client size a new window gets: the requested size, clamped, in physical pixels.
PhysicalSize InitialClientSize(const config::WindowSpec& spec, double scaleFactor);

// A rectangle in screen coordinates, edges as Windows' RECT has them.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

// How far the frame reaches beyond the client area on each side (what
// AdjustWindowRectEx adds); zero for an undecorated window.
struct FrameInsets {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// The window size that holds a client area of `client`.
PhysicalSize WindowSizeForClient(PhysicalSize client, const FrameInsets& frame);

// WM_GETMINMAXINFO: the tracking sizes (whole window, physical) for the current scale.
struct TrackingSizes {
  std::optional<PhysicalSize> minTrack;
  std::optional<PhysicalSize> maxTrack;
};
TrackingSizes TrackingSizesFor(const SizeLimits& limits, double scaleFactor,
                               const FrameInsets& frame);

enum class WindowSizeState { Normal, Maximized, Fullscreen };
// SPI_GETDRAGFULLWINDOWS: whether window contents are shown while dragging.
enum class DragFullWindows { On, OffOrUnknown };

struct ScaleChange {
  double scaleFactor = 1.0;
  PhysicalSize clientSize;
};

// WM_DPICHANGED, first steps: the new scale and client size, or nothing when the scale
// is the same (within the 64-bit float epsilon). A normal window keeps its logical size;
// a maximised or full-screen one, or one whose contents aren't dragged live, keeps its
// physical size.
std::optional<ScaleChange> EvaluateDpiChange(double oldScaleFactor, std::uint32_t newDpi,
                                             PhysicalSize oldClient, WindowSizeState state,
                                             DragFullWindows dragFullWindows);

// What the window host knows about the screens while it places a window.
class MonitorLookup {
 public:
  virtual ~MonitorLookup() = default;
  // The rectangle of the monitor that `rect` lies on most, if any.
  virtual std::optional<ScreenRect> MonitorOf(const ScreenRect& rect) const = 0;
};

struct DpiPlacement {
  std::uint32_t windowsBuild = 0;
  ScreenRect suggested;      // the rectangle the message suggests
  PhysicalSize newClient;    // from EvaluateDpiChange
  FrameInsets newFrame;      // frame thickness at the new DPI
  ScreenRect windowMonitor;  // the monitor the window is on (the one with the new DPI)
  // The cursor's x while the user drags the window; absent otherwise.
  std::optional<std::int32_t> draggingCursorX;
};

inline constexpr std::uint32_t kFirstWindows11Build = 22000;

// WM_DPICHANGED, last steps: where the window goes. Windows 11 places the window well
// itself, so its suggestion is taken. Before that, the suggestion's size doesn't keep the
// logical size: the window gets the suggested corner and its own new size, is shifted so
// that a dragging cursor keeps its place on the title bar, and is then walked onto the
// monitor with the new DPI if the resize pushed it onto a neighbour.
ScreenRect PlaceAfterDpiChange(const DpiPlacement& placement, const MonitorLookup& monitors);

// The walk of PlaceAfterDpiChange: one pixel at a time across the edge that `from` and
// `to` share, until `rect` lies on `to`; it gives up after `to`'s width plus height steps
// (or at once when the two share no edge).
ScreenRect NudgeOntoMonitor(ScreenRect rect, const ScreenRect& from, const ScreenRect& to,
                            const MonitorLookup& monitors);

}  // namespace valdenne::host
