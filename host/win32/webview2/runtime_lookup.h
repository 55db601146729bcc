#pragma once

// Finding the WebView2 runtime this program starts. One lookup serves both the presence
// check at start-up (the missing-runtime dialog appears exactly when it finds nothing)
// and environment creation (the runtime it found is the one that starts).

#include <optional>
#include <string>

#include "base/result.h"

namespace valdenne::host::win32::webview2 {

struct WebView2Runtime {
  enum class Kind {
    LoaderDll,         // Microsoft's WebView2Loader.dll beside the program: its exports do all
    InstalledRuntime,  // the runtime's client DLL found through its registration
    FixedRuntime,      // the client DLL of a runtime folder the policy or environment names
  };
  Kind kind = Kind::InstalledRuntime;
  std::wstring dllPath;  // full path of the loader or client DLL
  // What the version query reports: "143.0.3650.58", with " beta", " dev" or " canary"
  // for those channels.
  std::string version;
  // A user-data folder the administrator's policy or the environment imposes (the loader
  // DLL applies those itself).
  std::optional<std::wstring> userDataFolder;
};

// WebView2Loader.dll beside the program (by full path, never through the DLL search
// path), unless it can't be loaded or lacks its exports; otherwise the runtime itself, by
// the loader's rules: a fixed runtime folder from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or
// policy, else each release channel's registration for the machine, then for the user.
// Runtimes the loader finds by other means (packaged ones, registered with no EBWebView
// value) are not looked for. Fails with why no usable runtime was found.
Result<WebView2Runtime> FindWebView2Runtime();

}  // namespace valdenne::host::win32::webview2
