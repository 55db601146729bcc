#pragma once

// The Linux web-view engine: a real Chromium driven over the DevTools protocol on a
// pipe. It serves the WebView2-shaped seam of host/web_view_engine.h:
//   - environment creation finds the browser and prepares its command line;
//   - controller creation starts the browser with an app window of the container's
//     size, attaches to its page and sets up the engine's part of every document;
//   - the page's requests for the registered filters arrive as WebResourceRequested
//     (answered later through the deferral), messages as WebMessageReceived.
// Everything runs on the main thread; the pipe is read by the PollEventLoop.
//
// Create it with the process's loop (a linux::PollEventLoop): `ChromiumEngine engine(loop);`

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/chromium/browser_discovery.h"
#include "host/chromium/browser_session.h"
#include "host/linux/poll_event_loop.h"
#include "host/web_view_engine.h"

namespace valdenne::host::chromium {

// The version of the browser the engine would run, found as the loader finds it, or why
// there is none. What the window system reports as the installed runtime.
Result<std::string> FindEngineBrowserVersion(const EnvironmentLookup& environment);

// Main thread only.
class ChromiumEngine final : public WebViewEngine {
 public:
  explicit ChromiumEngine(EventLoop& loop);
  // Tests substitute the environment the loader reads.
  ChromiumEngine(EventLoop& loop, EnvironmentLookup environment);

  Result<std::string> GetAvailableCoreWebView2BrowserVersionString() override;

  // Honours WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, WEBVIEW2_USER_DATA_FOLDER and
  // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS as WebView2's loader does. Without any
  // user-data folder the default is "<program folder>/<program name>.WebView2".
  Result<std::unique_ptr<CoreWebView2Environment>> CreateCoreWebView2EnvironmentWithOptions(
      const std::optional<std::string>& browserExecutableFolder,
      const std::optional<std::string>& userDataFolder, const EnvironmentOptions& options) override;

 private:
  base::ThreadChecker checker_;
  linux::PollEventLoop& loop_;
  EnvironmentLookup environment_;
  // By user-data folder: what each profile's browser left the next one.
  std::map<std::string, std::shared_ptr<ProfileWindow>> windows_;
};

}  // namespace valdenne::host::chromium
