/*
 * Starts child programs, watches and ends them, and finds executables. Spawn forks, and the child
 * arranges its descriptors and signals before exec; a pipe between the two tells Spawn whether
 * exec worked. A ChildProcess then owns the process id until Reap collects the status, and
 * destroying it kills a child not yet reaped. RunAndCapture puts these steps together for a short
 * run: spawn, read the output to its end, wait, reap, all under one deadline.
 */
#include "host/linux/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace valdenne::host::linux {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int error) { return std::strerror(error); }

// Moves `fd` above every number a child will be given, so that dup2() in the child
// never overwrites a source it still has to copy.
int LiftAboveChildFds(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 32); }

// Only async-signal-safe calls from here to exec: the shell may have other threads.
[[noreturn]] void RunChild(const std::vector<char*>& argv, const std::vector<InheritedFd>& fds,
                           int nullFd, int errorPipe, pid_t parent, ProcessGroup group) {
  if (group == ProcessGroup::Own) ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that ends after the prctl call. If it ended earlier, the
  // child already has another parent and leaves here.
  if (::getppid() != parent) ::_exit(127);
  // Blocked signals and an ignored SIGPIPE would carry over through exec, so the program gets an
  // empty mask and the default action.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);

  bool mapped[3] = {false, false, false};
  for (const InheritedFd& fd : fds) {
    // The copy made by dup2 has no close-on-exec flag, so it stays open in the new program while
    // its lifted source closes. Child numbers must stay below 32, where the lifted sources begin.
    if (::dup2(fd.parentFd, fd.childFd) < 0) {
      int error = errno;
      (void)!::write(errorPipe, &error, sizeof error);
      ::_exit(127);
    }
    if (fd.childFd >= 0 && fd.childFd < 3) mapped[fd.childFd] = true;
  }
  // Standard descriptors the caller didn't map go to /dev/null. When only 1 is mapped, input is
  // empty and error output is dropped.
  for (int standard = 0; standard < 3; ++standard) {
    if (!mapped[standard]) ::dup2(nullFd, standard);
  }
  // With 1 as the only child number, highest stays 2 and the loop closes from 3 up to 1023, the
  // lifted sources included.
  int highest = 2;
  for (const InheritedFd& fd : fds) highest = fd.childFd > highest ? fd.childFd : highest;
  // The error pipe is close-on-exec, so closing everything else keeps it until exec.
  for (int fd = highest + 1; fd < 1024; ++fd) {
    if (fd != errorPipe) ::close(fd);
  }
  ::execve(argv[0], argv.data(), environ);
  // Reached only when execve failed; Spawn reads this number and turns it into its error text.
  int error = errno;
  (void)!::write(errorPipe, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

// Returns once the child has run exec or failed. Call it from a thread that lives as long as the
// child should: Linux sends the parent-death signal when the forking thread ends, not just the
// process.
Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                         const std::vector<InheritedFd>& fds, ProcessGroup group) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    return Error{"a child program needs an absolute path"};
  }
  std::vector<char*> args;
  // The pointers lead into argv, which outlives the fork; execve doesn't change the strings in
  // spite of the cast.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // Owns the lifted copies, so the parent's side closes on every return; childFds holds just their
  // numbers.
  std::vector<UniqueFd> lifted;
  std::vector<InheritedFd> childFds;
  for (const InheritedFd& fd : fds) {
    int high = LiftAboveChildFds(fd.parentFd);
    if (high < 0) return Error{"can't pass a descriptor to " + argv[0] + ": " + ErrnoText(errno)};
    lifted.emplace_back(high);
    childFds.push_back({high, fd.childFd});
  }
  UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!nullFd.valid()) return Error{"can't open /dev/null: " + ErrnoText(errno)};
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return Error{"can't create a pipe: " + ErrnoText(errno)};
  UniqueFd errorRead(errorPipe[0]);
  UniqueFd errorWrite(errorPipe[1]);

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return Error{"can't start " + argv[0] + ": " + ErrnoText(errno)};
  if (pid == 0) RunChild(args, childFds, nullFd.get(), errorWrite.get(), parent, group);
  // Set the group from both sides, so that it exists before anyone signals it.
  if (group == ProcessGroup::Own) ::setpgid(pid, pid);
  // The parent's own write end must close before the read below, or the read would never see the
  // end of the pipe after a successful exec.
  errorWrite.Reset();

  ChildProcess child(pid, group);
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(errorRead.get(), &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  // A whole int means the child reported an error. After a successful exec the pipe closes with
  // nothing written, and got is 0.
  if (got == static_cast<ssize_t>(sizeof childError)) {
    child.KillAndReap();
    return Error{"can't run " + argv[0] + ": " + ErrnoText(childError)};
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), group_(other.group_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first, since its id is about to be overwritten and nothing
    // else could reap it.
    KillAndReap();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { KillAndReap(); }

bool ChildProcess::HasExited() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  int result;
  do {
    // WNOWAIT leaves the zombie in place, so Reap can still fetch the status and the id can't be
    // reused. With WNOHANG a running child leaves si_pid at 0.
    result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return true;  // not our child any more
  return info.si_pid == pid_;
}

// Checks for the exit before the deadline, so a timeout of 0 still gets one look. It doesn't reap;
// the status stays for Reap.
bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  while (!HasExited()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::SignalGroup(int signal) const {
  // With a pid_ of -1, the Shared case would otherwise signal every process the shell is allowed
  // to.
  if (pid_ <= 0) return;
  switch (group_) {
    case ProcessGroup::Own:
      ::kill(-pid_, signal);
      break;
    case ProcessGroup::Shared:
      ::kill(pid_, signal);
      break;
  }
}

std::optional<int> ChildProcess::KillAndReap() {
  if (pid_ <= 0) return std::nullopt;
  SignalGroup(SIGKILL);
  return Reap();
}

// Blocks until the child has ended and returns the raw wait status, or nothing when there is no
// child or waitpid fails. A running child in a Shared group is waited for, not killed.
std::optional<int> ChildProcess::Reap() {
  if (pid_ <= 0) return std::nullopt;
  // The leader is still a zombie here, so its id can't have been reused for a new
  // group: what is left of the group (renderers, zygote) goes with it.
  if (group_ == ProcessGroup::Own) ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  // Cleared even when waitpid fails, so no later call signals an id that may belong to another
  // process.
  pid_ = -1;
  if (result < 0) return std::nullopt;
  return status;
}

Result<CapturedRun> RunAndCapture(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error{"can't create a pipe: " + ErrnoText(errno)};
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  Result<ChildProcess> child = ChildProcess::Spawn(argv, {{writeEnd.get(), 1}}, ProcessGroup::Own);
  if (!child) return std::move(child).take_error();
  // The read loop ends when all write ends are closed, so the parent must give up its own.
  writeEnd.Reset();

  CapturedRun run;
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      child->KillAndReap();
      return Error{argv[0] + " did not finish within " + std::to_string(timeout.count()) + " ms"};
    }
    pollfd poller{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // On a timeout, the check at the top of the loop ends the run.
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Output past about 1 MiB is still read but dropped, so a talkative child doesn't block on a
    // full pipe.
    if (run.output.size() < (1u << 20)) run.output.append(buffer, static_cast<size_t>(got));
  }
  // A child can close its output and keep running, so the exit gets whatever time is left.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (!child->WaitForExit(std::max(left, std::chrono::milliseconds(0)))) {
    child->KillAndReap();
    return Error{argv[0] + " did not finish within " + std::to_string(timeout.count()) + " ms"};
  }
  std::optional<int> status = child->Reap();
  run.exitStatus = status.value_or(-1);
  return run;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  // Directories can pass the X_OK test too, hence the check for a regular file.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Takes a raw wait status, not an exit code: 256 reads as "exit code 1", and 9 names the kill
// signal.
std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::optional<std::string> FindExecutableOnPath(const std::string& name) {
  // A name with a slash skips PATH and comes back as given, so it may be relative, which Spawn
  // refuses.
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // Empty and relative entries are skipped, so a match from PATH is an absolute path, as Spawn
    // needs.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace valdenne::host::linux
