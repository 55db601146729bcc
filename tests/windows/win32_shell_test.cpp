// The whole start-up on Windows (run under Wine): RunShell with the Win32 platform, event
// loop and window system, and a fake web-view engine in place of WebView2. From the
// settings on their thread to exit code 0 after the close.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/platform.h"
#include "app/shell_main.h"
#include "host/win32/win32_util.h"
#include "host/win32/win32_window_system.h"
#include "tests/host/fake_web_view_engine.h"

namespace valdenne::app {
namespace {

using host::NativeWindow;
using host::testing::FakeWebViewEngine;

// Forwards to the window the Win32 window system made, and runs `onAttached` once the web
// view exists (from a fresh task, so after the start-up task that navigates has returned).
class ObservedWindow final : public NativeWindow {
 public:
  // Takes over the real window but only refers to the loop, which therefore has to outlive this
  // object.
  ObservedWindow(std::unique_ptr<NativeWindow> window, host::EventLoop& loop,
                 std::function<void(HWND)> onAttached)
      : window_(std::move(window)), loop_(loop), onAttached_(std::move(onAttached)) {}
  const std::string& label() const override { return window_->label(); }
  double scaleFactor() const override { return window_->scaleFactor(); }
  host::Rect clientRect() const override { return window_->clientRect(); }
  Result<host::ContainerWindow> CreateWebViewContainer() override {
    return window_->CreateWebViewContainer();
  }
  void DestroyWebViewContainer() override { window_->DestroyWebViewContainer(); }
  void AttachWebView(host::CoreWebView2Controller& controller) override {
    // The real attach comes first, so the observer finds the web view in place.
    window_->AttachWebView(controller);
    // The cast is unchecked. It holds because ObservedWindowSystem wraps only windows that its
    // Win32WindowSystem has created.
    HWND handle = static_cast<host::win32::Win32Window&>(*window_).handle();
    // The handle is copied into the task, but onAttached_ is reached through this, so the window
    // object must still exist when the loop runs the task.
    loop_.PostToMain([this, handle] { onAttached_(handle); });
  }
  void Destroy() override { window_->Destroy(); }

 private:
  std::unique_ptr<NativeWindow> window_;
  host::EventLoop& loop_;
  std::function<void(HWND)> onAttached_;
};

class ObservedWindowSystem final : public host::WindowSystem {
 public:
  ObservedWindowSystem(host::EventLoop& loop, std::function<void(HWND)> onAttached)
      : loop_(loop), onAttached_(std::move(onAttached)) {}
  bool webViewRuntimeInstalled() const override { return system_.webViewRuntimeInstalled(); }
  void ShowRuntimeMissingDialog() override { system_.ShowRuntimeMissingDialog(); }
  Result<std::unique_ptr<NativeWindow>> CreateNativeWindow(const config::WindowSpec& spec,
                                                           const config::RgbaImage& icon,
                                                           host::WindowEvents events) override {
    Result<std::unique_ptr<NativeWindow>> window =
        system_.CreateNativeWindow(spec, icon, std::move(events));
    // A failed creation goes back unchanged, with its error; there is no window to wrap.
    if (!window) return window;
    // Spelling out the base pointer type leaves a single conversion, to Result, for the return.
    // onAttached_ is copied and not moved, so that each further window gets the observer too.
    return std::unique_ptr<NativeWindow>(
        std::make_unique<ObservedWindow>(std::move(window).value(), loop_, onAttached_));
  }

 private:
  // Fixed at Installed, so the start-up goes on even where Wine has no WebView2 runtime.
  host::win32::Win32WindowSystem system_{host::win32::WebViewRuntime::Installed};
  host::EventLoop& loop_;
  std::function<void(HWND)> onAttached_;
};

// Hands RunShell the test's engine; RunShell owns what it gets, the test keeps the state.
class EngineRef final : public host::WebViewEngine {
 public:
  // Keeps a reference only. RunShell may destroy this object while the test still reads the state
  // of the engine behind it, which has to live longer.
  explicit EngineRef(FakeWebViewEngine& engine) : engine_(engine) {}
  Result<std::string> GetAvailableCoreWebView2BrowserVersionString() override {
    return engine_.GetAvailableCoreWebView2BrowserVersionString();
  }
  Result<std::unique_ptr<host::CoreWebView2Environment>> CreateCoreWebView2EnvironmentWithOptions(
      const std::optional<std::string>& browserFolder, const std::optional<std::string>& dataFolder,
      const host::EnvironmentOptions& options) override {
    return engine_.CreateCoreWebView2EnvironmentWithOptions(browserFolder, dataFolder, options);
  }

