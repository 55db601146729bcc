#pragma once

// The event-loop seam: the main thread runs it for the life of the process.
//   - Windows: a Win32 message loop with a hidden message window (host/win32/).
//   - Linux:   the shell's own poll loop (host/linux/).

#include <chrono>
#include <functional>

namespace valdenne::host {

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Main thread only. Calls `onReady` once the loop runs, then dispatches until Quit();
  // returns the code given to Quit().
  virtual int Run(std::function<void()> onReady) = 0;

  // Main thread only. Ends Run() with `exitCode` once the current task returns.
  virtual void Quit(int exitCode) = 0;

  // Any thread. Runs `task` on the main thread, in posting order. This is the one way
  // work that finishes elsewhere reaches windows, web views and the engine.
  virtual void PostToMain(std::function<void()> task) = 0;

  // Any thread. Runs `task` on the main thread after `delay` (served by the loop's
  // timer thread).
  virtual void PostDelayedToMain(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace valdenne::host
