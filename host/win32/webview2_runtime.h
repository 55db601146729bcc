#pragma once

// WebView2 on this build: finding the installed runtime as Microsoft documents it, the
// dialog shown when there is none, and the engine loader.
//
// Creating a real WebView2 environment needs Microsoft's WebView2 SDK (its COM interface
// definitions), which this cross build doesn't have. So the loader reports the runtime it
// finds and then fails environment creation with that reason; the window host turns this
// into "failed to create webview: <reason>". A WebView2 back end built with the SDK
// replaces Win32WebViewEngine and nothing else.

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "host/web_view_engine.h"

namespace valdenne::host::win32 {

// The version of the installed WebView2 runtime: the loader's own query where a
// WebView2Loader.dll is present, else the "pv" value of the runtime's client key (machine
// wide, its 32-bit view, then per user). An empty or "0.0.0.0" value means none.
Result<std::string> FindWebView2Runtime();

// The missing-runtime task dialog, with no owner window. Returns once it is dismissed.
void ShowWebView2MissingDialog();

class Win32WebViewEngine final : public WebViewEngine {
 public:
  Result<std::string> GetAvailableCoreWebView2BrowserVersionString() override;
  Result<std::unique_ptr<CoreWebView2Environment>> CreateCoreWebView2EnvironmentWithOptions(
      const std::optional<std::string>& browserExecutableFolder,
      const std::optional<std::string>& userDataFolder, const EnvironmentOptions& options) override;
};

}  // namespace valdenne::host::win32
