#include "host/win32/win32_window_system.h"

#include <ole2.h>

#include <cmath>
#include <limits>

#include "host/icon_pixels.h"
#include "host/win32/runtime_missing_dialog.h"
#include "host/win32/win32_appearance.h"
#include "host/win32/win32_drop_target.h"
#include "host/win32/win32_util.h"

namespace valdenne::host::win32 {
namespace {

constexpr wchar_t kDefaultWindowClass[] = L"Window Class";
constexpr wchar_t kWebViewContainerClass[] = L"Truss WebView Host";

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

ScreenRect ToScreenRect(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Clamps instead of wrapping: 3,000,000,000 becomes 2,147,483,647, not a negative size.
LONG ToLong(std::uint32_t value) {
  return static_cast<LONG>(std::min<std::uint32_t>(value, std::numeric_limits<LONG>::max()));
}

// The monitor a rectangle lies on most, as the system decides it.
class SystemMonitors final : public MonitorLookup {
 public:
  std::optional<ScreenRect> MonitorOf(const ScreenRect& rect) const override {
    const RECT native{rect.left, rect.top, rect.right, rect.bottom};
    // A rectangle that touches no monitor gives a null handle, which RectOf turns into nullopt.
    return RectOf(MonitorFromRect(&native, MONITOR_DEFAULTTONULL));
  }
  static std::optional<ScreenRect> RectOf(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return ToScreenRect(info.rcMonitor);
  }
};

UINT MonitorDpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  if (auto getDpi = LookUp<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor")) {
    UINT x = 0;
    UINT y = 0;
    // One value is enough, since the horizontal and vertical effective DPI are the same. A failure
    // or a zero goes on to the system DPI below.
    if (SUCCEEDED(getDpi(monitor, kEffectiveDpi, &x, &y)) && x != 0) return x;
  }
  // Before Windows 8.1 every monitor has the system DPI.
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

// Carries the point into the EnumDisplayMonitors callback and the match back out.
struct MonitorSearch {
  POINT point;
  HMONITOR found = nullptr;
};

BOOL CALLBACK FindMonitorWithPoint(HMONITOR monitor, HDC, RECT* rect, LPARAM data) {
  auto* search = reinterpret_cast<MonitorSearch*>(data);
  // PtInRect leaves out the right and bottom edges, so x = 1920 is outside a monitor spanning 0 to
  // 1920 and belongs to its right-hand neighbour.
  if (PtInRect(rect, search->point)) {
    search->found = monitor;
    return FALSE;
  }
  return TRUE;
}

// The origin of the virtual screen is the primary monitor's top-left corner.
HMONITOR PrimaryMonitor() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

BOOL CALLBACK CollectChild(HWND child, LPARAM data) {
  reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
  return TRUE;
}

// Registers a class for this module and may be called again with the same name. If the name
// already exists, the existing class stays in use, along with its style and procedure.
Result<void> RegisterWindowClass(const wchar_t* name, UINT style, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = style;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = Instance();
  windowClass.lpszClassName = name;
  // A second window of the same class finds it registered.
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return LastOsError("failed to register the window class");
  }
  return {};
}

// The caller owns the returned icon and must destroy it. CreateIcon copies the pixel data, so
// `bits` may go out of scope.
Result<HICON> CreateWindowIcon(const config::RgbaImage& image) {
  Result<NativeIconBits> bits = ToNativeIconBits(image);
  if (!bits) return bits.error();
  HICON icon = CreateIcon(Instance(), static_cast<int>(bits->width), static_cast<int>(bits->height),
                          1, 32, bits->mask.data(), bits->bgra.data());
  if (icon == nullptr) return LastOsError("failed to create the window icon");
  return icon;
}

}  // namespace

// --- Win32Window ---------------------------------------------------------------------

Win32Window::Win32Window(const config::WindowSpec& spec, WindowEvents events,
                         std::shared_ptr<LiveLabels> labels)
    : label_(spec.label),
      title_(spec.title),
      labels_(std::move(labels)),
      events_(std::move(events)),
      decorations_(spec.decorations),
      visible_(spec.visible),
      limits_(SizeLimits::FromSpec(spec)),
      fixedTheme_(spec.theme) {}

// Steps run in dependency order: the monitor gives the scale, the scale gives position and size,
// and these create the window. Early returns rely on the destructor to release whatever `self`
// holds by then. `labels` must not be null.
Result<std::unique_ptr<Win32Window>> Win32Window::Create(const config::WindowSpec& spec,
                                                         const config::RgbaImage& icon,
                                                         WindowEvents events,
                                                         std::shared_ptr<LiveLabels> labels) {
  VALDENNE_DCHECK_ON_MAIN_THREAD();
  if (labels->contains(spec.label)) {
    return Error{"a window with the label \"" + spec.label + "\" already exists"};
  }
  std::unique_ptr<Win32Window> self(new Win32Window(spec, std::move(events), std::move(labels)));

  Result<HICON> smallIcon = CreateWindowIcon(icon);
  if (!smallIcon) return smallIcon.error();
  // Stored at once, so that a failure in a later step still destroys the icon.
  self->smallIcon_ = *smallIcon;

  // className owns the characters classNamePtr may point to, so it has to live until the window is
  // created.
  const std::wstring className =
      Utf8ToWide(spec.windowClassname ? *spec.windowClassname : std::string());
  const wchar_t* classNamePtr = spec.windowClassname ? className.c_str() : kDefaultWindowClass;
  if (Result<void> registered =
          RegisterWindowClass(classNamePtr, CS_HREDRAW | CS_VREDRAW | CS_OWNDC, WindowProc);
      !registered) {
    return registered.error();
  }

  // Monitor and scale: the monitor holding the requested position, or the primary monitor
  // with the position left to the system.
  HMONITOR monitor = PrimaryMonitor();
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (spec.x && spec.y) {
    // The position is compared unscaled, because the scale isn't known until a monitor has been
    // chosen.
    MonitorSearch search{
        POINT{static_cast<LONG>(std::lround(*spec.x)), static_cast<LONG>(std::lround(*spec.y))}};
    // The return value says nothing useful, as stopping early on a match also reports FALSE;
    // search.found holds the answer.
    EnumDisplayMonitors(nullptr, nullptr, FindMonitorWithPoint, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) monitor = search.found;
  }
  const UINT dpi = MonitorDpi(monitor);
  self->scaleFactor_ = ScaleFactorForDpi(dpi);
  if (spec.x && spec.y) {
    // The requested position is in logical units: 100 at a scale of 1.5 becomes 150 physical
    // pixels.
    x = static_cast<int>(std::lround(*spec.x * self->scaleFactor_));
    y = static_cast<int>(std::lround(*spec.y * self->scaleFactor_));
  }

  // WS_VISIBLE is left out, so the window stays hidden until ShowWindow below. Without
  // decorations, the minimizable and maximizable settings add no style.
  if (spec.decorations) {
    self->style_ = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    if (spec.resizable) self->style_ |= WS_SIZEBOX;
    if (spec.minimizable) self->style_ |= WS_MINIMIZEBOX;
    if (spec.maximizable) self->style_ |= WS_MAXIMIZEBOX;
  } else {
    self->style_ = WS_POPUP | WS_CLIPSIBLINGS;
    if (spec.resizable) self->style_ |= WS_SIZEBOX;
  }
  self->exStyle_ = WS_EX_WINDOWEDGE | WS_EX_ACCEPTFILES;
  if (spec.alwaysOnTop) self->exStyle_ |= WS_EX_TOPMOST;

  const PhysicalSize client = InitialClientSize(spec, self->scaleFactor_);
  // The rectangle starts as the client area and is widened by the frame. An 800 by 600 client with
  // insets of 8, 31, 8 and 8 becomes (-8, -31, 808, 608), so the window is created 816 by 639.
  RECT outer{0, 0, ToLong(client.width), ToLong(client.height)};
  if (spec.decorations && !AdjustWindowRectEx(&outer, self->style_, FALSE, self->exStyle_)) {
    return LastOsError("failed to compute the window size");
  }

  const std::wstring title = Utf8ToWide(spec.title);
  // WindowProc runs during this call and already uses the object through the raw pointer. The
  // pointer stays valid when `self` is returned, because only the unique_ptr moves.
  HWND created = CreateWindowExW(self->exStyle_, classNamePtr, title.c_str(), self->style_, x, y,
                                 outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                 nullptr, Instance(), self.get());
  if (created == nullptr) return LastOsError("failed to create the window");
  self->labels_->insert(self->label_);

  if ((GetSystemMetrics(SM_DIGITIZER) & NID_READY) != 0 &&
      !RegisterTouchWindow(created, TWF_WANTPALM)) {
    // The error is captured before Destroy(), whose own system calls could replace the last error.
    // Destroying here, with events_ still set, also reports the window as destroyed; the
    // destructor would do it silently.
    Error error = LastOsError("failed to register the window for touch input");
    self->Destroy();
    return error;
  }

  // Remembered so that OnSettingChange can tell a real theme change from other settings. The frame
  // is themed before ShowWindow so that it doesn't first appear in the other theme.
  self->appliedTheme_ = self->fixedTheme_.value_or(SystemFrameTheme());
  ApplyFrameTheme(created, self->appliedTheme_);

  if (spec.visible) ShowWindow(created, spec.maximized ? SW_MAXIMIZE : SW_SHOW);
  if (HMENU systemMenu = GetSystemMenu(created, FALSE)) {
    // Graying SC_CLOSE also disables the close button in the title bar.
    EnableMenuItem(systemMenu, SC_CLOSE, MF_BYCOMMAND | (spec.closable ? MF_ENABLED : MF_GRAYED));
  }

  // The title bar shows the small icon; the task bar falls back to the system's big one.
  SendMessageW(created, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self->smallIcon_));
  SendMessageW(created, WM_SETICON, ICON_BIG, 0);

