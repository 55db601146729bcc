#pragma once

// The Win32 event loop: the main thread's message loop, a hidden message-only window that
// receives tasks posted from any thread, and a timer thread for delayed tasks.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/result.h"
#include "base/thread_checker.h"
#include "host/event_loop.h"

namespace valdenne::host::win32 {

// Created, run and destroyed on the main thread; PostToMain and PostDelayedToMain from
// any thread.
class Win32EventLoop final : public EventLoop {
 public:
  static Result<std::unique_ptr<Win32EventLoop>> Create();
  ~Win32EventLoop() override;

  int Run(std::function<void()> onReady) override;
  void Quit(int exitCode) override;
  void PostToMain(std::function<void()> task) override;
  void PostDelayedToMain(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  Win32EventLoop() = default;
  static LRESULT CALLBACK MessageWindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
  void RunPostedTasks();
  void TimerThreadMain();

  HWND messageWindow_ = nullptr;
  bool quitRequested_ = false;

  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;
  bool wakeUpPosted_ = false;

  using Clock = std::chrono::steady_clock;
  std::mutex timerMutex_;
  std::condition_variable timerWake_;
  std::multimap<Clock::time_point, std::function<void()>> delayed_;
  bool stopping_ = false;
  std::thread timerThread_;

  base::ThreadChecker thread_;
};

}  // namespace valdenne::host::win32
