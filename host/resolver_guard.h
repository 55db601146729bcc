#pragma once

// The browser is told that the shell's own hosts don't exist. Chromium resolves every
// *.localhost name to loopback, so a request of the shell's schemes that the engine does
// not hand to the shell (a frame or a worker it doesn't report, a page after its web view
// closed) would reach whatever listens on port 80 of the learner's machine, key and all;
// unresolvable, it fails at once. Interception comes before name resolution: every request
// the engine does hand over is unaffected.

#include <optional>
#include <string>
#include <string_view>

namespace valdenne::host {

inline constexpr char kShellHostRules[] =
    "MAP ipc.localhost ~NOTFOUND, MAP truss.localhost ~NOTFOUND";

struct GuardedArguments {
  std::string arguments;  // the program's argument text, the shell's rules first
  // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS as it must now read, when it must change: the
  // runtime appends it, and Chromium keeps only the last `--host-resolver-rules`, so one
  // there carries the shell's rules in front of its own.
  std::optional<std::string> variable;
};

GuardedArguments GuardShellHosts(std::string_view arguments,
                                 const std::optional<std::string>& variable);

}  // namespace valdenne::host