  if (spec.dragDropEnabled) self->RegisterDropTarget(created, self->windowDropTargets_);
  return self;
}

Win32Window::~Win32Window() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // The owner is going away: nothing more is reported to it.
  events_ = WindowEvents{};
  // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, so drop targets are revoked
  // and the label is freed while the members still exist. The icon goes last, once no window uses
  // it.
  if (window_ != nullptr) DestroyWindow(window_);
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

double Win32Window::scaleFactor() const {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  return scaleFactor_;
}

Rect Win32Window::clientRect() const {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  RECT client{};
  // A window that is gone gives an empty rectangle, not an error.
  if (window_ == nullptr || !GetClientRect(window_, &client)) return {};
  return {0, 0, client.right - client.left, client.bottom - client.top};
}

Result<ContainerWindow> Win32Window::CreateWebViewContainer() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (window_ == nullptr) return Error{"the window is gone"};
  if (Result<void> registered = RegisterWindowClass(kWebViewContainerClass, 0, DefWindowProcW);
      !registered) {
    return registered.error();
  }
  const Rect bounds = clientRect();
  container_ = CreateWindowExW(0, kWebViewContainerClass, L"",
                               WS_CHILD | WS_CLIPCHILDREN | (visible_ ? WS_VISIBLE : 0), 0, 0,
                               bounds.width, bounds.height, window_, nullptr, Instance(), nullptr);
  if (container_ == nullptr) return LastOsError("failed to create the web view's window");
  native_.window = container_;
  return ContainerWindow{&native_, title_, bounds, scaleFactor_};
}

