/*
 * Runs RunShell from start to exit on a FakePlatform, which hands out a fake loop, window system
 * and engine and records the steps in one log. A test sets fail flags or an afterReady callback,
 * calls RunShell, then checks the exit code, the log or state copied during the run. In the
 * successful runs afterReady ends the shell, by closing the main window or by calling the stored
 * termination callback. Failing starts run in EXPECT_EXIT child processes, where stderr and exit
 * code 7 are checked, so the child's log entries don't appear in the parent's platform_.
 */
#include "app/shell_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "config/build_settings.h"
#include "host/web_view_host.h"
#include "tests/host/fake_web_view_engine.h"
#include "tests/host/fake_window_system.h"

namespace valdenne::app {
namespace {

using host::testing::FakeEventLoop;
using host::testing::FakeWebViewEngine;
using host::testing::FakeWindowSystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A platform that records each step and hands out fakes; any step can fail.
class FakePlatform final : public Platform {
 public:
  // The fake window system writes here too, so "CreateNativeWindow(main)" can be ordered against
  // the platform's own steps. There is no lock: the dedicated thread is joined before RunShell
  // goes on.
  std::vector<std::string> log;
  bool failThread = false;
  bool failLoop = false;
  bool failWindowSystem = false;
  bool runtimeInstalled = true;
  bool failWindows = false;
  bool failSetEnvironment = false;
  bool failRandom = false;
  // The transparent comparator lets EnvironmentVariable look up a string_view without building a
  // string.
  std::map<std::string, std::string, std::less<>> environment;
  std::optional<std::string> resourceFolder = "/opt/valdenne";
  std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id workThread;
  std::function<void(FakeWindowSystem&)> afterReady;  // e.g. the user closes the window

  // Valid while RunShell runs.
  FakeWindowSystem* windows = nullptr;
  FakeWebViewEngine* engine = nullptr;

  void PrepareMainThread() override { log.push_back("PrepareMainThread"); }
  void SetCurrentThreadName(std::string_view name) override {
    log.push_back("SetCurrentThreadName(" + std::string(name) + ")");
  }
  Result<void> RunOnDedicatedThread(std::string_view name, std::size_t stack,
                                    std::function<void()> work) override {
    log.push_back("RunOnDedicatedThread(" + std::string(name) + ", " + std::to_string(stack) + ")");
    // Returns before a thread exists, so the work is never run and workThread keeps its empty id.
    if (failThread) return Error{"Resource temporarily unavailable (os error 11)"};
    // A real thread rather than a direct call, so that a test can tell workThread from mainThread.
    // Capturing work by reference is sound because the join below comes before the return.
    std::thread thread([&] {
      workThread = std::this_thread::get_id();
      work();
    });
    thread.join();
    return {};
  }
  Result<std::unique_ptr<host::EventLoop>> CreateEventLoop() override {
    log.push_back("CreateEventLoop");
    if (failLoop) return Error{"eventfd: Too many open files (os error 24)"};
    auto created = std::make_unique<ReadyLoop>(*this);
    return std::unique_ptr<host::EventLoop>(std::move(created));
  }
  Result<std::unique_ptr<host::WindowSystem>> CreateWindowSystem(host::EventLoop&) override {
    log.push_back("CreateWindowSystem");
    if (failWindowSystem) return Error{"no display"};
    auto created = std::make_unique<FakeWindowSystem>();
    // The flags are copied when the window system is created, so a test must set them before it
    // calls RunShell.
    created->runtimeInstalled = runtimeInstalled;
    created->failCreation = failWindows;
    created->log = &log;
    // Only observes the object: ownership passes to the caller with the return.
    windows = created.get();
    return std::unique_ptr<host::WindowSystem>(std::move(created));
  }
  std::unique_ptr<host::WebViewEngine> CreateEngine(host::EventLoop&) override {
    log.push_back("CreateEngine");
    auto created = std::make_unique<FakeWebViewEngine>();
    engine = created.get();
    return created;
  }
  std::optional<std::string> LocalAppDataFolder() override { return dataFolder.string(); }
  std::string UserLanguage() override { return "en-US"; }
  std::optional<std::string> ResourceFolder() override { return resourceFolder; }
  Result<void> SetEnvironmentVariable(std::string_view name, std::string_view value) override {
    // Only records the request. The test process's real environment stays as it was, and the entry
    // is logged even when the call then fails.
    log.push_back("SetEnvironmentVariable(" + std::string(name) + "=" + std::string(value) + ")");
    if (failSetEnvironment) return Error{"Invalid argument (os error 22)"};
    return {};
  }
  std::optional<std::string> EnvironmentVariable(std::string_view name) override {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  }
  Result<void> FillWithSystemRandom(std::span<std::uint8_t> out) override {
    log.push_back("FillWithSystemRandom");
    if (failRandom) return Error{"the system's random source failed"};
    // Uses the base class's random source, so the successful runs work with real random bytes.
    return Platform::FillWithSystemRandom(out);
  }
  void WatchTerminationRequests(host::EventLoop&, std::function<void()> onRequest) override {
    log.push_back("WatchTerminationRequests");
    // No signal is hooked up. The callback is kept so that a test can call it as if a request had
    // come in.
    terminate = std::move(onRequest);
  }
  // Ends at once without destructors or atexit handlers, with the code that the death tests
  // expect.
  [[noreturn]] void FailFast() override { std::_Exit(7); }

