#pragma once

// Waiting for the runtime's completions. WebView2 delivers them through the creating
// thread's message loop, so a creation call that must return a result pumps messages in
// a nested loop until its completion has come, or its deadline has passed.
//
// Main thread only.

#include <windows.h>

#include <chrono>
#include <string_view>

#include "base/result.h"

namespace valdenne::host::win32::webview2 {

// How long each nested wait gives the runtime. A cold first start on a slow, busy machine
// starts the browser process, creates the profile and has a virus scanner read the
// runtime's files; that takes seconds, rarely tens of seconds. Twice the Linux engine's
// budget for starting its browser keeps such a start alive, and a runtime that stays
// silent for a minute is not coming back: the user would otherwise face an empty window
// for good.
inline constexpr std::chrono::milliseconds kCompletionDeadline{std::chrono::seconds(60)};

// What a completion handler delivers. The handler shares it with the wait: the runtime
// may still call the handler after the wait has given up (`abandoned`), and whatever it
// delivers then must be let go by the handler itself.
template <typename Value>
struct Completion {
  bool done = false;
  bool abandoned = false;
  HRESULT result = E_FAIL;
  Value value{};
};

// Pumps this thread's messages until `done` is set, for at most `deadline`. The windows
// stay responsive meanwhile. Fails with "<what> did not arrive within N s" when the
// deadline passes first. A WM_QUIT taken off the queue here is posted again, so that the
// outer loop ends as well.
Result<void> WaitFor(const bool& done, std::string_view what,
                     std::chrono::milliseconds deadline = kCompletionDeadline);

}  // namespace valdenne::host::win32::webview2
