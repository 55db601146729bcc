#pragma once

// Child processes of the shell: the engine's browser, its `--version` probe and the
// desktop's dialog tools. Main thread only.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/linux/unique_fd.h"

namespace valdenne::host::linux {

// A descriptor of the parent that the child receives under a fixed number.
struct InheritedFd {
  int parentFd = -1;
  int childFd = -1;
};

enum class ProcessGroup {
  Shared,  // the child stays in the shell's process group
  Own,     // the child leads a new group, so that it and all its descendants can be ended together
};

class ChildProcess {
 public:
  // Starts argv[0] (an absolute path) with stdin and stdout/stderr on /dev/null unless
  // `fds` maps 0, 1 or 2. Every other descriptor of the shell stays behind. The child
  // gets SIGKILL if the shell dies first. Fails if the program can't be executed.
  static Result<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                    const std::vector<InheritedFd>& fds, ProcessGroup group);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child (and its group) if it is still running, and reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Whether the child has ended. It stays unreaped until Reap(), so its group can still
  // be signalled without the risk of hitting a recycled id.
  bool HasExited() const;

  // Waits up to `timeout` for the child to end; true if it did.
  bool WaitForExit(std::chrono::milliseconds timeout) const;

  // Ends the child's group (or the child alone) with SIGKILL, then reaps it. Returns the
  // exit status as waitpid() reports it, if the child could be reaped.
  std::optional<int> KillAndReap();

  // Reaps an ended child (killing what is left of its own group first).
  std::optional<int> Reap();

 private:
  ChildProcess(pid_t pid, ProcessGroup group) : pid_(pid), group_(group) {}
  void SignalGroup(int signal) const;

  pid_t pid_ = -1;
  ProcessGroup group_ = ProcessGroup::Shared;
};

struct CapturedRun {
  int exitStatus = -1;  // waitpid() status
  std::string output;   // standard output
};

// A waitpid() status as a person reads it: "exit code 1", "signal Killed".
std::string DescribeWaitStatus(int status);

// Runs argv to completion (killing it after `timeout`) and returns its standard output.
Result<CapturedRun> RunAndCapture(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout);

// Finds `name` in the PATH directories; absolute names are checked as they are.
std::optional<std::string> FindExecutableOnPath(const std::string& name);

bool IsExecutableFile(const std::string& path);

}  // namespace valdenne::host::linux