  std::function<void()> terminate;
  // The random suffix keeps platforms, and test processes running side by side, out of each
  // other's folder.
  std::filesystem::path dataFolder =
      std::filesystem::temp_directory_path() /
      ("valdenne-app-test-" + std::to_string(std::random_device{}()));

 private:
  // A fake loop that also lets the test act once the windows exist.
  class ReadyLoop final : public host::EventLoop {
   public:
    explicit ReadyLoop(FakePlatform& platform) : platform_(platform) {}
    int Run(std::function<void()> onReady) override {
      platform_.log.push_back("Run");
      // The order matters: onReady lets the shell create its windows, and only then can afterReady
      // look up "main" in the window system.
      return inner_.Run([&] {
        onReady();
        if (platform_.afterReady) platform_.afterReady(*platform_.windows);
      });
    }
    void Quit(int code) override {
      platform_.log.push_back("Quit(" + std::to_string(code) + ")");
      inner_.Quit(code);
    }
    void PostToMain(std::function<void()> task) override { inner_.PostToMain(std::move(task)); }
    void PostDelayedToMain(std::chrono::milliseconds delay, std::function<void()> task) override {
      inner_.PostDelayedToMain(delay, std::move(task));
    }

   private:
    FakePlatform& platform_;
    FakeEventLoop inner_;
  };
};

class RunShellTest : public ::testing::Test {
 protected:
  // The "threadsafe" style starts the test binary afresh for the child instead of going on from a
  // bare fork, which suits code that starts threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Removing a folder that was never created is not an error, so this also works for tests whose
  // runs all happen in a child.
  void TearDown() override { std::filesystem::remove_all(platform_.dataFolder); }

  // Gives the index of the first matching entry. A missing entry fails the test and gives the
  // log's size, so a later "less than" check doesn't read past the end.
  std::size_t Position(const std::string& entry) {
    auto found = std::find(platform_.log.begin(), platform_.log.end(), entry);
    EXPECT_NE(found, platform_.log.end()) << entry;
    return static_cast<std::size_t>(found - platform_.log.begin());
  }

