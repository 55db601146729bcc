#pragma once

// The window-system seam: native top-level windows, monitors, scaling, theme and drops.
//   - Windows: Win32 (host/win32/).
//   - Linux:   the engine's own app window is the main window (host/linux/).
//   - Tests:   tests/host/fake_window_system.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/rgba_image.h"
#include "config/window_spec.h"
#include "host/web_view_engine.h"

namespace valdenne::host {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PhysicalPosition {
  double x = 0;
  double y = 0;
};

enum class FileDragKind { Enter, Over, Leave, Drop };
struct FileDragEvent {
  FileDragKind kind = FileDragKind::Enter;
  std::vector<std::string> paths;  // Enter and Drop only
  PhysicalPosition position;       // client coordinates of the window under the cursor
};

// What a window reports to the rest of the shell. No page can subscribe to these; the
// shell itself uses them (web-view bounds, focus, the exit when the last window goes).
struct WindowEvents {
  std::function<void(PhysicalSize)> resized;
  std::function<void()> moved;
  std::function<void()> closeRequested;
  std::function<void()> destroyed;
  std::function<void(bool focused)> focusChanged;
  std::function<void(double scaleFactor, PhysicalSize)> scaleChanged;
  std::function<void(config::Theme)> themeChanged;
  std::function<void(const FileDragEvent&)> fileDrag;
};

// One top-level window. Main thread only.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual const std::string& label() const = 0;
  virtual double scaleFactor() const = 0;
  virtual Rect clientRect() const = 0;
  // Where the web view goes: a child container window inside the client area.
  virtual Result<ContainerWindow> CreateWebViewContainer() = 0;
  // Destroys only the web view's container (the page closed itself).
  virtual void DestroyWebViewContainer() = 0;
  // The web view now exists: replace its drop targets with the shell's own.
  virtual void AttachWebView(CoreWebView2Controller& controller) = 0;
  virtual void Destroy() = 0;
};

// Main thread only.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Whether a web-view runtime was found when the window system started.
  virtual bool webViewRuntimeInstalled() const = 0;

  // Tells the user that the runtime is missing (a dialog where the platform has one);
  // returns when the user has dismissed it.
  virtual void ShowRuntimeMissingDialog() = 0;

  virtual Result<std::unique_ptr<NativeWindow>> CreateNativeWindow(const config::WindowSpec& spec,
                                                                   const config::RgbaImage& icon,
                                                                   WindowEvents events) = 0;
};

}  // namespace valdenne::host
