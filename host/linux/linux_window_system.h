#pragma once

// The Linux window system: the engine's own browser window is the main window. A
// LinuxNativeWindow has no drawable of its own; it hands the engine a link
// (host/linux/engine_window_link.h) through which the browser window's end becomes this
// window's close request and destruction.
//
// Create it once at start, with the process's loop (a PollEventLoop) and the engine's
// answer to whether its browser is there (the Linux entry point asks the engine):
//   `LinuxWindowSystem windows(loop, browserVersion);`

#include <memory>
#include <set>
#include <string>

#include "base/thread_checker.h"
#include "host/linux/engine_window_link.h"
#include "host/linux/poll_event_loop.h"
#include "host/window_system.h"

namespace valdenne::host::linux {

// The missing-runtime message, as the dialog shows it.
std::string RuntimeMissingText();

// Main thread only.
class LinuxWindowSystem final : public WindowSystem {
 public:
  // `runtimeVersion` is the browser's version, or why none was found.
  LinuxWindowSystem(EventLoop& loop, Result<std::string> runtimeVersion);

  bool webViewRuntimeInstalled() const override { return runtimeInstalled_; }

  // Writes the message to stderr (with why nothing was found) and, where a display and a
  // dialog tool (zenity, kdialog or xmessage) exist, shows it and waits for the user.
  void ShowRuntimeMissingDialog() override;

  Result<std::unique_ptr<NativeWindow>> CreateNativeWindow(const config::WindowSpec& spec,
                                                           const config::RgbaImage& icon,
                                                           WindowEvents events) override;

 private:
  base::ThreadChecker checker_;
  PollEventLoop& loop_;
  bool runtimeInstalled_ = false;
  std::string discoveryProblem_;
  std::shared_ptr<std::set<std::string>> labels_ = std::make_shared<std::set<std::string>>();
};

}  // namespace valdenne::host::linux
