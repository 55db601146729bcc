#pragma once

// The Win32 window system: the shell's top-level windows with their frame, size limits,
// scaling, theme, icon and drop handling, and the child window that holds a web view.

#include <windows.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/thread_checker.h"
#include "host/win32/native_container.h"
#include "host/window_geometry.h"
#include "host/window_system.h"

namespace valdenne::host::win32 {

class FileDropTarget;

enum class WebViewRuntime { Installed, Missing };

// Labels of the windows that exist, shared by the window system and its windows.
using LiveLabels = std::set<std::string, std::less<>>;

// One top-level window. Main thread only.
class Win32Window final : public NativeWindow {
 public:
  // The constructor is private, so code outside the class gets a window from here, and a failure
  // comes back in the Result instead of a window.
  static Result<std::unique_ptr<Win32Window>> Create(const config::WindowSpec& spec,
                                                     const config::RgbaImage& icon,
                                                     WindowEvents events,
                                                     std::shared_ptr<LiveLabels> labels);
  ~Win32Window() override;

  const std::string& label() const override { return label_; }
  double scaleFactor() const override;
  Rect clientRect() const override;
  Result<ContainerWindow> CreateWebViewContainer() override;
  void DestroyWebViewContainer() override;
  void AttachWebView(CoreWebView2Controller& controller) override;
  void Destroy() override;

  HWND handle() const { return window_; }
  HWND webViewContainer() const { return container_; }

 private:
  Win32Window(const config::WindowSpec& spec, WindowEvents events,
              std::shared_ptr<LiveLabels> labels);
  // Static because Windows calls a plain function pointer and passes no object. HandleMessage
  // takes the same arguments without the handle, as a member has window_.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  Result<FrameInsets> FrameAt(UINT dpi) const;
  // Returns plain insets where FrameAt returns a Result, so a caller needs no error path. All-zero
  // insets are also what an undecorated window has.
  FrameInsets FrameOrNoneAt(UINT dpi) const;
  void OnSize(WPARAM kind, LPARAM size);
  void OnGetMinMaxInfo(MINMAXINFO& info) const;
  void OnDpiChanged(WPARAM wParam, const RECT& suggested);
  void OnSettingChange();
  void RegisterDropTarget(HWND target, std::vector<std::pair<HWND, FileDropTarget*>>& into);
  // OLE revokes a drop target by window handle, which is why each pair keeps the HWND beside the
  // target. The pointers are raw: clearing a list by itself neither revokes nor frees a target.
  void RevokeDropTargets(std::vector<std::pair<HWND, FileDropTarget*>>& targets);

  std::string label_;
  std::string title_;
  std::shared_ptr<LiveLabels> labels_;
  WindowEvents events_;
  HWND window_ = nullptr;
  HWND container_ = nullptr;
  NativeContainer native_;  // container_, as the engine is handed it
  HICON smallIcon_ = nullptr;
  DWORD style_ = 0;
  DWORD exStyle_ = 0;
  bool decorations_ = true;
  bool visible_ = true;
  double scaleFactor_ = 1.0;
  // Kept in logical pixels, so the limits hold across DPI changes and must be converted at the
  // current scale for each use.
  SizeLimits limits_;
  std::optional<config::Theme> fixedTheme_;
  config::Theme appliedTheme_ = config::Theme::Light;
  bool inSizeMove_ = false;
  std::vector<std::pair<HWND, FileDropTarget*>> windowDropTargets_;
  std::vector<std::pair<HWND, FileDropTarget*>> webViewDropTargets_;
  base::ThreadChecker thread_;
};

// Main thread only.
class Win32WindowSystem final : public WindowSystem {
 public:
  explicit Win32WindowSystem(WebViewRuntime runtime);
  ~Win32WindowSystem() override;

  bool webViewRuntimeInstalled() const override;
  void ShowRuntimeMissingDialog() override;
  Result<std::unique_ptr<NativeWindow>> CreateNativeWindow(const config::WindowSpec& spec,
                                                           const config::RgbaImage& icon,
                                                           WindowEvents events) override;

 private:
  WebViewRuntime runtime_;
  std::shared_ptr<LiveLabels> labels_ = std::make_shared<LiveLabels>();
  // A successful OleInitialize has to be balanced by OleUninitialize on the same thread; a failed
  // one must not be.
  bool oleInitialized_ = false;
  base::ThreadChecker thread_;
};

}  // namespace valdenne::host::win32
