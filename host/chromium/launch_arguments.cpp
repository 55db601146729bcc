#include "host/chromium/launch_arguments.h"

#include "host/chromium/command_line.h"

namespace valdenne::host::chromium {

std::vector<std::string> BuildLaunchArguments(const LaunchInputs& inputs) {
  std::vector<std::string> arguments = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + inputs.userDataFolder,
      "--no-first-run",
      "--no-default-browser-check",
      // The engine talks to no update, sync or component service of its own.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Hides the warning bar about the switches below.
      "--test-type",
      std::string("--host-resolver-rules=") + kEngineResolverRules,
      // Back-and-forward swipe gestures are off in the shell's web views.
      "--overscroll-history-navigation=0",
  };
  if (!inputs.language.empty()) {
    arguments.push_back("--lang=" + inputs.language);
    arguments.push_back("--accept-lang=" + inputs.language);
  }
  switch (inputs.scrollBarStyle) {
    case config::ScrollBarStyle::Default:
      break;
    case config::ScrollBarStyle::FluentOverlay:
      arguments.push_back("--enable-features=OverlayScrollbar");
      break;
  }
  switch (inputs.root) {
    case RunningAsRoot::No:
      break;
    case RunningAsRoot::Yes:
      // Chromium refuses to start as root with its sandbox on.
      arguments.push_back("--no-sandbox");
      break;
  }
  for (std::string& argument : SplitCommandLine(inputs.browserArguments)) {
    arguments.push_back(std::move(argument));
  }
  if (inputs.environmentArguments) {
    for (std::string& argument : SplitCommandLine(*inputs.environmentArguments)) {
      arguments.push_back(std::move(argument));
    }
  }
  return MergeListSwitches(arguments);
}

}  // namespace valdenne::host::chromium
