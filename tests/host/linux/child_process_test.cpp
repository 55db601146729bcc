/*
 * Checks starting, capturing and ending child processes with real shells. RunAndCapture runs a
 * command to its end, while Spawn returns a ChildProcess that the test polls, waits for and
 * finally kills together with its process group.
 */
#include "host/linux/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

namespace valdenne::host::linux {
namespace {

using namespace std::chrono_literals;

// Signal 0 delivers nothing and only tests whether the pid exists; a process that has ended but
// isn't reaped still counts.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ChildProcessTest, CapturesOutputAndStatus) {
  Result<CapturedRun> run = RunAndCapture({"/bin/sh", "-c", "echo out; echo err >&2; exit 4"}, 5s);
  ASSERT_TRUE(run) << run.error().message;
  // What the shell writes to stderr is not part of the output.
  EXPECT_EQ(run->output, "out\n");
  // The status is in the raw form of waitpid, so it needs the W macros.
  ASSERT_TRUE(WIFEXITED(run->exitStatus));
  EXPECT_EQ(WEXITSTATUS(run->exitStatus), 4);
}

TEST(ChildProcessTest, ReportsProgramsThatCantRun) {
  Result<ChildProcess> missing =
      ChildProcess::Spawn({"/nonexistent/program"}, {}, ProcessGroup::Own);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("/nonexistent/program"), std::string::npos);
  EXPECT_FALSE(ChildProcess::Spawn({"relative"}, {}, ProcessGroup::Own));
}

TEST(ChildProcessTest, EndingTheGroupEndsTheDescendants) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The child starts a grandchild and reports its pid, as a browser starts renderers.
  Result<ChildProcess> child = ChildProcess::Spawn(
      {"/bin/sh", "-c", "sleep 60 & echo $! >&3; wait"}, {{pipeFds[1], 3}}, ProcessGroup::Own);
  ASSERT_TRUE(child) << child.error().message;
  ::close(pipeFds[1]);
  char buffer[32] = {};
  // Blocks until the shell has written the pid of its sleep to descriptor 3. One byte is left free
  // so that the buffer stays zero-terminated for stol.
  ASSERT_GT(::read(pipeFds[0], buffer, sizeof buffer - 1), 0);
  ::close(pipeFds[0]);
  pid_t grandchild = static_cast<pid_t>(std::stol(buffer));
  ASSERT_TRUE(Alive(grandchild));

  EXPECT_FALSE(child->HasExited());
  // The shell waits for a sleep of 60 seconds, so 20 ms must run out.
  EXPECT_FALSE(child->WaitForExit(20ms));
  std::optional<int> status = child->KillAndReap();
  ASSERT_TRUE(status);
  // Killed by a signal, not ended through exit.
  EXPECT_TRUE(WIFSIGNALED(*status));
  // The grandchild is reparented and reaped by init; give it a moment.
  for (int i = 0; i < 200 && Alive(grandchild); ++i) ::usleep(10000);
  EXPECT_FALSE(Alive(grandchild));
}

TEST(ChildProcessTest, FindsProgramsOnPath) {
  EXPECT_EQ(FindExecutableOnPath("sh").value_or("").back(), 'h');
  EXPECT_FALSE(FindExecutableOnPath("surely-no-such-program-here"));
  // An absolute path comes back unchanged.
  EXPECT_EQ(FindExecutableOnPath("/bin/sh"), "/bin/sh");
}

}  // namespace
}  // namespace valdenne::host::linux
