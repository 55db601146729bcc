/*
 * Runs the main thread in rounds: work out how long to sleep, poll the wake descriptor and the
 * watched ones, call back for those that are ready, then run due tasks. Other threads post through
 * two queues under the mutex and write to the eventfd to cut the sleep short. Run() and RunUntil()
 * share the same round, so a callback can pump the loop while it waits. Quitting is permanent, as
 * nothing resets it.
 */
#include "host/linux/poll_event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace valdenne::host::linux {

Result<std::unique_ptr<PollEventLoop>> PollEventLoop::Create() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0)
    return Error{std::string("can't create the event loop's eventfd: ") + std::strerror(errno)};
  return std::unique_ptr<PollEventLoop>(new PollEventLoop(UniqueFd(fd)));
}

PollEventLoop::PollEventLoop(UniqueFd wakeFd) : wakeFd_(std::move(wakeFd)) {}

PollEventLoop::~PollEventLoop() = default;

PollEventLoop& PollEventLoop::From(EventLoop& loop) {
  auto* concrete = dynamic_cast<PollEventLoop*>(&loop);
  VALDENNE_DCHECK(concrete != nullptr);
  return *concrete;
}

int PollEventLoop::Run(std::function<void()> onReady) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  VALDENNE_DCHECK(!running_);
  running_ = true;
  // A Quit() before Run() skips both onReady and the loop, and its code is returned.
  if (onReady && !quitting_) onReady();
  while (!quitting_) RunOnce(std::nullopt);
  running_ = false;
  return exitCode_;
}

void PollEventLoop::Quit(int exitCode) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (quitting_) return;
  quitting_ = true;
  exitCode_ = exitCode;
}

bool PollEventLoop::quitting() const { return quitting_; }

void PollEventLoop::PostToMain(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Wake after queueing: the other way round, the loop could consume the wake, find no task and go
  // back to sleep.
  Wake();
}

void PollEventLoop::PostDelayedToMain(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delayed_.push(Delayed{Clock::now() + delay, order_++, std::move(task)});
  }
  // A poll() already asleep took its timeout from the earlier queue, so it must wake to take this
  // due time into account.
  Wake();
}

void PollEventLoop::Wake() {
  std::uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can fail here.
  (void)!::write(wakeFd_.get(), &one, sizeof one);
}

PollEventLoop::WatchId PollEventLoop::WatchReadable(int fd, std::function<void()> onReadable) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  WatchId id = nextWatch_++;
  watches_[id] = Watch{fd, std::make_shared<std::function<void()>>(std::move(onReadable))};
  return id;
}

void PollEventLoop::Unwatch(WatchId id) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  watches_.erase(id);
}

PollEventLoop::WaitOutcome PollEventLoop::RunUntil(const std::function<bool()>& done,
                                                   std::chrono::milliseconds timeout) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    // Checked before the deadline, so a zero timeout still tests once and an answer from the last
    // round counts as Done.
    if (done()) return WaitOutcome::Done;
    if (quitting_) return WaitOutcome::Quitting;
    if (Clock::now() >= deadline) return WaitOutcome::TimedOut;
    RunOnce(deadline);
  }
}

void PollEventLoop::RunOnce(std::optional<Clock::time_point> limit) {
  Clock::time_point now = Clock::now();
  int timeoutMs = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Clock::time_point> wakeAt = limit;
    if (!delayed_.empty() && (!wakeAt || delayed_.top().due < *wakeAt)) wakeAt = delayed_.top().due;
    if (!tasks_.empty()) {
      timeoutMs = 0;
    } else if (wakeAt) {
      // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the task is due. The cap
      // of 1 << 30 ms, about 12 days, keeps the value within int; waking early just starts another
      // round.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
      timeoutMs = wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 1 << 30));
    }
  }

  std::vector<pollfd> pollers;
  std::vector<WatchId> ids;
  pollers.push_back({wakeFd_.get(), POLLIN, 0});
  for (const auto& [id, watch] : watches_) {
    pollers.push_back({watch.fd, POLLIN, 0});
    // The wake descriptor sits at pollers[0], so poller i belongs to ids[i - 1].
    ids.push_back(id);
  }
  int ready = ::poll(pollers.data(), pollers.size(), timeoutMs);
  if (ready < 0 && errno != EINTR) {
    // Only a broken descriptor set gets here; don't spin on it.
    ::usleep(1000);
  }
  if (ready > 0) {
    // Reading resets the counter, so many wakes cost one round; left unread, it would make later
    // poll() calls return at once.
    if (pollers[0].revents != 0) {
      std::uint64_t count;
      (void)!::read(wakeFd_.get(), &count, sizeof count);
    }
    for (size_t i = 1; i < pollers.size(); ++i) {
      if (pollers[i].revents == 0) continue;
      auto watch = watches_.find(ids[i - 1]);
      if (watch == watches_.end()) continue;  // unwatched by an earlier callback
      // Hold the callback: it may unwatch itself while it runs.
      std::shared_ptr<std::function<void()>> callback = watch->second.onReadable;
      (*callback)();
      if (quitting_) return;
    }
  }
  RunReadyTasks();
}

void PollEventLoop::RunReadyTasks() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::time_point now = Clock::now();
    while (!delayed_.empty() && delayed_.top().due <= now) {
      // top() is const, but the heap compares just due and order, so moving the task out before
      // pop() leaves the ordering intact.
      tasks_.push_back(std::move(const_cast<Delayed&>(delayed_.top()).task));
      delayed_.pop();
    }
  }
  // Only what is queued now: tasks posted meanwhile wait for the next round, so that
  // descriptors keep being served under a stream of posts.
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 3 tasks queued, a fourth posted by the first waits; the next round then polls with
    // timeout 0.
    count = tasks_.size();
  }
  for (size_t i = 0; i < count && !quitting_; ++i) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A task that pumps RunUntil() can drain the queue from within, leaving fewer than count.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, because a task may post and the mutex isn't recursive.
    task();
  }
}

}  // namespace valdenne::host::linux
