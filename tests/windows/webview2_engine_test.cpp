// The WebView2 engine with the window host, the Win32 loop and window system and the
// bridge, against the stand-in runtime (run under Wine): what the whole program can't
// show because no command group of the shell refuses a navigation. Here one does, and the
// runtime sees the navigation cancelled.

#include "host/win32/webview2/webview2_engine.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "acl/request_check.h"
#include "bridge/channel.h"
#include "bridge/command_router.h"
#include "bridge/key.h"
#include "bridge/platform_values.h"
#include "bridge/script_set.h"
#include "bridge/standard_groups.h"
#include "bridge/transport.h"
#include "config/build_settings.h"
#include "host/web_view_host.h"
#include "host/win32/webview2/runtime_lookup.h"
#include "host/win32/win32_event_loop.h"
#include "host/win32/win32_window_system.h"
#include "valdenne/build_constants.h"

namespace valdenne::host::win32::webview2 {
namespace {

namespace fs = std::filesystem;

constexpr char kRefusedHost[] = "example.org";

// A group that refuses every navigation to one host.
class Gatekeeper final : public bridge::CommandGroup {
 public:
  std::string_view name() const override { return "gatekeeper"; }
  bridge::NavigationDecision OnNavigation(boost::urls::url_view url) override {
    return url.host() == kRefusedHost ? bridge::NavigationDecision::Deny
                                      : bridge::NavigationDecision::Allow;
  }
  std::optional<bridge::BridgeResponse> Handle(std::string_view, const bridge::BridgeRequest&,
                                               const bridge::CommandGrants&) override {
    // The group answers no command; it takes part only through OnNavigation.
    return std::nullopt;
  }
};

fs::path ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length)).parent_path();
}

// Reads one JSON value per line. Parsing runs without exceptions, so a line that isn't valid JSON,
// such as a half-written one, is skipped, and a log that can't be opened gives an empty list.
std::vector<nlohmann::json> ReadLog(const fs::path& log) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

class WebView2EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps runs that share the temp folder out of each other's logs and runtime
    // copies.
    root_ =
        fs::temp_directory_path() / ("valdenne-engine-" + std::to_string(std::random_device{}()));
    // The stand-in's client DLL as a fixed runtime folder.
    const fs::path client =
        ProgramFolder() / "webview2_standin" / "client" / "EmbeddedBrowserWebView.dll";
    // A fatal failure here keeps the test body from running, though TearDown still does.
    ASSERT_TRUE(fs::exists(client)) << client;
    fs::create_directories(root_ / "runtime" / "EBWebView" / "x64");
    fs::copy_file(client, root_ / "runtime" / "EBWebView" / "x64" / client.filename());
    // These variables belong to the whole process, so they have to be set before a test calls
    // FindWebView2Runtime, and TearDown removes them again.
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                            (root_ / "runtime").wstring().c_str());
    SetEnvironmentVariableW(L"VALDENNE_STANDIN_LOG", (root_ / "standin.log").wstring().c_str());
    SetEnvironmentVariableW(L"VALDENNE_STANDIN_SCENARIO", L"page");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    SetEnvironmentVariableW(L"VALDENNE_STANDIN_LOG", nullptr);
    SetEnvironmentVariableW(L"VALDENNE_STANDIN_SCENARIO", nullptr);
    // Removal reports through the error code instead of throwing, so a file that is still in use,
    // such as a loaded DLL, doesn't fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