void Win32Window::DestroyWebViewContainer() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  RevokeDropTargets(webViewDropTargets_);
  if (container_ != nullptr) DestroyWindow(container_);
  container_ = nullptr;
  native_.window = nullptr;
}

// Call this once the web view has created its windows: EnumChildWindows finds those that exist
// now, at any depth, and later ones keep their own drop targets.
void Win32Window::AttachWebView(CoreWebView2Controller&) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (container_ == nullptr) return;
  // The web view registered its own drop targets on its windows; the shell's replace them
  // so that drops become file drag events and never reach the page.
  std::vector<HWND> children;
  EnumChildWindows(container_, CollectChild, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) RegisterDropTarget(child, webViewDropTargets_);
}

void Win32Window::Destroy() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // WM_NCDESTROY sets window_ to null, so a second call does nothing.
  if (window_ != nullptr) DestroyWindow(window_);
}

void Win32Window::RegisterDropTarget(HWND target,
                                     std::vector<std::pair<HWND, FileDropTarget*>>& into) {
  // The callback captures `this`, so targets have to be revoked before the object dies. WM_DESTROY
  // does that for both lists.
  auto* dropTarget = new FileDropTarget(target, [this](const FileDragEvent& event) {
    if (events_.fileDrag) events_.fileDrag(event);
  });
  // On success OLE takes a reference of its own, and the list keeps the creator's one until
  // RevokeDropTargets. On failure, releasing the creator's reference deletes the target.
  if (ReplaceDropTarget(target, dropTarget)) {
    into.emplace_back(target, dropTarget);
  } else {
    dropTarget->Release();
  }
}