 private:
  FakeWebViewEngine& engine_;
};

// The Win32 platform with the window system observed and the engine faked.
class PlatformUnderTest final : public Platform {
 public:
  // The engine is borrowed from the test. The callback is stored here and copied into the window
  // system when RunShell asks for one.
  PlatformUnderTest(FakeWebViewEngine& engine, std::function<void(HWND)> onAttached)
      : engine_(engine), onAttached_(std::move(onAttached)) {}
  void PrepareMainThread() override { real_->PrepareMainThread(); }
  void SetCurrentThreadName(std::string_view name) override { real_->SetCurrentThreadName(name); }
  Result<void> RunOnDedicatedThread(std::string_view name, std::size_t stack,
                                    std::function<void()> work) override {
    return real_->RunOnDedicatedThread(name, stack, std::move(work));
  }
  Result<std::unique_ptr<host::EventLoop>> CreateEventLoop() override {
    return real_->CreateEventLoop();
  }
  Result<std::unique_ptr<host::WindowSystem>> CreateWindowSystem(host::EventLoop& loop) override {
    // Replaces the platform's own window system with the observing one, which still makes real
    // Win32 windows on the given loop.
    return std::unique_ptr<host::WindowSystem>(
        std::make_unique<ObservedWindowSystem>(loop, onAttached_));
  }
  // The loop goes unused, because the engine already exists. Each call returns a new wrapper
  // around the same fake.
  std::unique_ptr<host::WebViewEngine> CreateEngine(host::EventLoop&) override {
    return std::make_unique<EngineRef>(engine_);
  }
  std::optional<std::string> LocalAppDataFolder() override { return real_->LocalAppDataFolder(); }
  std::string UserLanguage() override { return real_->UserLanguage(); }
  std::optional<std::string> ResourceFolder() override { return real_->ResourceFolder(); }
  Result<void> SetEnvironmentVariable(std::string_view name, std::string_view value) override {
    return real_->SetEnvironmentVariable(name, value);
  }
  std::optional<std::string> EnvironmentVariable(std::string_view name) override {
    return real_->EnvironmentVariable(name);
  }
  [[noreturn]] void FailFast() override {
    real_->FailFast();
    std::abort();  // FailFast never returns; the compiler can't see that through the call
  }

 private:
  // Handles whatever isn't replaced above, so threads, folders, environment and event loop are the
  // real Win32 ones.
  std::unique_ptr<Platform> real_ = CreatePlatform();
  FakeWebViewEngine& engine_;
  std::function<void(HWND)> onAttached_;
};

std::wstring ClassName(HWND window) {
  wchar_t name[256];
  // GetClassNameW returns the length without the terminator, or 0 on failure, which gives an empty
  // string.
  return std::wstring(name, static_cast<std::size_t>(GetClassNameW(window, name, 256)));
}

TEST(Win32ShellTest, StartsTheMainWindowWithItsWebViewAndEndsWithZeroOnClose) {
  FakeWebViewEngine engine;
  HWND mainWindow = nullptr;
  bool checked = false;
  // Runs as a loop task while RunShell is still active below, so the captured locals are alive for
  // the whole call.
  PlatformUnderTest platform(engine, [&](HWND window) {
    mainWindow = window;
    // Set before the checks, so that it records that the callback ran even if an ASSERT leaves the
    // lambda early.
    checked = true;
    EXPECT_EQ(ClassName(window), L"Window Class");
    EXPECT_TRUE(IsWindowVisible(window));

    // The web view sits in a child container that fills the client area.
    ASSERT_TRUE(engine.state.container.has_value());
    auto container = engine.state.container->native->window;
    EXPECT_EQ(GetParent(container), window);
    EXPECT_EQ(ClassName(container), L"Truss WebView Host");
    RECT client{};
    GetClientRect(window, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(engine.state.container->bounds.width, client.right);
    EXPECT_EQ(engine.state.container->bounds.height, client.bottom);

    // Comparing the whole list shows that there was one navigation and no other. It has already
    // happened, because this task was posted during the attach.
    EXPECT_EQ(engine.state.navigations, std::vector<std::string>{"https://app.valdenne.com/"});
    ASSERT_EQ(engine.state.environments.size(), 1u);
    const std::optional<std::string>& dataFolder = engine.state.environments[0].userDataFolder;
    ASSERT_TRUE(dataFolder.has_value());
    EXPECT_TRUE(dataFolder->ends_with("\\AppData\\Local\\app.valdenne.mobile")) << *dataFolder;
    // The data folder must exist on disk, not just be named in the options.
    EXPECT_TRUE(std::filesystem::is_directory(host::win32::Utf8ToWide(*dataFolder)));

    // The web view follows the client area.
    SetWindowPos(window, nullptr, 0, 0, 1000, 900, SWP_NOMOVE | SWP_NOZORDER);
    // 1000 by 900 is the outer size, frame and caption included, so the client area has to be read
    // again. SetWindowPos delivers the size messages before it returns, so no wait is needed.
    GetClientRect(window, &client);
    // Calling back() on an empty vector is undefined, so the test stops here if no bounds were
    // recorded.
    ASSERT_FALSE(engine.state.bounds.empty());
    EXPECT_EQ(engine.state.bounds.back().width, client.right);
    EXPECT_EQ(engine.state.bounds.back().height, client.bottom);

    // The user closes the window.
    PostMessageW(window, WM_CLOSE, 0, 0);
  });

  // Blocks until the event loop ends, which the WM_CLOSE posted by the callback brings about. As
  // with argv, the first entry is the program's name.
  const int exitCode = RunShell(platform, {"Valdenne.exe", "--ignored"});
  // Without this check the test could pass although the callback, and with it all the checks
  // inside, never ran.
  EXPECT_TRUE(checked);
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(engine.state.controllerClosed);
  // IsWindow accepts a handle whose window is gone, so the saved value can still be tested after
  // the shutdown.
  EXPECT_FALSE(IsWindow(mainWindow));
}

}  // namespace
}  // namespace valdenne::app
