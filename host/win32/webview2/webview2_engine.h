#pragma once

// The web-view engine of the Windows program: WebView2 itself, behind the engine seam
// (host/web_view_engine.h), through Microsoft's declarations of its interfaces (WebView2.h).
// The runtime is the one the start-up lookup found; completions and events arrive on
// this thread's message loop, and creation calls wait for theirs in a nested loop.
//
// Main thread only: the thread that creates the engine, which it puts in a single-
// threaded apartment; every web view and event stays on it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/thread_checker.h"
#include "host/web_view_engine.h"
#include "host/win32/webview2/completion_wait.h"
#include "host/win32/webview2/runtime_lookup.h"
#include "host/win32/webview2/web_view.h"

namespace valdenne::host::win32::webview2 {

class WebView2Engine final : public WebViewEngine {
 public:
  // `runtime` is what FindWebView2Runtime() found at start-up, or why it found nothing.
  // Each wait for one of the runtime's completions ends after `completionDeadline`; the
  // creation then fails, naming what did not arrive.
  explicit WebView2Engine(Result<std::shared_ptr<const WebView2Runtime>> runtime,
                          std::chrono::milliseconds completionDeadline = kCompletionDeadline);
  ~WebView2Engine() override;
  WebView2Engine(const WebView2Engine&) = delete;
  WebView2Engine& operator=(const WebView2Engine&) = delete;

  Result<std::string> GetAvailableCoreWebView2BrowserVersionString() override;
  Result<std::unique_ptr<CoreWebView2Environment>> CreateCoreWebView2EnvironmentWithOptions(
      const std::optional<std::string>& browserExecutableFolder,
      const std::optional<std::string>& userDataFolder, const EnvironmentOptions& options) override;

 private:
  Result<std::shared_ptr<const WebView2Runtime>> runtime_;
  std::chrono::milliseconds deadline_;
  // The browser of the environment made last: a new environment on the same folder may
  // have to wait for it to exit.
  std::shared_ptr<BrowserProcessState> lastBrowser_;
  bool apartmentEntered_ = false;
  base::ThreadChecker thread_;
};

}  // namespace valdenne::host::win32::webview2
