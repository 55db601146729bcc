/*
 * Runs a nested message loop on the calling thread until a flag turns true, the deadline passes,
 * the wait itself fails or WM_QUIT arrives. The flag is set by code that runs while messages are
 * dispatched here, so it is tested again before each wait and each message.
 */
#include "host/win32/webview2/completion_wait.h"

#include <string>

#include "host/win32/win32_util.h"

namespace valdenne::host::win32::webview2 {

namespace {

std::string Duration(std::chrono::milliseconds length) {
  // 60000 ms reads "60 s", 1500 ms stays "1500 ms".
  if (length.count() % 1000 == 0) return std::to_string(length.count() / 1000) + " s";
  return std::to_string(length.count()) + " ms";
}

}  // namespace

Result<void> WaitFor(const bool& done, std::string_view what, std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + deadline;
  MSG message;
  while (!done) {
    // Rounded up, so a remaining 0.4 ms still waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      return Error{std::string(what) + " did not arrive within " + Duration(deadline)};
    }
    // Wakes for anything in the queue, sent messages included, or at the deadline.
    const DWORD woke = MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()),
                                                   QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_FAILED) {
      return LastOsError("the message loop failed while waiting for " + std::string(what));
    }
    // Stops once `done` is set and leaves later messages to the outer loop.
    while (!done && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return Error{"the program was asked to quit while waiting for " + std::string(what)};
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return {};
}

}  // namespace valdenne::host::win32::webview2
