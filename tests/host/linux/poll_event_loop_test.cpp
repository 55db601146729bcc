/*
 * Checks the poll-based event loop: posted and delayed tasks, wake-ups from other threads, watched
 * descriptors, and waiting inside a callback. Run calls its ready callback first and then
 * dispatches until Quit, while RunUntil dispatches until a condition holds, time runs out or the
 * loop is quitting. The tests record what ran, and in which order, through variables captured by
 * reference.
 */
#include "host/linux/poll_event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace valdenne::host::linux {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<PollEventLoop> MakeLoop() {
  auto loop = PollEventLoop::Create();
  EXPECT_TRUE(loop);
  return std::move(loop).value();
}

TEST(PollEventLoopTest, RunsReadyThenPostedTasksInOrderAndReturnsTheQuitCode) {
  auto loop = MakeLoop();
  std::vector<int> seen;
  int code = loop->Run([&] {
    seen.push_back(0);
    loop->PostToMain([&] { seen.push_back(1); });
    loop->PostToMain([&] {
      seen.push_back(2);
      loop->Quit(5);
      loop->Quit(0);  // the first code stands
    });
    loop->PostToMain([&] { seen.push_back(3); });  // after Quit: not run
  });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(PollEventLoopTest, DelayedTasksRunByDeadlineNotPostingOrder) {
  auto loop = MakeLoop();
  std::vector<int> seen;
  auto start = std::chrono::steady_clock::now();
  // Posted as 60, 20, 0 but expected as 0, 20, 60. The longest delay does the quitting, so the
  // other two have had their turn.
  loop->Run([&] {
    loop->PostDelayedToMain(60ms, [&] {
      seen.push_back(60);
      loop->Quit(0);
    });
    loop->PostDelayedToMain(20ms, [&] { seen.push_back(20); });
    loop->PostDelayedToMain(0ms, [&] { seen.push_back(0); });
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 20, 60}));
  // Only a lower bound, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST(PollEventLoopTest, TasksPostedFromOtherThreadsWakeTheLoop) {
  auto loop = MakeLoop();
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  loop->Run([&] {
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
          loop->PostToMain([&] {
            // Four threads post 100 tasks each, so the 400th quits. If a post were lost or failed
            // to wake the loop, Run would never return.
            if (++ran == 400) loop->Quit(0);
          });
        }
      });
    }
  });
  // All posts have been made by now, but a thread may still be finishing, and destroying a
  // joinable std::thread ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ran, 400);
}

TEST(PollEventLoopTest, WatchesDescriptorsAndWaitsNested) {
  auto loop = MakeLoop();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string received;
  // The callback reads the data, because a descriptor left readable would be reported again at
  // once.
  PollEventLoop::WatchId id = loop->WatchReadable(pair[0], [&] {
    char buffer[16];
    ssize_t got = ::read(pair[0], buffer, sizeof buffer);
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
  });
  loop->PostDelayedToMain(10ms, [&] { (void)!::write(pair[1], "hi", 2); });

  // Before Run(), as engine creation does: dispatches until the answer is there.
  EXPECT_EQ(loop->RunUntil([&] { return received == "hi"; }, 2s), PollEventLoop::WaitOutcome::Done);
  EXPECT_EQ(loop->RunUntil([] { return false; }, 20ms), PollEventLoop::WaitOutcome::TimedOut);

  // The byte written next stays unread in the socket, and the wait must still last its full 20 ms
  // without calling the removed watch.
  loop->Unwatch(id);
  (void)!::write(pair[1], "x", 1);
  EXPECT_EQ(loop->RunUntil([] { return false; }, 20ms), PollEventLoop::WaitOutcome::TimedOut);
  EXPECT_EQ(received, "hi");

  loop->Run([&] {
    loop->PostToMain([&] { loop->Quit(3); });
    // The nested wait itself dispatches the task that quits, and has to return early instead of
    // using up its 2 seconds.
    EXPECT_EQ(loop->RunUntil([] { return false; }, 2s), PollEventLoop::WaitOutcome::Quitting);
  });
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(PollEventLoopTest, AWatchMayRemoveItselfAndOthers) {
  auto loop = MakeLoop();
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  int calls = 0;
  PollEventLoop::WatchId second = 0;
  PollEventLoop::WatchId first = 0;
  // Both ids are captured by reference because they are assigned only after the callbacks are
  // built.
  first = loop->WatchReadable(a[0], [&] {
    ++calls;
    loop->Unwatch(first);
    loop->Unwatch(second);
  });
  second = loop->WatchReadable(b[0], [&] {
    ++calls;
    loop->Unwatch(first);
    loop->Unwatch(second);
  });
  (void)!::write(a[1], "x", 1);
  (void)!::write(b[1], "x", 1);
  EXPECT_EQ(loop->RunUntil([] { return false; }, 30ms), PollEventLoop::WaitOutcome::TimedOut);
  // Both descriptors are readable in the same round. Whichever callback runs first removes the
  // other, which must then be skipped even though poll has already reported it.
  EXPECT_EQ(calls, 1);
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

}  // namespace
}  // namespace valdenne::host::linux
