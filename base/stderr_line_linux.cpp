#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/stderr_line.h"

namespace valdenne::base {
namespace {

// A reader that went away must not end the shell: SIGPIPE is held back for the write and
// the one it raised taken out again.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHeld() {
    if (raised_ && !wasPending_) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool raised_ = false;
};

bool WriteWhole(int fd, std::string_view line) {
  SigpipeHeld held;
  for (;;) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written == static_cast<ssize_t>(line.size())) return true;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EPIPE) held.Raised();
    // A short write only happens to lines longer than a pipe takes at once.
    return false;
  }
}

}  // namespace

bool WriteStderrLineWithoutWaiting(std::string_view line) {
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return false;
  if (S_ISSOCK(status.st_mode)) {
    return ::send(STDERR_FILENO, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(line.size());
  }
  if (S_ISFIFO(status.st_mode)) {
    // Opened again, the pipe is a file description of the shell's own: O_NONBLOCK on it
    // leaves alone the one it shares with its parent and its engine. Without a reader the
    // open fails, and there is nobody to write to.
    const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own >= 0) {
      const bool written = WriteWhole(own, line);
      ::close(own);
      return written;
    }
    if (errno == ENXIO) return false;
  }
  // A terminal or a file (or a pipe where /proc is missing): one that can't take the line
  // now is left alone.
  pollfd poller{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&poller, 1, 0) != 1 || (poller.revents & POLLOUT) == 0) return false;
  return WriteWhole(STDERR_FILENO, line);
}

// Every line above went out at once, none is queued: the report follows them as a plain
// write.
void WriteStderrBeforeFailFast(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace valdenne::base