  FakePlatform platform_;
};

TEST_F(RunShellTest, StepsRunInOrderAndClosingTheWindowExitsWithZero) {
  std::vector<std::string> navigations;
  platform_.afterReady = [&](FakeWindowSystem& windows) {
    // Copied here because the engine belongs to the shell and may be gone once RunShell returns.
    navigations = platform_.engine->state.navigations;
    windows.windows.at("main")->events.closeRequested();
  };
  EXPECT_EQ(RunShell(platform_, {"valdenne", "--anything", "goes"}), 0);

  const std::vector<std::string> steps = {
      "PrepareMainThread",
      "FillWithSystemRandom",
      "RunOnDedicatedThread(generated truss context creation, 8388608)",
      "CreateEventLoop",
      "CreateWindowSystem",
      "CreateEngine",
      "WatchTerminationRequests",
      "Run",
      "CreateNativeWindow(main)",
      "Quit(0)"};
  // Compares neighbours only, so other log entries may lie between two steps. "Run" before
  // "CreateNativeWindow(main)" shows that the window is made from inside the loop.
  for (std::size_t i = 1; i < steps.size(); ++i) {
    EXPECT_LT(Position(steps[i - 1]), Position(steps[i])) << steps[i - 1] << " before " << steps[i];
  }
  EXPECT_THAT(navigations, ElementsAre("https://app.valdenne.com/"));
  EXPECT_NE(platform_.workThread, platform_.mainThread) << "settings are built on their thread";
  // This build's install mode leaves the environment alone.
  for (const std::string& entry : platform_.log) {
    EXPECT_FALSE(entry.starts_with("SetEnvironmentVariable")) << entry;
  }
}

// Only the exact value marks the run for automated testing; the web view then has its
// developer tools.
TEST_F(RunShellTest, AutomationVariableReachesTheWebView) {
  // Unset and empty are separate cases: nullopt leaves the map without an entry, while "" stores
  // one. Both must leave the developer tools off, as must "TRUE" and "1".
  for (const auto& [value, devTools] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, false}, {"true", true}, {"TRUE", false}, {"1", false}, {"", false}}) {
    // A fresh platform for each value keeps logs and variables apart. TearDown only knows
    // platform_, so this one's folder is removed at the end of the loop body.
    FakePlatform platform;
    if (value) platform.environment[std::string(host::kAutomationVariable)] = *value;
    std::vector<std::string> engineLog;
    platform.afterReady = [&](FakeWindowSystem& windows) {
      engineLog = platform.engine->state.log;
      windows.windows.at("main")->events.closeRequested();
    };
    EXPECT_EQ(RunShell(platform), 0);
    EXPECT_THAT(engineLog, ::testing::Contains(devTools ? "put_AreDevToolsEnabled(true)"
                                                        : "put_AreDevToolsEnabled(false)"))
        << value.value_or("(unset)");
    std::filesystem::remove_all(platform.dataFolder);
  }
}

TEST_F(RunShellTest, TerminationRequestClosesLikeTheUser) {
  // The shared pointer keeps the window's state alive after the shell has let go of its window
  // system, so that destroyed can still be read.
  std::shared_ptr<host::testing::FakeWindowState> main;
  platform_.afterReady = [&](FakeWindowSystem& windows) {
    main = windows.windows.at("main");
    platform_.terminate();
  };
  EXPECT_EQ(RunShell(platform_), 0);
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->destroyed);
}

TEST_F(RunShellTest, FixedRuntimePointsTheEngineAtTheProgramsFolderBeforeTheLoop) {
  auto settings = [] {
    // The real settings with an empty asset table are enough here, as only the install mode is
    // replaced.
    Result<config::ShellSettings> built = config::BuildShellSettings(config::AssetTable{});
    built->webviewInstallMode = config::FixedRuntime{"runtime"};
    return built;
  };
  platform_.afterReady = [](FakeWindowSystem& windows) {
    windows.windows.at("main")->events.closeRequested();
  };
  EXPECT_EQ(RunShell(platform_, {}, settings), 0);
  // The value is the resource folder joined with the runtime's name: "/opt/valdenne" and "runtime"
  // give "/opt/valdenne/runtime". It has to be set before the loop, and so before the engine that
  // is created after it.
  EXPECT_LT(
      Position("SetEnvironmentVariable(WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=/opt/valdenne/runtime)"),
      Position("CreateEventLoop"));
}

TEST_F(RunShellTest, FixedRuntimeWithoutAProgramFolderLeavesTheEnvironment) {
  auto settings = [] {
    Result<config::ShellSettings> built = config::BuildShellSettings(config::AssetTable{});
    built->webviewInstallMode = config::FixedRuntime{"runtime"};
    return built;
  };
  // Without a resource folder there is nothing to join "runtime" to, so the variable is left alone
  // and the start still succeeds.
  platform_.resourceFolder.reset();
  platform_.afterReady = [](FakeWindowSystem& windows) {
    windows.windows.at("main")->events.closeRequested();
  };
  EXPECT_EQ(RunShell(platform_, {}, settings), 0);
  for (const std::string& entry : platform_.log) {
    EXPECT_FALSE(entry.starts_with("SetEnvironmentVariable")) << entry;
  }
}

