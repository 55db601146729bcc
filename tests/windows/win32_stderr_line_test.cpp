// Standard error against real Win32 pipes (run under Wine): a line is queued or dropped,
// never waited for, and lines keep their order.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "base/stderr_line.h"

namespace valdenne::base {
namespace {

// Standard error as a pipe of the case's own. The writer's one thread outlives a case: at
// its end the reader goes first, so that every line still queued fails on this pipe
// instead of reaching the next case's, and the queue is drained before standard error is
// given back.
class OwnStderrPipe {
 public:
  explicit OwnStderrPipe(DWORD size) {
    ok_ = CreatePipe(&reader_, &writer_, nullptr, size) && SetStdHandle(STD_ERROR_HANDLE, writer_);
  }
  ~OwnStderrPipe() {
    CloseHandle(reader_);
    WriteStderrBeforeFailFast("end of the case\n");
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(writer_);
  }
  OwnStderrPipe(const OwnStderrPipe&) = delete;
  OwnStderrPipe& operator=(const OwnStderrPipe&) = delete;

  bool ok() const { return ok_; }
  HANDLE reader() const { return reader_; }

 private:
  const HANDLE saved_ = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE reader_ = nullptr;
  HANDLE writer_ = nullptr;
  bool ok_ = false;
};

TEST(StderrLineWin32Test, APipeNobodyReadsNeverHoldsTheCaller) {
  const OwnStderrPipe pipe(1024);
  ASSERT_TRUE(pipe.ok());
  const HANDLE reader = pipe.reader();

  // Far more than the pipe and the queue take: the writer's thread waits on the full pipe,
  // the caller doesn't (a wait would hang this test), and the rest is dropped.
  const std::string line(100, 'x');
  int taken = 0;
  int dropped = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) {
    (WriteStderrLineWithoutWaiting(line + "\n") ? taken : dropped) += 1;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GT(taken, 0);
  EXPECT_GT(dropped, 0);
  EXPECT_LT(took, std::chrono::seconds(5));

  // Read, the pipe lets the writer go on; what it wrote came whole.
  std::string got(1024, '\0');
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(reader, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
  got.resize(read);
  EXPECT_EQ(got.substr(0, line.size() + 1), line + "\n");
}

// A fatal report comes after every line written before it, all of it out by the time the
// call returns; with nobody reading, the call still returns.
TEST(StderrLineWin32Test, AFailFastReportFollowsTheLinesBeforeItAndNeverWaitsForEver) {
  const OwnStderrPipe pipe(1 << 16);
  ASSERT_TRUE(pipe.ok());
  const HANDLE reader = pipe.reader();
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(WriteStderrLineWithoutWaiting(line));
    expected += line;
  }
  WriteStderrBeforeFailFast("fatal report\n");
  expected += "fatal report\n";
  std::string got(expected.size(), '\0');
  DWORD available = 0;
  ASSERT_TRUE(PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, expected.size()) << "not all of it was out when the call returned";
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(reader, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
  got.resize(read);
  EXPECT_EQ(got, expected);

  // Nobody reads: the pipe fills, the report can't go out, and the call gives up.
  const auto start = std::chrono::steady_clock::now();
  const std::string block(4000, 'x');
  while (WriteStderrLineWithoutWaiting(block + "\n")) {
  }
  WriteStderrBeforeFailFast("fatal report\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace valdenne::base
