#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/stderr_line.h"

namespace valdenne::base {
namespace {

// Standard error replaced by a pipe for one test, then put back.
class PipedStderr {
 public:
  PipedStderr() {
    EXPECT_EQ(::pipe(ends_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends_[1], STDERR_FILENO);
  }
  ~PipedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    CloseReader();
    ::close(ends_[1]);
  }
  int reader() const { return ends_[0]; }
  void CloseReader() {
    if (ends_[0] >= 0) ::close(std::exchange(ends_[0], -1));
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

// A pipe that nobody reads fills up; from then on lines are dropped, never waited for (a
// wait would hang this test), and the shared end stays as blocking as it was.
TEST(StderrLineTest, APipeNobodyReadsDropsLinesInsteadOfWaiting) {
  PipedStderr piped;
  const std::string line(100, 'x');
  int written = 0;
  while (WriteStderrLineWithoutWaiting(line + "\n")) ++written;
  EXPECT_GT(written, 0);
  EXPECT_FALSE(WriteStderrLineWithoutWaiting(line + "\n"));
  EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK, 0);

  // What went out went out whole.
  std::string got(static_cast<std::size_t>(written) * (line.size() + 1), '\0');
  std::size_t at = 0;
  while (at < got.size()) {
    const ssize_t n = ::read(piped.reader(), got.data() + at, got.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got.find_first_not_of(line + "\n"), std::string::npos);
}

// A reader that went away is no reason to end the process.
TEST(StderrLineTest, APipeWithoutReaderDropsTheLine) {
  PipedStderr piped;
  piped.CloseReader();
  EXPECT_FALSE(WriteStderrLineWithoutWaiting("nobody reads this\n"));
}

}  // namespace
}  // namespace valdenne::base
