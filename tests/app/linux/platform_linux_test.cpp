#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/platform.h"
#include "base/thread_checker.h"

namespace valdenne::app {
namespace {

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void Set(const char* name, const char* value) {
    // Must come before the write, or getenv would save the test's own value as the old one.
    Remember(name);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void Remember(const char* name) {
    // The first saved value wins. When a test sets HOME twice, the second call finds the entry and
    // keeps the value from before the test.
    for (auto& [saved, value] : saved_) {
      if (saved == name) return;
    }
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LinuxPlatformTest, DedicatedThreadHasTheStackTheCutNameAndIsJoined) {
  auto platform = CreatePlatform();
  std::size_t stackSize = 0;
  // Linux thread names hold 15 characters and a terminator, so the 32-character name asked for
  // below comes back as "generated truss".
  char name[16] = {};
  std::thread::id worker;
  ASSERT_TRUE(platform
                  ->RunOnDedicatedThread("generated truss context creation", 8 * 1024 * 1024,
                                         [&] {
                                           pthread_attr_t attr;
                                           pthread_getattr_np(pthread_self(), &attr);
                                           pthread_attr_getstacksize(&attr, &stackSize);
                                           pthread_attr_destroy(&attr);
                                           pthread_getname_np(pthread_self(), name, sizeof name);
                                           // The locals are written from the other thread without
                                           // a lock. Reading them below relies on
                                           // RunOnDedicatedThread joining the thread before it
                                           // returns.
                                           worker = std::this_thread::get_id();
                                         })
                  .ok());
  EXPECT_GE(stackSize, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "generated truss");
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(LinuxPlatformTest, ThreadThatCantBeCreatedIsAnErrorWithTheSystemsReason) {
  auto platform = CreatePlatform();
  bool ran = false;
  // 2^46 bytes is 64 TiB, a stack the system is expected to refuse, so the work must never start.
  Result<void> spawned =
      platform->RunOnDedicatedThread("too big", std::size_t{1} << 46, [&] { ran = true; });
  ASSERT_FALSE(spawned.ok());
  EXPECT_NE(spawned.error().message.find("(os error "), std::string::npos)
      << spawned.error().message;
  EXPECT_FALSE(ran);
}

TEST(LinuxPlatformTest, LocalAppDataFollowsXdgRules) {
  auto platform = CreatePlatform();
  ScopedEnvironment environment;
  environment.Set("XDG_DATA_HOME", "/data/home");
  environment.Set("HOME", "/home/learner");
  EXPECT_EQ(platform->LocalAppDataFolder(), "/data/home");
  // A relative XDG_DATA_HOME counts as unset, so the answer falls back to HOME plus
  // "/.local/share".
  environment.Set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(platform->LocalAppDataFolder(), "/home/learner/.local/share");
  environment.Set("XDG_DATA_HOME", nullptr);
  environment.Set("HOME", "/home/learner/");
  EXPECT_EQ(platform->LocalAppDataFolder(), "/home/learner/.local/share");
}

TEST(LinuxPlatformTest, UserLanguageFromTheLocaleVariables) {
  auto platform = CreatePlatform();
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  };
  // The order is LC_ALL, LC_MESSAGES, LANG, and an empty value is passed over like an unset one.
  // The encoding or modifier is cut and "_" becomes "-", so "fr_FR@euro" gives "fr-FR"; "C",
  // "POSIX" or nothing gives "en-US".
  for (const Case& c :
       {Case{"de_DE.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "de-DE"},
        Case{nullptr, "fr_FR@euro", "it_IT.UTF-8", "fr-FR"},
        Case{"", nullptr, "pt_BR.UTF-8", "pt-BR"}, Case{nullptr, nullptr, "nl", "nl"},
        Case{nullptr, nullptr, "C.UTF-8", "en-US"}, Case{nullptr, nullptr, "POSIX", "en-US"},
        Case{nullptr, nullptr, nullptr, "en-US"}}) {
    ScopedEnvironment environment;
    environment.Set("LC_ALL", c.lcAll);
    environment.Set("LC_MESSAGES", c.lcMessages);
    environment.Set("LANG", c.lang);
    EXPECT_EQ(platform->UserLanguage(), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(LinuxPlatformTest, ResourceFolderIsTheExecutablesFolder) {
  auto platform = CreatePlatform();
  char path[4096] = {};
  // readlink writes no terminator. The zeroed buffer with one byte held back supplies it.
  ASSERT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
  std::string expected(path);
  expected.resize(expected.rfind('/'));
  EXPECT_EQ(platform->ResourceFolder(), expected);
}

TEST(LinuxPlatformTest, SetEnvironmentVariableReportsFailures) {
  auto platform = CreatePlatform();
  ScopedEnvironment environment;
  environment.Set("VALDENNE_TEST_VARIABLE", nullptr);
  ASSERT_TRUE(platform->SetEnvironmentVariable("VALDENNE_TEST_VARIABLE", "a b").ok());
  EXPECT_STREQ(std::getenv("VALDENNE_TEST_VARIABLE"), "a b");
  Result<void> invalid = platform->SetEnvironmentVariable("BAD=NAME", "x");
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(invalid.error().message.find("(os error 22)"), std::string::npos);
}

TEST(LinuxPlatformDeathTest, FailFastEndsWithCodeSevenAndNoCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("clean-up ran", stderr); });
        CreatePlatform()->FailFast();
      },
      ::testing::ExitedWithCode(7), "^$");
}

// Meant to recurse until the stack is gone; the compiler is told so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

TEST(LinuxPlatformDeathTest, StackOverflowIsReportedWithTheThreadsFullName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto platform = CreatePlatform();
        platform->PrepareMainThread();
        (void)platform->RunOnDedicatedThread("generated truss context creation", 256 * 1024,
                                             [] { Recurse(0); });
      },
      ::testing::KilledBySignal(SIGSEGV),
      "thread 'generated truss context creation' has overflowed its stack\nfatal runtime error: "
      "stack overflow");
}

TEST(LinuxPlatformTest, TerminationSignalsRunTheRequestOnTheLoop) {
  base::MarkMainThread();
  auto platform = CreatePlatform();
  Result<std::unique_ptr<host::EventLoop>> loop = platform->CreateEventLoop();
  ASSERT_TRUE(loop.ok());
  int requests = 0;
  platform->WatchTerminationRequests(**loop, [&] {
    ++requests;
    (*loop)->Quit(0);
  });
  // The signal is raised once the loop is ready and the watch is set; SIGTERM's default action
  // would end the test process.
  const int exitCode = (*loop)->Run([] { raise(SIGTERM); });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace valdenne::app
