/*
 * Runs tasks on the main thread in the order they were posted. PostToMain queues a task and posts
 * one window message per batch; the message window's procedure then takes the whole queue and runs
 * it. Delayed tasks wait in a map sorted by due time until the timer thread hands them to
 * PostToMain, so they run on the main thread as well. Each queue has its own mutex, and neither is
 * held while a task runs.
 */
#include "host/win32/win32_event_loop.h"

#include <utility>

#include "host/win32/win32_util.h"

namespace valdenne::host::win32 {
namespace {

constexpr wchar_t kMessageWindowClass[] = L"Valdenne Event Loop";
constexpr UINT kRunTasksMessage = WM_APP + 1;

}  // namespace

Result<std::unique_ptr<Win32EventLoop>> Win32EventLoop::Create() {
  VALDENNE_DCHECK_ON_MAIN_THREAD();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = MessageWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kMessageWindowClass;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return LastOsError("failed to register the event loop's window class");
  }

  std::unique_ptr<Win32EventLoop> loop(new Win32EventLoop());
  loop->messageWindow_ = CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, instance, nullptr);
  if (loop->messageWindow_ == nullptr) {
    return LastOsError("failed to create the event loop's message window");
  }
  SetWindowLongPtrW(loop->messageWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop.get()));
  // The thread starts last, because it posts to messageWindow_ through PostToMain.
  loop->timerThread_ = std::thread([raw = loop.get()] { raw->TimerThreadMain(); });
  return loop;
}

Win32EventLoop::~Win32EventLoop() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  {
    // Set under the mutex so that the timer thread can't test stopping_, miss the notification and
    // then wait forever.
    std::lock_guard lock(timerMutex_);
    stopping_ = true;
  }
  timerWake_.notify_all();
  // The join comes before the window is destroyed, as the thread may still be posting to it. It
  // isn't joinable if Create failed early.
  if (timerThread_.joinable()) timerThread_.join();
  if (messageWindow_ != nullptr) {
    SetWindowLongPtrW(messageWindow_, GWLP_USERDATA, 0);
    DestroyWindow(messageWindow_);
  }
}

int Win32EventLoop::Run(std::function<void()> onReady) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // onReady is queued like other tasks, so it runs inside the loop, behind tasks posted before
  // Run.
  PostToMain(std::move(onReady));
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);  // WM_QUIT
    if (got == -1) return 1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Win32EventLoop::Quit(int exitCode) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // WM_QUIT arrives only once other posted messages are handled; this flag stops the current batch
  // at the next task.
  quitRequested_ = true;
  PostQuitMessage(exitCode);
}

void Win32EventLoop::PostToMain(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(tasksMutex_);
    tasks_.push_back(std::move(task));
    wake = !wakeUpPosted_;
    wakeUpPosted_ = true;
  }
  // One wake-up per batch: the queue may grow faster than the window's message queue
  // could hold single messages.
  if (wake) PostMessageW(messageWindow_, kRunTasksMessage, 0, 0);
}

void Win32EventLoop::PostDelayedToMain(std::chrono::milliseconds delay,
                                       std::function<void()> task) {
  {
    std::lock_guard lock(timerMutex_);
    // Tasks with the same due time keep their insertion order in the multimap.
    delayed_.emplace(Clock::now() + delay, std::move(task));
  }
  // The new task may be due before the one the thread is waiting for, so the thread has to look
  // again.
  timerWake_.notify_all();
}

LRESULT CALLBACK Win32EventLoop::MessageWindowProc(HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
  if (message == kRunTasksMessage) {
    auto* loop = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop != nullptr) loop->RunPostedTasks();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Win32EventLoop::RunPostedTasks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(tasksMutex_);
    // Swapping under the lock and running outside it lets a task call PostToMain without
    // deadlocking.
    batch.swap(tasks_);
    wakeUpPosted_ = false;
  }
  // Tasks posted while these run form the next batch, behind a fresh wake-up. After a
  // Quit() nothing more runs.
  for (std::function<void()>& task : batch) {
    if (quitRequested_) return;
    task();
  }
}

void Win32EventLoop::TimerThreadMain() {
  std::unique_lock lock(timerMutex_);
  while (!stopping_) {
    if (delayed_.empty()) {
      timerWake_.wait(lock);
      continue;
    }
    const auto next = delayed_.begin();
    if (Clock::now() < next->first) {
      timerWake_.wait_until(lock, next->first);
      continue;
    }
    std::function<void()> task = std::move(next->second);
    delayed_.erase(next);
    // Unlocked so that timerMutex_ and tasksMutex_ are never held together.
    lock.unlock();
    PostToMain(std::move(task));
    lock.lock();
  }
}

}  // namespace valdenne::host::win32
