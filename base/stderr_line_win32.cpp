#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/stderr_line.h"

namespace valdenne::base {
namespace {

// Windows can't ask a pipe whether a write would wait, so every line goes out on one
// thread of its own, in the order it was handed in: that thread may wait on a full pipe
// for ever, a caller never does. A few lines are queued; when the queue is full, a line is
// dropped.
class StderrWriter {
 public:
  static constexpr std::size_t kQueued = 64;

  // `always`: queued even when the queue is full (a fail-fast report, the last line).
  bool Push(std::string_view line, bool always) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= kQueued && !always) return false;
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    queue_.emplace_back(line);
    wake_.notify_one();
    return true;
  }

  // What is queued gets a moment to go out, as plain writes would have before the end. A
  // write that makes progress keeps the wait going; a reader that takes nothing for
  // `stalled` ends it.
  void Drain(std::chrono::milliseconds stalled) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t done = written_;
    while (!(queue_.empty() && !writing_)) {
      if (!drained_.wait_for(lock, stalled,
                             [&] { return (queue_.empty() && !writing_) || written_ != done; })) {
        return;
      }
      done = written_;
    }
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      // The handle, not the C run time's stream: a write stuck here holds none of the
      // run time's locks.
      const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      }
      lock.lock();
      writing_ = false;
      ++written_;
      drained_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> queue_;
  bool started_ = false;
  bool writing_ = false;
  std::size_t written_ = 0;  // lines handed to the system
};

StderrWriter& Writer() {
  // Never destroyed: a thread left waiting on a full pipe at exit still uses it.
  static StderrWriter* const writer = new StderrWriter();
  static const struct DrainAtExit {
    ~DrainAtExit() { writer->Drain(std::chrono::milliseconds(500)); }
  } drainAtExit;
  return *writer;
}

}  // namespace

bool WriteStderrLineWithoutWaiting(std::string_view line) { return Writer().Push(line, false); }

void WriteStderrBeforeFailFast(std::string_view text) {
  StderrWriter& writer = Writer();
  writer.Push(text, true);
  writer.Drain(std::chrono::milliseconds(2000));
}

}  // namespace valdenne::base
