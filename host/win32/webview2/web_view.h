#pragma once

// The environment the runtime made, with the controllers and web views it creates: their
// calls, the runtime's events handed to the host, and the waits for their completions.
//
// Main thread only: the runtime's objects and events stay on the thread that created the
// environment.

#include <chrono>
#include <memory>

#include "host/web_view_engine.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/webview2_sdk.h"

namespace valdenne::host::win32::webview2 {

// Each creation wait below gives the runtime `deadline`.
std::unique_ptr<CoreWebView2Environment> WrapEnvironment(
    ComPtr<ICoreWebView2Environment> environment, std::chrono::milliseconds deadline);

}  // namespace valdenne::host::win32::webview2
