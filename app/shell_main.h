#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform.h"
#include "base/result.h"
#include "config/shell_settings.h"

namespace valdenne::app {

// The thread that builds ShellSettings, and its stack reservation.
inline constexpr std::string_view kContextThreadName = "generated truss context creation";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Written only for a fixed-runtime install mode, before any engine starts.
inline constexpr std::string_view kBrowserExecutableFolderVariable =
    "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The whole life of the shell on the main thread: bridge key and transport script,
// ShellSettings on the context-creation thread, assembly, the event loop, and the exit
// code (0 once the last window has closed). A failed start never returns: it writes its
// fatal message to stderr and fails fast. `arguments` (the command line) are kept in the
// shell's environment record and interpreted nowhere.
int RunShell(Platform& platform, std::vector<std::string> arguments = {});

// The same with another construction of the settings (tests give failing ones).
using SettingsBuilder = std::function<Result<config::ShellSettings>()>;
int RunShell(Platform& platform, std::vector<std::string> arguments,
             const SettingsBuilder& buildSettings);

}  // namespace valdenne::app
