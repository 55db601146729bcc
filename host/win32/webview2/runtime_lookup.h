#pragma once

// Finding the WebView2 runtime this program starts. One lookup serves both the presence
// check at start-up (the missing-runtime dialog appears exactly when it finds nothing)
// and environment creation (the runtime it found is the one that starts).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "host/win32/webview2/webview2_sdk.h"

namespace valdenne::host::win32::webview2 {

// The runtime found, and how its environment is created: through Microsoft's
// WebView2Loader.dll beside the program, whose exports do all, or through the runtime's
// client DLL that the program's own lookup found. Immutable; any thread.
class WebView2Runtime {
 public:
  virtual ~WebView2Runtime() = default;

  // What the version query reports: "143.0.3650.58", with " beta", " dev" or " canary"
  // for those channels.
  const std::string& version() const { return version_; }
  // Full path of the loader or client DLL that is loaded to create the environment.
  const std::wstring& dllPath() const { return dllPath_; }

  // Starts one creation of the environment from `dll` (loaded from dllPath()); the handler
  // gets the completion. `userDataFolder` is the program's; a folder the administrator's
  // policy or the environment imposes replaces it, applied by whichever side reads them.
  virtual Result<void> StartEnvironment(
      HMODULE dll, const std::optional<std::wstring>& browserExecutableFolder,
      const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const = 0;

  // Whether the program itself calls the runtime a second time when a completion reports
  // a failure. Microsoft's loader does that on its own, and its retry is then the only one.
  virtual bool ProgramRetriesFailedCompletion() const = 0;

 protected:
  WebView2Runtime(std::wstring dllPath, std::string version)
      : dllPath_(std::move(dllPath)), version_(std::move(version)) {}

 private:
  std::wstring dllPath_;
  std::string version_;
};

// WebView2Loader.dll beside the program (by full path, never through the DLL search
// path), unless it can't be loaded or lacks its exports; otherwise the runtime itself, by
// the loader's rules: a fixed runtime folder from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or
// policy, else each release channel's registration for the machine, then for the user.
// As the loader does, an elevated process (integrity High or above, or unreadable) reads
// neither those variables nor the user's policies, only the machine's. Runtimes the loader
// finds by other means (packaged ones, registered with no EBWebView value) are not looked
// for. Fails with why no usable runtime was found.
Result<std::shared_ptr<const WebView2Runtime>> FindWebView2Runtime();

}  // namespace valdenne::host::win32::webview2
