// The start-up platform on Linux: POSIX threads, XDG folders, the locale variables,
// SIGINT/SIGTERM turned into a clean close of the shell's windows, and the program's
// back ends put together: the poll loop, the window system and the Chromium engine.

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/fatal.h"
#include "app/platform.h"
#include "base/thread_checker.h"
#include "host/chromium/chromium_engine.h"
#include "host/linux/linux_window_system.h"
#include "host/linux/poll_event_loop.h"

namespace valdenne::app {
namespace {

// pthread names hold 15 bytes; cut at a character boundary so the name stays valid UTF-8.
std::string CutThreadName(std::string_view name) {
  std::size_t length = std::min<std::size_t>(name.size(), 15);
  while (length > 0 && length < name.size() &&
         (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
    --length;
  }
  return std::string(name.substr(0, length));
}

std::string OsError(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// --- Stack-overflow report -------------------------------------------------------------
// A thread that runs into its guard page gets SIGSEGV with nowhere to run a handler, so
// each thread the shell starts gets an alternate signal stack, and the handler tells a
// guard-page hit (reported) from any other fault (left to the default action).

struct GuardRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};
thread_local GuardRange t_guard;
// The full name for the overflow report (the system keeps only 15 bytes of it); a fixed
// buffer, because the signal handler can't touch the heap.
thread_local char t_thread_name[64];

void RememberThreadName(std::string_view name) {
  const std::size_t length = std::min(name.size(), sizeof t_thread_name - 1);
  std::memcpy(t_thread_name, name.data(), length);
  t_thread_name[length] = '\0';
}

// Returns the alternate stack it installed, which the thread frees when it ends; nothing
// when the thread has one already (a sanitizer runtime gives every thread its own and
// unmaps it itself at thread exit, so it must not be replaced).
void* RecordGuardRangeAndAltStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* stackLow = nullptr;
    std::size_t stackSize = 0;
    std::size_t guardSize = 0;
    pthread_attr_getstack(&attr, &stackLow, &stackSize);
    pthread_attr_getguardsize(&attr, &guardSize);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (guardSize == 0) guardSize = page;
    const auto low = reinterpret_cast<std::uintptr_t>(stackLow);
    t_guard = {low - guardSize, low + page};
    pthread_attr_destroy(&attr);
  }
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return nullptr;
  const std::size_t altSize = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
  stack_t alt{};
  alt.ss_sp = std::malloc(altSize);
  alt.ss_size = altSize;
  if (alt.ss_sp != nullptr && sigaltstack(&alt, nullptr) != 0) {
    std::free(alt.ss_sp);
    return nullptr;
  }
  return alt.ss_sp;
}

void ReleaseAltStack(void* altStack) {
  if (altStack == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  std::free(altStack);
}

void WriteAll(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

void OnSegv(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= t_guard.low && address < t_guard.high) {
    WriteAll("\nthread '");
    WriteAll(t_thread_name[0] != '\0' ? t_thread_name : "<unnamed>");
    WriteAll("' has overflowed its stack\nfatal runtime error: stack overflow\n");
  }
  // Back to the default action: returning re-runs the faulting access, which now ends the
  // process with the system's own status for it.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
}

void InstallOverflowHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnSegv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

// --- Termination requests ------------------------------------------------------------
// The signal handler only writes a byte into a pipe that the main loop watches; the close
// itself runs on the main thread.

int g_termination_pipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = write(g_termination_pipe[1], &byte, 1);
  errno = saved;
}

struct DedicatedThreadStart {
  std::string name;
  std::function<void()> work;
};

void* RunDedicatedThread(void* raw) {
  auto* start = static_cast<DedicatedThreadStart*>(raw);
  void* altStack = RecordGuardRangeAndAltStack();
  RememberThreadName(start->name);
  pthread_setname_np(pthread_self(), CutThreadName(start->name).c_str());
  NoteThreadNameForFatalReports(start->name);
  start->work();
  ReleaseAltStack(altStack);
  return nullptr;
}

class LinuxPlatform final : public Platform {
 public:
  void PrepareMainThread() override {
    // The main thread's alternate stack lives as long as the process.
    RecordGuardRangeAndAltStack();
    InstallOverflowHandler();
    SetCurrentThreadName("main");
  }

