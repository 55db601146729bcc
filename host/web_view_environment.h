#pragma once

// The values a web view's environment is created with: the user-data folder, the browser
// arguments and the environment options. Pure functions of the configuration, except for
// the folder creation.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/window_spec.h"
#include "host/web_view_engine.h"
#include "valdenne/build_constants.h"

namespace valdenne::host {

// The runtime version the shell is built and tested against. On Linux older browsers
// count as missing.
inline constexpr std::string_view kTargetCompatibleBrowserVersion = build::kWebView2TargetVersion;

// `folder` joined with `relative`, both UTF-8, with the platform's separator.
std::string JoinPath(std::string_view folder, std::string_view relative);

// `dataDirectory`, else the local application-data folder joined with the app identifier;
// none when neither is known (the engine then chooses its own default). UTF-8 paths.
std::optional<std::string> ChooseUserDataFolder(const config::WindowSpec& spec,
                                                std::string_view appIdentifier,
                                                const std::optional<std::string>& localAppData);

// The engine's own default when the program names no folder: "<program>.WebView2" beside
// the program (`programPath`, UTF-8).
std::string DefaultUserDataFolder(std::string_view programPath);

// Creates the folder with every missing parent; an existing folder is fine.
Result<void> CreateUserDataFolder(const std::string& folder);

// `additionalBrowserArgs` when set; otherwise the built-in text.
std::string BrowserArguments(const config::WindowSpec& spec);

EnvironmentOptions BuildEnvironmentOptions(const config::WindowSpec& spec, std::string language);

}  // namespace valdenne::host