void Win32Window::RevokeDropTargets(std::vector<std::pair<HWND, FileDropTarget*>>& targets) {
  for (auto& [target, dropTarget] : targets) {
    RevokeDragDrop(target);
    dropTarget->Release();
  }
  targets.clear();
}

// An unknown frame counts as none: the limits and placements that use it are then off by
// the frame's thickness, which beats failing a resize.
FrameInsets Win32Window::FrameOrNoneAt(UINT dpi) const {
  Result<FrameInsets> frame = FrameAt(dpi);
  return frame ? *frame : FrameInsets{};
}

Result<FrameInsets> Win32Window::FrameAt(UINT dpi) const {
  if (!decorations_) return FrameInsets{};
  RECT rect{0, 0, 0, 0};
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  // Looked up once and kept. Where it's missing, the fallback ignores `dpi` and measures the frame
  // at the system DPI.
  static const auto adjustForDpi =
      LookUp<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  const BOOL adjusted = adjustForDpi != nullptr
                            ? adjustForDpi(&rect, style_, FALSE, exStyle_, dpi)
                            : AdjustWindowRectEx(&rect, style_, FALSE, exStyle_);
  if (!adjusted) return LastOsError("failed to compute the window frame");
  // Adjusting an empty rectangle leaves just the frame: (-8, -31, 8, 8) gives insets of 8, 31, 8
  // and 8. Left and top grow outwards as negatives, hence the sign change.
  return FrameInsets{-rect.left, -rect.top, rect.right, rect.bottom};
}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set here and not after CreateWindowExW, because messages handled during creation already
    // need window_. WM_NCCREATE itself goes on to DefWindowProcW, whose result lets creation
    // continue.
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // WM_GETMINMAXINFO comes before WM_NCCREATE: the system's defaults apply to it.
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT Win32Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = window_;
  switch (message) {
    case WM_SIZE:
      OnSize(wParam, lParam);
      return 0;
    case WM_MOVE:
      if (events_.moved) events_.moved();
      return 0;
    case WM_SETFOCUS:
      if (events_.focusChanged) events_.focusChanged(true);
      return 0;
    case WM_KILLFOCUS:
      if (events_.focusChanged) events_.focusChanged(false);
      return 0;
    case WM_ENTERSIZEMOVE:
      inSizeMove_ = true;
      // Keyboard focus goes into the web view as the user starts to move or size the
      // window, as it does when the window gains the focus.
      if (events_.focusChanged) events_.focusChanged(true);
      break;
    case WM_EXITSIZEMOVE:
      inSizeMove_ = false;
      break;
    case WM_GETMINMAXINFO:
      OnGetMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(wParam, *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SETTINGCHANGE:
      OnSettingChange();
      break;
    case WM_CLOSE:
      // A request only: the shell decides, and destroys the window through Destroy().
      if (events_.closeRequested) events_.closeRequested();
      return 0;
    case WM_DESTROY:
      RevokeDropTargets(webViewDropTargets_);
      RevokeDropTargets(windowDropTargets_);
      if (events_.destroyed) events_.destroyed();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      labels_->erase(label_);
      window_ = nullptr;
      container_ = nullptr;
      native_.window = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Win32Window::OnSize(WPARAM kind, LPARAM size) {
  // While minimised the web view keeps its last size.
  if (kind == SIZE_MINIMIZED) return;
  // The low word is the width and the high word the height: 0x02580320 is 800 by 600.
  const PhysicalSize client{LOWORD(size), HIWORD(size)};
  if (container_ != nullptr) {
    // The container is resized before the event, so a handler finds it at its new size.
    SetWindowPos(container_, nullptr, 0, 0, static_cast<int>(client.width),
                 static_cast<int>(client.height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (events_.resized) events_.resized(client);
}

void Win32Window::OnGetMinMaxInfo(MINMAXINFO& info) const {
  // Turns the stored scale back into a DPI. Rounding keeps an inexact product from being cut down
  // to the DPI below.
  const UINT dpi = static_cast<UINT>(std::lround(scaleFactor_ * kBaseDpi));
  const TrackingSizes sizes = TrackingSizesFor(limits_, scaleFactor_, FrameOrNoneAt(dpi));
  if (sizes.minTrack) {
    info.ptMinTrackSize = POINT{ToLong(sizes.minTrack->width), ToLong(sizes.minTrack->height)};
  }
  if (sizes.maxTrack) {
    info.ptMaxTrackSize = POINT{ToLong(sizes.maxTrack->width), ToLong(sizes.maxTrack->height)};
  }
}

// Works out the new scale and client size, reports them, then moves the window to fit. The client
// size is read first, while the window still has its old size.
void Win32Window::OnDpiChanged(WPARAM wParam, const RECT& suggested) {
  const UINT newDpi = LOWORD(wParam);
  RECT client{};
  GetClientRect(window_, &client);
  BOOL dragFullWindows = FALSE;
  const DragFullWindows drag =
      SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &dragFullWindows, 0) && dragFullWindows
          ? DragFullWindows::On
          : DragFullWindows::OffOrUnknown;
  const std::optional<ScaleChange> change = EvaluateDpiChange(
      scaleFactor_, newDpi,
      {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)},
      IsZoomed(window_) ? WindowSizeState::Maximized : WindowSizeState::Normal, drag);
  if (!change) return;
  // Updated before the callback and the move, because size limits requested while SetWindowPos
  // runs are computed from scaleFactor_.
  scaleFactor_ = change->scaleFactor;
  if (events_.scaleChanged) events_.scaleChanged(change->scaleFactor, change->clientSize);

  DpiPlacement placement;
  placement.windowsBuild = WindowsBuildNumber();
  placement.suggested = ToScreenRect(suggested);
  placement.newClient = change->clientSize;
  placement.newFrame = FrameOrNoneAt(newDpi);
  placement.windowMonitor =
      SystemMonitors::RectOf(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST))
          .value_or(ToScreenRect(suggested));
  POINT cursor{};
  // The cursor matters only while the user is moving or sizing the window; otherwise
  // draggingCursorX keeps its default.
  if (inSizeMove_ && GetCursorPos(&cursor)) placement.draggingCursorX = cursor.x;
  const ScreenRect placed = PlaceAfterDpiChange(placement, SystemMonitors());
  // A change of size comes back as WM_SIZE, and OnSize then resizes the container.
  SetWindowPos(window_, nullptr, placed.left, placed.top, placed.width(), placed.height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::OnSettingChange() {
  // A window with a theme of its own keeps it; one that follows the system re-reads it.
  if (fixedTheme_) return;
  const config::Theme theme = SystemFrameTheme();
  // WM_SETTINGCHANGE is sent for many unrelated settings, so an unchanged theme ends here without
  // an event.
  if (theme == appliedTheme_) return;
  appliedTheme_ = theme;
  ApplyFrameTheme(window_, theme);
  if (events_.themeChanged) events_.themeChanged(theme);
}

// --- Win32WindowSystem ---------------------------------------------------------------

Win32WindowSystem::Win32WindowSystem(WebViewRuntime runtime) : runtime_(runtime) {}

Win32WindowSystem::~Win32WindowSystem() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // Balances the one successful OleInitialize. Windows with drop targets should be gone by then,
  // as revoking them needs OLE.
  if (oleInitialized_) OleUninitialize();
}

bool Win32WindowSystem::webViewRuntimeInstalled() const {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  switch (runtime_) {
    case WebViewRuntime::Installed:
      return true;
    case WebViewRuntime::Missing:
      return false;
  }
  return false;
}

void Win32WindowSystem::ShowRuntimeMissingDialog() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  ShowWebView2MissingDialog();
}

Result<std::unique_ptr<NativeWindow>> Win32WindowSystem::CreateNativeWindow(
    const config::WindowSpec& spec, const config::RgbaImage& icon, WindowEvents events) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // OLE drag and drop needs OLE on this thread; a failure only leaves drops unhandled.
  if (spec.dragDropEnabled && !oleInitialized_) {
    // S_FALSE, meaning OLE was already initialized on this thread, counts as success and needs its
    // own OleUninitialize. After a failure the flag stays false, so the next window that wants
    // drops tries again.
    oleInitialized_ = SUCCEEDED(OleInitialize(nullptr));
  }
  Result<std::unique_ptr<Win32Window>> window =
      Win32Window::Create(spec, icon, std::move(events), labels_);
  if (!window) return window.error();
  return std::unique_ptr<NativeWindow>(std::move(window).value());
}

}  // namespace valdenne::host::win32
