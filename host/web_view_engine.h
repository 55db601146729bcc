#pragma once

// The web-view engine seam. It offers exactly the web-view operations the shell uses,
// named after WebView2's, which the Windows back end calls one for one. The shell's host
// code talks only to these interfaces; the build adds one back end:
//   - Windows: WebView2 through Microsoft's SDK (host/win32/webview2/).
//   - Linux:   Chromium over the DevTools protocol (host/chromium/), playing WebView2.
//   - Tests:   tests/host/fake_web_view_engine.h.
// Where the shell needs less than WebView2 offers, the seam says so: one handler per event
// instead of WebView2's list with tokens, and the settings as one table.
//
// Every interface here is main thread only. Creation calls complete before they return:
// a back end whose engine answers asynchronously waits for it inside the call (WebView2
// runs a nested message loop for this), so callers see plain Results.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/result.h"
#include "config/window_spec.h"
#include "valdenne/web_view_settings.h"

namespace valdenne::host {

// Physical pixels, relative to the container window's client area.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The back end's own handle of the window that holds a web view. Each build defines it
// beside its window system, and only that back end's engine looks inside: on Windows the
// child container window (host/win32/native_container.h), on Linux the link to the
// engine's own window (host/linux/engine_window_link.h).
struct NativeContainer;

// The window that will hold a web view. On Linux the engine draws its own top-level window
// and uses `title` and `bounds` (its client size) for it. `native` is null where no window
// system stands behind the container (the host's tests).
struct ContainerWindow {
  const NativeContainer* native = nullptr;
  std::string title;
  Rect bounds;
  double scaleFactor = 1.0;
};

// ICoreWebView2EnvironmentOptions, the members the shell answers.
struct EnvironmentOptions {
  std::string additionalBrowserArguments;
  std::string language;
  std::string targetCompatibleBrowserVersion;
  config::ScrollBarStyle scrollBarStyle = config::ScrollBarStyle::Default;
};

// ICoreWebView2Settings and the extensions the shell uses. Which settings the shell puts,
// and in which order, is one table (kWebViewSettings, built from host/web_view_settings.txt).
// A back end whose runtime lacks an extension reports it through Supports(); the host then
// skips that put.
class CoreWebView2Settings {
 public:
  // ICoreWebView2SettingsN, by N.
  enum class Extension {
    Settings2 = 2,
    Settings4 = 4,
    Settings5 = 5,
    Settings6 = 6,
    Settings9 = 9
  };
  virtual ~CoreWebView2Settings() = default;
  virtual bool Supports(Extension extension) const = 0;

  // put_<name> of a flag: every setting of the table but UserAgent.
  virtual Result<void> PutFlag(WebViewSetting setting, bool enabled) = 0;
  virtual Result<void> put_UserAgent(const std::string& userAgent) = 0;
};

inline const WebViewSettingRow& SettingRow(WebViewSetting setting) {
  for (const WebViewSettingRow& row : kWebViewSettings) {
    if (row.setting == setting) return row;
  }
  return kWebViewSettings[0];  // unreachable: the table has a row for every setting
}

// "put_IsPinchZoomEnabled": how back ends name a setting's put in their calls and errors.
inline std::string PutName(WebViewSetting setting) {
  return "put_" + std::string(SettingRow(setting).name);
}

// The extension that brings a setting; none for ICoreWebView2Settings itself.
inline std::optional<CoreWebView2Settings::Extension> ExtensionOf(const WebViewSettingRow& row) {
  if (row.settingsInterface == 1) return std::nullopt;
  return static_cast<CoreWebView2Settings::Extension>(row.settingsInterface);
}

// The answer to an intercepted request may come later. Complete() at most once; a
// deferral destroyed without Complete() leaves the request unanswered for good.
class WebResourceDeferral {
 public:
  virtual ~WebResourceDeferral() = default;
  virtual void Complete(HttpResponse response) = 0;
};

struct WebResourceRequestedArgs {
  // The request as the page sent it: method, URL, every header and the whole body. An
  // error when the engine could not convert it (a body it could not read, say); the host
  // then answers 400 "Bad Request" with the error's text, never a request with another
  // body.
  Result<HttpRequest> request = HttpRequest{};
  std::unique_ptr<WebResourceDeferral> deferral;
};

struct WebMessageReceivedArgs {
  std::string message;  // TryGetWebMessageAsString
  std::string source;   // URL of the document that sent it
};

struct NavigationStartingArgs {
  std::string uri;
  bool isRedirected = false;
  bool cancel = false;  // set by the handler to stop the navigation
};

// The shell leaves new windows to the engine's default, so nothing is answered.
struct NewWindowRequestedArgs {
  std::string uri;
};

// COREWEBVIEW2_PROCESS_FAILED_KIND, one for one.
enum class ProcessFailedKind {
  BrowserProcessExited,
  RenderProcessExited,
  RenderProcessUnresponsive,
  FrameRenderProcessExited,
  UtilityProcessExited,
  SandboxHelperProcessExited,
  GpuProcessExited,
  PpapiPluginProcessExited,
  PpapiBrokerProcessExited,
  UnknownProcessExited
};

// COREWEBVIEW2_PROCESS_FAILED_REASON, one for one. Any reason may come with any kind.
enum class ProcessFailedReason {
  Unexpected,
  Unresponsive,
  Terminated,
  Crashed,
  LaunchFailed,
  OutOfMemory,
  ProfileDeleted,
  NormalExit,
  AbnormalExit,
  IntegrityFailure
};

// How the shell's lines name them: "render process exited", "crashed".
inline std::string_view ProcessFailedKindName(ProcessFailedKind kind) {
  switch (kind) {
    case ProcessFailedKind::BrowserProcessExited:
      return "browser process exited";
    case ProcessFailedKind::RenderProcessExited:
      return "render process exited";
    case ProcessFailedKind::RenderProcessUnresponsive:
      return "render process unresponsive";
    case ProcessFailedKind::FrameRenderProcessExited:
      return "frame render process exited";
    case ProcessFailedKind::UtilityProcessExited:
      return "utility process exited";
    case ProcessFailedKind::SandboxHelperProcessExited:
      return "sandbox helper process exited";
    case ProcessFailedKind::GpuProcessExited:
      return "GPU process exited";
    case ProcessFailedKind::PpapiPluginProcessExited:
      return "PPAPI plugin process exited";
    case ProcessFailedKind::PpapiBrokerProcessExited:
      return "PPAPI broker process exited";
    case ProcessFailedKind::UnknownProcessExited:
      return "unknown process exited";
  }
  return "unknown process exited";
}

inline std::string_view ProcessFailedReasonName(ProcessFailedReason reason) {
  switch (reason) {
    case ProcessFailedReason::Unexpected:
      return "unexpected";
    case ProcessFailedReason::Unresponsive:
      return "unresponsive";
    case ProcessFailedReason::Terminated:
      return "terminated";
    case ProcessFailedReason::Crashed:
      return "crashed";
    case ProcessFailedReason::LaunchFailed:
      return "launch failed";
    case ProcessFailedReason::OutOfMemory:
      return "out of memory";
    case ProcessFailedReason::ProfileDeleted:
      return "profile deleted";
    case ProcessFailedReason::NormalExit:
      return "normal exit";
    case ProcessFailedReason::AbnormalExit:
      return "abnormal exit";
    case ProcessFailedReason::IntegrityFailure:
      return "integrity failure";
  }
  return "unexpected";
}

struct ProcessFailedArgs {
  ProcessFailedKind kind = ProcessFailedKind::UnknownProcessExited;
  ProcessFailedReason reason = ProcessFailedReason::Unexpected;
  // Empty when the runtime's args don't carry them (no ICoreWebView2ProcessFailedEventArgs2).
  std::optional<int> exitCode;
  std::string processDescription;
};

class CoreWebView2 {
 public:
  virtual ~CoreWebView2() = default;