  void SetCurrentThreadName(std::string_view name) override {
    RememberThreadName(name);
    pthread_setname_np(pthread_self(), CutThreadName(name).c_str());
    NoteThreadNameForFatalReports(name);
  }

  Result<void> RunOnDedicatedThread(std::string_view name, std::size_t stackReservation,
                                    std::function<void()> work) override {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Linux maps the whole stack up front but commits pages only as they are touched,
    // which is what a reservation means elsewhere.
    int error = pthread_attr_setstacksize(&attr, stackReservation);
    DedicatedThreadStart start{std::string(name), std::move(work)};
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attr, RunDedicatedThread, &start);
    pthread_attr_destroy(&attr);
    if (error != 0) return Error{OsError(error)};
    pthread_join(thread, nullptr);
    return {};
  }

  Result<std::unique_ptr<host::EventLoop>> CreateEventLoop() override {
    VALDENNE_DCHECK_ON_MAIN_THREAD();
    auto loop = host::linux::PollEventLoop::Create();
    if (!loop) return std::move(loop).take_error();
    return std::unique_ptr<host::EventLoop>(std::move(loop).value());
  }

  Result<std::unique_ptr<host::WindowSystem>> CreateWindowSystem(host::EventLoop& loop) override {
    VALDENNE_DCHECK_ON_MAIN_THREAD();
    // The window system only reports whether the engine's browser is there; the engine
    // knows where to look.
    return std::unique_ptr<host::WindowSystem>(std::make_unique<host::linux::LinuxWindowSystem>(
        loop, host::chromium::FindEngineBrowserVersion(host::chromium::ProcessEnvironment())));
  }

  std::unique_ptr<host::WebViewEngine> CreateEngine(host::EventLoop& loop) override {
    VALDENNE_DCHECK_ON_MAIN_THREAD();
    return std::make_unique<host::chromium::ChromiumEngine>(loop);
  }

  std::optional<std::string> LocalAppDataFolder() override {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
      return std::string(dataHome);
    }
    std::string home;
    if (const char* fromEnv = std::getenv("HOME"); fromEnv && fromEnv[0] == '/') {
      home = fromEnv;
    } else {
      passwd entry{};
      passwd* found = nullptr;
      char buffer[4096];
      if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
          found->pw_dir && found->pw_dir[0] == '/') {
        home = found->pw_dir;
      }
    }
    if (home.empty()) return std::nullopt;
    if (home.back() != '/') home.push_back('/');
    return home + ".local/share";
  }

  std::string UserLanguage() override {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value == nullptr || value[0] == '\0') continue;
      return LocaleNameFromPosix(value);
    }
    return "en-US";
  }

  std::optional<std::string> ResourceFolder() override {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return path.substr(0, slash == 0 ? 1 : slash);
  }

  std::optional<std::string> EnvironmentVariable(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  Result<void> SetEnvironmentVariable(std::string_view name, std::string_view value) override {
    if (setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
      return Error{OsError(errno)};
    }
    return {};
  }

  void WatchTerminationRequests(host::EventLoop& loop, std::function<void()> onRequest) override {
    VALDENNE_DCHECK_ON_MAIN_THREAD();
    if (pipe2(g_termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const int readEnd = g_termination_pipe[0];
    host::linux::PollEventLoop::From(loop).WatchReadable(
        readEnd, [readEnd, onRequest = std::move(onRequest)] {
          char bytes[64];
          while (read(readEnd, bytes, sizeof bytes) > 0) {
          }
          onRequest();
        });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }

  // _exit skips atexit handlers, static destructors and stdio flushing, which is the
  // fail-fast contract; the code matches the one Windows reports for a fatal app exit.
  [[noreturn]] void FailFast() override { _exit(7); }

 private:
  // "en_US.UTF-8" -> "en-US", "de_DE@euro" -> "de-DE", "fr" -> "fr"; C and POSIX name no
  // language and fall back to the engine's default.
  static std::string LocaleNameFromPosix(std::string_view value) {
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX") return "en-US";
    std::string name(value);
    for (char& c : name) {
      if (c == '_') c = '-';
    }
    return name;
  }
};

}  // namespace

std::unique_ptr<Platform> CreatePlatform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace valdenne::app
