#pragma once

// The environment the runtime made, with the controllers and web views it creates: their
// calls, the runtime's events handed to the host, and the waits for their completions.
//
// Main thread only: the runtime's objects and events stay on the thread that created the
// environment.

#include <chrono>
#include <functional>
#include <memory>

#include "host/web_view_engine.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/webview2_sdk.h"

namespace valdenne::host::win32::webview2 {

// What an environment's BrowserProcessExited has said of its browser. It outlives the
// environment, which the host lets go of when the browser dies, often before the exit
// comes: a new environment on the same user-data folder can only start once the old
// browser has let go of the folder, and the engine waits for that here.
struct BrowserProcessState {
  BrowserProcessState() = default;
  BrowserProcessState(const BrowserProcessState&) = delete;
  BrowserProcessState& operator=(const BrowserProcessState&) = delete;
  ~BrowserProcessState() {
    if (source) source->remove_BrowserProcessExited(token);
  }

  // Without ICoreWebView2Environment5 it stays false.
  bool exited = false;
  // The host's handler, while its environment lives.
  std::function<void()> onExited;
  ComPtr<ICoreWebView2Environment5> source;
  EventRegistrationToken token{};
};

// Each creation wait below gives the runtime `deadline`. `browser` hears of the
// environment's browser process exiting.
std::unique_ptr<CoreWebView2Environment> WrapEnvironment(
    ComPtr<ICoreWebView2Environment> environment, std::chrono::milliseconds deadline,
    std::shared_ptr<BrowserProcessState> browser);

}  // namespace valdenne::host::win32::webview2