  virtual CoreWebView2Settings& get_Settings() = 0;

  // Runs `script` in every new document before the document's own scripts, in
  // registration order, until the web view is gone. Returns when the engine confirmed.
  virtual Result<void> AddScriptToExecuteOnDocumentCreated(const std::string& script) = 0;

  // Requests whose URL matches `uriWildcard` (`*` matches any run of characters) raise
  // WebResourceRequested, for every resource context and request source.
  virtual Result<void> AddWebResourceRequestedFilter(const std::string& uriWildcard) = 0;

  virtual Result<void> Navigate(const std::string& uri) = 0;

  // Loads the top-level document again (after its renderer died, a new one).
  virtual Result<void> Reload() = 0;

  // The top-level document's URL; empty before the first navigation.
  virtual std::string get_Source() = 0;

  // Runs `script` in the top-level document; the result is not awaited.
  virtual void ExecuteScript(const std::string& script) = 0;

  // One handler per event, not a list: setting one replaces the previous one, and an empty
  // function clears it.
  virtual void set_WebResourceRequestedHandler(
      std::function<void(WebResourceRequestedArgs&)> handler) = 0;
  virtual void set_WebMessageReceivedHandler(
      std::function<void(const WebMessageReceivedArgs&)> handler) = 0;
  virtual void set_NavigationStartingHandler(
      std::function<void(NavigationStartingArgs&)> handler) = 0;
  virtual void set_NewWindowRequestedHandler(
      std::function<void(NewWindowRequestedArgs&)> handler) = 0;
  virtual void set_WindowCloseRequestedHandler(std::function<void()> handler) = 0;
  // Raised from the engine's event dispatch: the handler must not create or close web
  // views, nor wait for the engine (a nested loop); it posts what it does.
  virtual void set_ProcessFailedHandler(std::function<void(const ProcessFailedArgs&)> handler) = 0;
};

enum class MoveFocusReason { Programmatic };

class CoreWebView2Controller {
 public:
  virtual ~CoreWebView2Controller() = default;
  virtual CoreWebView2& get_CoreWebView2() = 0;
  virtual Result<void> put_Bounds(const Rect& bounds) = 0;
  virtual Result<void> put_IsVisible(bool visible) = 0;
  virtual Result<void> NotifyParentWindowPositionChanged() = 0;
  virtual Result<void> MoveFocus(MoveFocusReason reason) = 0;
  virtual void Close() = 0;
};

class CoreWebView2Environment {
 public:
  virtual ~CoreWebView2Environment() = default;
  virtual Result<std::unique_ptr<CoreWebView2Controller>> CreateCoreWebView2Controller(
      const ContainerWindow& container) = 0;
  // ICoreWebView2Environment5: the browser process (and all it started) has exited. It may
  // come before or after the web views' ProcessFailed of the same death; a back end
  // without it never calls it. The same rules as ProcessFailed's handler.
  virtual void set_BrowserProcessExitedHandler(std::function<void()> handler) = 0;
};

// The loader: runtime discovery and environment creation.
class WebViewEngine {
 public:
  virtual ~WebViewEngine() = default;

  // The installed runtime's version, or why there is none.
  virtual Result<std::string> GetAvailableCoreWebView2BrowserVersionString() = 0;

  virtual Result<std::unique_ptr<CoreWebView2Environment>> CreateCoreWebView2EnvironmentWithOptions(
      const std::optional<std::string>& browserExecutableFolder,
      const std::optional<std::string>& userDataFolder, const EnvironmentOptions& options) = 0;
};

}  // namespace valdenne::host
