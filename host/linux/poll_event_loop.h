#pragma once

// The Linux event loop: the shell's own poll() loop on the main thread. Posted tasks
// wake it through an eventfd; delayed tasks are served by the poll timeout, so the loop
// needs no timer thread. It also watches file descriptors (the engine's pipe) and can be
// pumped from inside a call that must wait for an answer (engine creation), the way a
// nested message loop serves WebView2.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "base/result.h"
#include "base/thread_checker.h"
#include "host/event_loop.h"
#include "host/linux/unique_fd.h"

namespace valdenne::host::linux {

// Main thread only, except PostToMain and PostDelayedToMain (any thread).
class PollEventLoop final : public EventLoop {
 public:
  static Result<std::unique_ptr<PollEventLoop>> Create();
  ~PollEventLoop() override;

  // Start-up builds the loop through the EventLoop seam; Linux parts that need the fd
  // watching get the concrete loop back with this (the process has only this loop).
  static PollEventLoop& From(EventLoop& loop);

  int Run(std::function<void()> onReady) override;
  // The first call decides the exit code; later calls don't change it, so a failure
  // reported before the ordinary "last window closed" exit keeps its code.
  void Quit(int exitCode) override;
  void PostToMain(std::function<void()> task) override;
  void PostDelayedToMain(std::chrono::milliseconds delay, std::function<void()> task) override;

  using WatchId = std::uint64_t;
  // Calls `onReadable` whenever `fd` is readable, hung up or in error, until Unwatch().
  WatchId WatchReadable(int fd, std::function<void()> onReadable);
  void Unwatch(WatchId id);

  enum class WaitOutcome { Done, TimedOut, Quitting };
  // Dispatches tasks and descriptors until `done()` holds, the timeout passes or the
  // loop is quitting. Usable inside Run() and before it.
  WaitOutcome RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  bool quitting() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Delayed {
    Clock::time_point due;
    std::uint64_t order = 0;
    std::function<void()> task;
  };
  struct LaterFirst {
    bool operator()(const Delayed& a, const Delayed& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };
  struct Watch {
    int fd = -1;
    std::shared_ptr<std::function<void()>> onReadable;
  };

  explicit PollEventLoop(UniqueFd wakeFd);
  void Wake();
  // One round: wait (at most until `limit`), then run what became ready.
  void RunOnce(std::optional<Clock::time_point> limit);
  void RunReadyTasks();

  base::ThreadChecker checker_;
  UniqueFd wakeFd_;

  std::mutex mutex_;  // guards tasks_, delayed_ and order_
  std::deque<std::function<void()>> tasks_;
  std::priority_queue<Delayed, std::vector<Delayed>, LaterFirst> delayed_;
  std::uint64_t order_ = 0;

  std::map<WatchId, Watch> watches_;
  WatchId nextWatch_ = 1;
  bool running_ = false;
  bool quitting_ = false;
  int exitCode_ = 0;
};

}  // namespace valdenne::host::linux
