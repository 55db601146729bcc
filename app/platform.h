#pragma once

// What start-up needs from the operating system. One implementation per platform, chosen
// by the build: app/linux/platform_linux.cpp, app/win32/platform_win32.cpp. Each
// provides `std::unique_ptr<Platform> CreatePlatform()`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/random.h"
#include "host/event_loop.h"
#include "host/web_view_engine.h"
#include "host/window_system.h"

namespace valdenne::app {

class Platform {
 public:
  virtual ~Platform() = default;

  // Main thread, first thing: fault handlers (stack overflow report), stack guarantee,
  // the main thread's name.
  virtual void PrepareMainThread() = 0;

  // Names the calling thread (cut to what the system allows).
  virtual void SetCurrentThreadName(std::string_view name) = 0;

  // Runs `work` on a new thread with `stackReservation` bytes of stack and the given
  // name, and waits for it. Fails only when the thread can't be created.
  virtual Result<void> RunOnDedicatedThread(std::string_view name, std::size_t stackReservation,
                                            std::function<void()> work) = 0;

  // The window-system runtime: event loop, window system (which records whether a
  // web-view runtime is installed) and the engine loader. Main thread only.
  virtual Result<std::unique_ptr<host::EventLoop>> CreateEventLoop() = 0;
  virtual Result<std::unique_ptr<host::WindowSystem>> CreateWindowSystem(host::EventLoop& loop) = 0;
  virtual std::unique_ptr<host::WebViewEngine> CreateEngine(host::EventLoop& loop) = 0;

  // The user's local application-data folder, if it can be resolved.
  virtual std::optional<std::string> LocalAppDataFolder() = 0;
  // The user's interface language as a locale name ("en-US", or a neutral "en").
  virtual std::string UserLanguage() = 0;
  // The folder of the executable, if it can be determined.
  virtual std::optional<std::string> ResourceFolder() = 0;
  virtual Result<void> SetEnvironmentVariable(std::string_view name, std::string_view value) = 0;
  // The variable's value as UTF-8, or none when it isn't set.
  virtual std::optional<std::string> EnvironmentVariable(std::string_view name) = 0;

  // Fills `out` from the system's random source (the bridge key's), or says why it can't.
  virtual Result<void> FillWithSystemRandom(std::span<std::uint8_t> out) {
    return bridge::FillFromSystemRandom(out);
  }

  // Termination requests from outside the window system (Linux: SIGINT, SIGTERM) count as
  // the user closing the windows: from now on each one runs `onRequest` on the main thread
  // through `loop`. Platforms without such requests keep the default. Main thread only.
  virtual void WatchTerminationRequests(host::EventLoop& loop, std::function<void()> onRequest) {
    (void)loop;
    (void)onRequest;
  }

  // The window's engine died again soon after it was started again: the shell ends with
  // exit code 1 once this returns. Platforms with a dialog for it show it here (and wait
  // for it); the default only has the host's stderr line. Main thread only.
  virtual void ReportEngineLost() {}

  // Ends the process at once: no unwinding, no clean-up (fail-fast, code 7).
  [[noreturn]] virtual void FailFast() = 0;
};

std::unique_ptr<Platform> CreatePlatform();

}  // namespace valdenne::app