TEST_F(WebView2EngineTest, ANavigationTheShellRefusesIsCancelled) {
  Result<std::unique_ptr<Win32EventLoop>> loop = Win32EventLoop::Create();
  ASSERT_TRUE(loop) << loop.error().message;
  Result<std::shared_ptr<const WebView2Runtime>> runtime = FindWebView2Runtime();
  ASSERT_TRUE(runtime) << runtime.error().message;
  // The fixed runtime the variable names, started by the program's own lookup.
  EXPECT_EQ(fs::path((*runtime)->dllPath()),
            root_ / "runtime" / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  EXPECT_TRUE((*runtime)->ProgramRetriesFailedCompletion());
  // The engine takes over the runtime here, so the checks on it have to come first.
  WebView2Engine engine(std::move(runtime));
  Win32WindowSystem windowSystem(WebViewRuntime::Installed);

  Result<config::ShellSettings> settings = config::BuildShellSettings(config::AssetTable{});
  ASSERT_TRUE(settings);
  Result<bridge::BridgeKey> key = bridge::BridgeKey::Generate();
  ASSERT_TRUE(key);
  const bridge::PlatformValues platform = bridge::CurrentPlatformValues();
  bridge::CommandRouter router;
  bridge::RegisterStandardGroups(router, std::make_shared<bridge::ChannelDataQueue>(), platform);
  // Without this group nothing set up in this test would refuse example.org, and the last
  // navigation expected below would not be cancelled.
  router.Register(std::make_shared<Gatekeeper>());
  const acl::AccessControl access(settings->grantTable, settings->permissionCatalogue);
  const acl::ExtraSchemeTable extraSchemes;
  bridge::BridgeTransport transport(*key, access, router, settings->frontendOrigin, extraSchemes);
  WebViewHost host(WebViewHostServices{windowSystem, engine, **loop, transport, router}, *settings,
                   bridge::RenderTransportScript(*key, platform),
                   UserEnvironment{(root_ / "local").string(), "en-US"});

  // Starts as an error, so if the loop ends without ever running the callback, the assertion below
  // fails with "not run" instead of passing.
  Result<void> created = Error{"not run"};
  // The stand-in plays its page after the navigation and closes the window at its end.
  const int exitCode = (*loop)->Run([&] { created = host.CreateWindows(); });
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(exitCode, 0);

  std::vector<std::pair<std::string, bool>> navigations;
  for (const nlohmann::json& line : ReadLog(root_ / "standin.log")) {
    if (line.value("event", "") == "navigation") {
      // The defaults keep a log line without these fields from throwing; it then shows up as an
      // empty address or an uncancelled navigation in the comparison.
      navigations.emplace_back(line.value("uri", ""), line.value("cancelled", false));
    }
  }
  // Order and number count too: a missing, repeated or additional navigation fails as surely as a
  // wrong cancelled flag.
  EXPECT_EQ(navigations, (std::vector<std::pair<std::string, bool>>{
                             {"https://app.valdenne.com/", false},
                             {"https://app.valdenne.com/lessons/notes.pdf", false},
                             {"https://example.org/lessons?from=valdenne", true}}));
}

// A completion that comes after its wait gave up: the creation has failed naming what did
// not arrive, and the late completion, when it comes, touches nothing freed; a late
// controller is closed at once, as nobody takes it.
TEST_F(WebView2EngineTest, ACompletionAfterItsDeadlineTouchesNothingFreed) {
  // Both scenarios ask for a delay of 1500 ms against the engine's 300 ms wait. The first holds
  // back the environment, so no controller is ever requested; the second lets the environment
  // through and holds back the controller, the only case in which there is something to close.
  const struct {
    const wchar_t* scenario;
    const char* missing;
    const char* lateCompletion;
    bool lateControllerClosed;
  } cases[] = {
      {L"late:1500", "the WebView2 environment did not arrive within 300 ms", "CreateEnvironment",
       false},
      {L"late-controller:1500", "the WebView2 controller did not arrive within 300 ms",
       "CreateCoreWebView2Controller", true},
  };
  Result<std::unique_ptr<Win32EventLoop>> loop = Win32EventLoop::Create();
  ASSERT_TRUE(loop) << loop.error().message;
  Result<config::ShellSettings> settings = config::BuildShellSettings(config::AssetTable{});
  ASSERT_TRUE(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    // Each case gets its own log, for example CreateEnvironment.log, so the events of the first
    // can't satisfy the checks of the second.
    const fs::path log = root_ / (std::string(c.lateCompletion) + ".log");
    SetEnvironmentVariableW(L"VALDENNE_STANDIN_LOG", log.wstring().c_str());
    SetEnvironmentVariableW(L"VALDENNE_STANDIN_SCENARIO", c.scenario);
    Result<std::shared_ptr<const WebView2Runtime>> runtime = FindWebView2Runtime();
    ASSERT_TRUE(runtime) << runtime.error().message;
    // The second argument shortens the wait to 300 ms, the figure the expected messages quote.
    WebView2Engine engine(std::move(runtime), std::chrono::milliseconds(300));
    Win32WindowSystem windowSystem(WebViewRuntime::Installed);
    Result<std::unique_ptr<NativeWindow>> window = windowSystem.CreateNativeWindow(
        settings->windowSpecs.front(), settings->defaultWindowIcon, WindowEvents{});
    ASSERT_TRUE(window) << window.error().message;
    Result<ContainerWindow> container = (*window)->CreateWebViewContainer();
    ASSERT_TRUE(container) << container.error().message;

    // The sense is turned round: a value holds the message of the failure the test wants, and an
    // error means that creation wrongly succeeded ("created") or was never tried.
    Result<std::string> failure = Error{"not run"};
    {
      // The environment lives only in this block, so the caller's hold on it is gone before the
      // loop below lets the late completion in.
      auto environment = engine.CreateCoreWebView2EnvironmentWithOptions(
          std::nullopt, (root_ / "data").string(),
          EnvironmentOptions{"", "en-US", build::kWebView2TargetVersion,
                             config::ScrollBarStyle::Default});
      if (!environment) {
        failure = environment.error().message;
      } else {
        // Reached only in the late-controller case, where the environment arrives in time and this
        // call is the one that gives up.
        auto controller = (*environment)->CreateCoreWebView2Controller(*container);
        failure = controller ? Result<std::string>(Error{"created"})
                             : Result<std::string>(controller.error().message);
      }
    }
    ASSERT_TRUE(failure) << failure.error().message;
    EXPECT_EQ(*failure, c.missing);

    // The late completion comes while the loop runs on.
    const DWORD until = GetTickCount() + 3000;
    while (GetTickCount() < until) {
      // Completions reach this thread through its message queue, so it has to be drained here; a
      // plain sleep would keep the late one from arriving.
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(20);
    }
    bool arrived = false;
    bool closed = false;
    for (const nlohmann::json& line : ReadLog(log)) {
      // A line with a "violation" key fails the test whatever its event, and the whole line is
      // printed.
      EXPECT_FALSE(line.contains("violation")) << line.dump();
      if (line.value("event", "") == "handler-returned" &&
          line.value("name", "") == c.lateCompletion) {
        // Without this check the test would also pass if the completion never came, having shown
        // nothing about late arrivals.
        arrived = true;
      }
      if (line.value("call", "") == "Controller.Close") closed = true;
    }
    EXPECT_TRUE(arrived) << "the late completion never came";
    // Compared both ways: the late controller must have been closed, and in the environment case
    // no Controller.Close may appear at all.
    EXPECT_EQ(closed, c.lateControllerClosed);
    (*window)->Destroy();
  }
}

}  // namespace
}  // namespace valdenne::host::win32::webview2
