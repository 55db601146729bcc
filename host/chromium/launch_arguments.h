#pragma once

// The browser's command line for one environment: the engine's own switches, then the
// caller's argument text, then WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, with list-valued
// switches merged.

#include <optional>
#include <string>
#include <vector>

#include "config/window_spec.h"
#include "host/resolver_guard.h"

namespace valdenne::host::chromium {

// Requests for the shell's own schemes must never leave the engine.
inline constexpr const char* kEngineResolverRules = kShellHostRules;

enum class RunningAsRoot { No, Yes };

struct LaunchInputs {
  std::string userDataFolder;
  std::string browserArguments;  // EnvironmentOptions::additionalBrowserArguments
  std::optional<std::string> environmentArguments;  // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
  std::string language;
  config::ScrollBarStyle scrollBarStyle = config::ScrollBarStyle::Default;
  RunningAsRoot root = RunningAsRoot::No;
};

// Everything after the program name, without the window size and first page.
std::vector<std::string> BuildLaunchArguments(const LaunchInputs& inputs);

}  // namespace valdenne::host::chromium