// Each failing start writes one line naming thread and source location, then the
// message, and ends with the fail-fast code.
constexpr char kMainAt[] = "thread 'main' failed at app/shell_main\\.cpp:[0-9]+:[0-9]+:\n";

TEST_F(RunShellTest, ThreadCreationFailureIsFatal) {
  platform_.failThread = true;
  // The 8388608 bytes asked for are reported as 8MiB. The text is a regular expression, hence the
  // escaped brackets, and the closing "$" rules out further output.
  EXPECT_EXIT(RunShell(platform_), ::testing::ExitedWithCode(7),
              std::string(kMainAt) +
                  "unable to create thread with 8MiB stack: Resource temporarily unavailable "
                  "\\(os error 11\\)\n$");
}

TEST_F(RunShellTest, BridgeKeyFailureIsFatal) {
  platform_.failRandom = true;
  EXPECT_EXIT(RunShell(platform_), ::testing::ExitedWithCode(7),
              std::string(kMainAt) +
                  "unable to create the bridge key: the system's random source failed\n$");
}

TEST_F(RunShellTest, SettingsFailureIsFatalInTheContextThread) {
  // The builder runs on the dedicated thread, so the report must name that thread instead of
  // 'main'.
  auto failing = []() -> Result<config::ShellSettings> { return Error{"invalid origin"}; };
  EXPECT_EXIT(RunShell(platform_, {}, failing), ::testing::ExitedWithCode(7),
              "^thread 'generated truss context creation' failed at app/shell_main\\.cpp:[0-9]+:"
              "[0-9]+:\ncalled `Result::unwrap\\(\\)` on an `Err` value: invalid origin\n$");
}

TEST_F(RunShellTest, AssemblyFailuresAreFatal) {
  platform_.failLoop = true;
  EXPECT_EXIT(RunShell(platform_), ::testing::ExitedWithCode(7),
              std::string(kMainAt) +
                  "failed to run Quillmere native shell: eventfd: Too many open files \\(os error "
                  "24\\)\n$");
  // The loop is created before the window system, so its failure has to be switched off or it
  // would hide the second one.
  platform_.failLoop = false;
  platform_.failWindowSystem = true;
  EXPECT_EXIT(RunShell(platform_), ::testing::ExitedWithCode(7),
              std::string(kMainAt) + "failed to run Quillmere native shell: no display\n$");
}

TEST_F(RunShellTest, SettingTheRuntimeFolderFailingIsFatal) {
  auto settings = [] {
    Result<config::ShellSettings> built = config::BuildShellSettings(config::AssetTable{});
    built->webviewInstallMode = config::FixedRuntime{"runtime"};
    return built;
  };
  platform_.failSetEnvironment = true;
  // The message names both the variable and the full joined path, so the failure is raised after
  // the folder has been worked out.
  EXPECT_EXIT(RunShell(platform_, {}, settings), ::testing::ExitedWithCode(7),
              std::string(kMainAt) +
                  "failed to set environment variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER to "
                  "/opt/valdenne/runtime: Invalid argument \\(os error 22\\)\n$");
}

TEST_F(RunShellTest, WindowCreationFailuresAreFatal) {
  platform_.runtimeInstalled = false;
  EXPECT_EXIT(RunShell(platform_), ::testing::ExitedWithCode(7),
              std::string(kMainAt) +
                  "Failed to setup app: runtime error: failed to create webview: no web-view "
                  "runtime is installed\n$");
  // Switched back so that the second run gets past the missing runtime and fails on window
  // creation itself, which has its own message.
  platform_.runtimeInstalled = true;
  platform_.failWindows = true;
  EXPECT_EXIT(
      RunShell(platform_), ::testing::ExitedWithCode(7),
      std::string(kMainAt) + "Failed to setup app: runtime error: failed to create window\n$");
}

}  // namespace
}  // namespace valdenne::app
