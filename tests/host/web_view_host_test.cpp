/*
 * The tests run the real host, command router, access control and bridge transport against a fake
 * engine, window system and event loop. Both fakes write to one log, so a test can check the order
 * of calls across windows and engine. A test usually adjusts the settings or the fakes, lets the
 * fixture build the host, calls CreateWindows(), and then raises engine or window events by hand.
 * What is posted to the loop stays pending until the test drains it. The cases follow a window's
 * life from creation through requests, messages and navigation to closing and the exit code.
 */
#include "host/web_view_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "acl/request_check.h"
#include "bridge/channel.h"
#include "bridge/key.h"
#include "bridge/script_set.h"
#include "bridge/standard_groups.h"
#include "bridge/transport.h"
#include "config/build_settings.h"
#include "tests/host/fake_web_view_engine.h"
#include "tests/host/fake_window_system.h"
#include "tests/support/fixed_values.h"

namespace valdenne::host {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeEventLoop;
using testing::FakeWebViewEngine;
using testing::FakeWindowSystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The same command is sent as a request and as a web message, and both ways must come back with
// this text.
constexpr char kRefusal[] = "Command plugin:window|internal_toggle_maximize not allowed by ACL";

// Fixed bytes give the same key text in each run, so scripts and requests can be compared with it.
bridge::BridgeKey TestKey() {
  const std::array<std::uint8_t, 16> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return bridge::BridgeKey::FromBytes(bytes);
}

config::ShellSettings BuiltInSettings() {
  Result<config::ShellSettings> settings = config::BuildShellSettings(config::AssetTable{});
  EXPECT_TRUE(settings.ok());
  return std::move(settings).value();
}

// The host's settings puts as the fake logs them: the settings table's rows in order, each
// with its value in `values` (one without is not put), less those of unsupported extensions.
std::vector<std::string> LoggedPuts(
    const std::map<WebViewSetting, std::string>& values,
    const std::set<CoreWebView2Settings::Extension>& unsupported = {}) {
  std::vector<std::string> puts;
  // The walk follows the host's table, not `values`, so the sort order of the map has no influence
  // on the expected order.
  for (const WebViewSettingRow& row : kWebViewSettings) {
    const auto value = values.find(row.setting);
    const auto extension = ExtensionOf(row);
    if (value == values.end() || (extension && unsupported.count(*extension))) continue;
    puts.push_back("put_" + std::string(row.name) + "(" + value->second + ")");
  }
  return puts;
}

// A command group that refuses every navigation, to see the host ask the groups.
class DenyingGroup final : public bridge::CommandGroup {
 public:
  std::string_view name() const override { return "deny"; }
  bridge::NavigationDecision OnNavigation(boost::urls::url_view) override {
    return bridge::NavigationDecision::Deny;
  }
  std::optional<bridge::BridgeResponse> Handle(std::string_view, const bridge::BridgeRequest&,
                                               const bridge::CommandGrants&) override {
    return std::nullopt;
  }
};

// Holds the host with its real and fake collaborators. Construction is put off until Host() is
// first called, so a test can change settings, folders and fakes beforehand. `host_` is declared
// last and so destroyed first, while the services it was given still exist.
class WebViewHostTest : public ::testing::Test {
 protected:
  WebViewHostTest() : settings_(BuiltInSettings()) {
    root_ = std::filesystem::temp_directory_path() /
            ("valdenne-host-" + std::to_string(std::random_device{}()));
    EXPECT_TRUE(std::filesystem::create_directory(root_));
    localAppData_ = (root_ / "share").string();
    // Window calls go into the engine's log, which gives one sequence for both fakes.
    windowSystem_.log = &engine_.state.log;
    bridge::RegisterStandardGroups(router_, std::make_shared<bridge::ChannelDataQueue>(),
                                   bridge::CurrentPlatformValues());
  }
  ~WebViewHostTest() override { std::filesystem::remove_all(root_); }

  // Builds access control, then the transport that is given it, then the host that is given the
  // transport. Later calls return the same host, so settings changed in between are not rebuilt
  // into it; after host_.reset() the next call builds all three again from the current settings.
  WebViewHost& Host() {
    if (!host_) {
      access_.emplace(settings_.grantTable, settings_.permissionCatalogue);
      transport_.emplace(key_, *access_, router_, settings_.frontendOrigin, extraSchemes_);
      host_.emplace(WebViewHostServices{windowSystem_, engine_, loop_, *transport_, router_},
                    settings_, transportScript_,
                    UserEnvironment{localAppData_, "de-DE", automation_});
    }
    return *host_;
  }

  // Refers to the first element of a vector, so adding a window spec can invalidate the result;
  // call it again instead of keeping it.
  config::WindowSpec& MainSpec() { return settings_.windowSpecs.front(); }
  // Works once the window has been created, since at() throws for an unknown label. The record
  // outlives the window, so `destroyed` can still be read after a close.
  testing::FakeWindowState& Window(const std::string& label = "main") {
    return *windowSystem_.windows.at(label);
  }

  HttpRequest IpcPost(std::string key) { return testing::IpcPostRequest(std::move(key)); }

  std::filesystem::path root_;
  config::ShellSettings settings_;
  // Empty stands for a system where the local data folder is unknown.
  std::optional<std::string> localAppData_;
  FakeWindowSystem windowSystem_;
  FakeWebViewEngine engine_;
  FakeEventLoop loop_;
  bridge::CommandRouter router_;
  bridge::BridgeKey key_ = TestKey();
  // Members are initialised in declaration order, so this must stay below `key_`, whose text the
  // script contains.
  std::string transportScript_ =
      bridge::RenderTransportScript(key_, bridge::CurrentPlatformValues());
  acl::ExtraSchemeTable extraSchemes_;
  std::optional<acl::AccessControl> access_;
  std::optional<bridge::BridgeTransport> transport_;
  Automation automation_ = Automation::Off;
  std::optional<WebViewHost> host_;
};

TEST_F(WebViewHostTest, CreatesWindowThenWebViewInOrderAndNavigatesLast) {
  ASSERT_TRUE(Host().CreateWindows().ok());

  std::vector<std::string> expected = {
      "CreateNativeWindow(main)",
      "CreateWebViewContainer",
      "CreateCoreWebView2EnvironmentWithOptions",
      "CreateCoreWebView2Controller",
  };
  // The user agent has no value here because the spec sets none, so no put is expected for it.
  const std::vector<std::string> settingPuts =
      LoggedPuts({{WebViewSetting::IsStatusBarEnabled, "false"},
                  {WebViewSetting::AreDefaultContextMenusEnabled, "true"},
                  {WebViewSetting::IsZoomControlEnabled, "false"},
                  {WebViewSetting::AreDevToolsEnabled, "false"},
                  {WebViewSetting::IsScriptEnabled, "true"},
                  {WebViewSetting::IsGeneralAutofillEnabled, "true"},
                  {WebViewSetting::IsPinchZoomEnabled, "false"},
                  {WebViewSetting::IsSwipeNavigationEnabled, "false"},
                  {WebViewSetting::IsNonClientRegionSupportEnabled, "true"}});
  expected.insert(expected.end(), settingPuts.begin(), settingPuts.end());
  // The number of scripts is taken from the engine; this test fixes just their place between
  // settings and filters, and another one checks their text.
  expected.insert(expected.end(), engine_.state.scripts.size(),
                  "AddScriptToExecuteOnDocumentCreated");
  expected.insert(expected.end(),
                  {"AddWebResourceRequestedFilter(http://ipc.localhost/*)",
                   "AddWebResourceRequestedFilter(http://truss.localhost/*)", "put_Bounds",
                   "put_IsVisible(true)", "Navigate(https://app.valdenne.com/)",
                   // The engine's late windows exist by now; the window's focus moves in.
                   "AttachWebView", "MoveFocus"});
  EXPECT_THAT(engine_.state.log, ElementsAreArray(expected));
}

// The keyboard focus moves into the new web view only for a window that takes it when shown.
TEST_F(WebViewHostTest, FocusMovesIntoTheNewWebViewOfAFocusedShownWindow) {
  // Focus and visibility must both be set: a hidden window must not pull the keyboard into its web
  // view, even when its spec asks for focus.
  const struct {
    bool focus;
    bool visible;
    bool moved;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "focus " << c.focus << ", visible " << c.visible);
    engine_.state.log.clear();
    MainSpec().focus = c.focus;
    MainSpec().visible = c.visible;
    // Dropping the host makes Host() build a new one, which sees the changed spec.
    host_.reset();
    ASSERT_TRUE(Host().CreateWindows().ok());
    EXPECT_EQ(std::count(engine_.state.log.begin(), engine_.state.log.end(), "MoveFocus"),
              c.moved ? 1 : 0);
  }
}

TEST_F(WebViewHostTest, HandsTheEngineTheEnvironmentValues) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  ASSERT_EQ(engine_.state.environments.size(), 1u);
  const auto& call = engine_.state.environments.front();
  // No folder is given, which tells WebView2 to use the installed runtime instead of a fixed copy.
  EXPECT_EQ(call.browserExecutableFolder, std::nullopt);
  const std::string folder = (root_ / "share" / "app.valdenne.mobile").string();
  EXPECT_EQ(call.userDataFolder, folder);
  // The folder exists on disk although the fake engine was merely told its name, so the host has
  // made it.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(call.options.additionalBrowserArguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
            " --autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(call.options.language, "de-DE");
  EXPECT_EQ(call.options.targetCompatibleBrowserVersion,
            valdenne::testing::FixedValues().at("targetRuntimeVersion").get<std::string>());
  EXPECT_EQ(call.options.scrollBarStyle, config::ScrollBarStyle::Default);

  // The window gets the default icon and the container carries the title.
  EXPECT_EQ(Window().icon.rgba.data(), settings_.defaultWindowIcon.rgba.data());
  ASSERT_TRUE(engine_.state.container.has_value());
  EXPECT_EQ(engine_.state.container->title, "Valdenne · Quillmere");
  EXPECT_TRUE(Window().webViewAttached) << "drop targets replaced (dragDropEnabled)";
}

// The configured path is passed on as it stands, without the app identifier, and its missing
// parent "custom" is created too.
TEST_F(WebViewHostTest, DataDirectoryOverridesTheDefaultFolder) {
  MainSpec().dataDirectory = (root_ / "custom" / "profile").string();
  ASSERT_TRUE(Host().CreateWindows().ok());
  EXPECT_EQ(engine_.state.environments.front().userDataFolder, *MainSpec().dataDirectory);
  EXPECT_TRUE(std::filesystem::is_directory(*MainSpec().dataDirectory));
}

// An unknown base folder is no error: the engine gets no path and creation goes on.
TEST_F(WebViewHostTest, NoFolderWhenLocalAppDataIsUnknown) {
  localAppData_ = std::nullopt;
  ASSERT_TRUE(Host().CreateWindows().ok());
  EXPECT_EQ(engine_.state.environments.front().userDataFolder, std::nullopt);
}

TEST_F(WebViewHostTest, FolderCreationFailureStartsNoEngine) {
  const std::filesystem::path file = root_ / "file";
  // A regular file takes the place of the parent directory, so the folder beneath it cannot be
  // made.
  std::fclose(std::fopen(file.string().c_str(), "w"));
  localAppData_ = (file / "share").string();
  Result<void> created = Host().CreateWindows();
  ASSERT_FALSE(created.ok());
  EXPECT_THAT(created.error().message,
              ::testing::StartsWith("runtime error: failed to create webview: "));
  EXPECT_THAT(created.error().message, HasSubstr("(os error "));
  // The folder is made before the engine is asked for an environment, so a failure there leaves no
  // call behind.
  EXPECT_THAT(engine_.state.environments, IsEmpty());
}

TEST_F(WebViewHostTest, MissingRuntimeShowsTheDialogOnceThenFails) {
  windowSystem_.runtimeInstalled = false;
  Result<void> created = Host().CreateWindows();
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message,
            "runtime error: failed to create webview: no web-view runtime is installed");
  EXPECT_EQ(windowSystem_.dialogsShown, 1);
  EXPECT_THAT(engine_.state.environments, IsEmpty());
  // The native window is created before the runtime is checked, so the failure has to destroy it
  // again.
  EXPECT_TRUE(Window().destroyed);
  EXPECT_FALSE(loop_.quitCode.has_value()) << "a failed creation is not the user closing";
}

// The dialog has no owner, so the empty window can be closed while it shows; that is no
// reason to forget that the runtime is missing.
TEST_F(WebViewHostTest, MissingRuntimeFailsEvenWhenTheWindowIsClosedDuringTheDialog) {
  windowSystem_.runtimeInstalled = false;
  // The hook runs inside ShowRuntimeMissingDialog(), while CreateWindows() is still on the stack.
  // The window is looked up at that point, because it does not exist yet when the hook is set.
  windowSystem_.whileDialogShows = [this] { Window().events.closeRequested(); };
  Result<void> created = Host().CreateWindows();
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message,
            "runtime error: failed to create webview: no web-view runtime is installed");
  EXPECT_TRUE(Window().destroyed);
}

// An unattended run marked for automated testing never waits on the dialog.
TEST_F(WebViewHostTest, MissingRuntimeUnderAutomationFailsWithoutTheDialog) {
  automation_ = Automation::On;
  windowSystem_.runtimeInstalled = false;
  Result<void> created = Host().CreateWindows();
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message,
            "runtime error: failed to create webview: no web-view runtime is installed");
  EXPECT_EQ(windowSystem_.dialogsShown, 0);
}

// An engine that waits in a nested loop lets the user close the window before its web
// view exists; that ends the program as any close does, not as a failed start.
TEST_F(WebViewHostTest, ClosingTheWindowWhileItsWebViewIsMadeIsTheUsersClose) {
  // Creation is made to fail as well as be interrupted by a close. The success expected below
  // shows that the user's close takes precedence over the engine's error.
  engine_.state.failing.insert("CreateCoreWebView2Controller");
  engine_.state.duringControllerCreation = [this] { Window().events.closeRequested(); };
  EXPECT_TRUE(Host().CreateWindows().ok());
  EXPECT_TRUE(Window().destroyed);
  EXPECT_EQ(loop_.quitCode, 0);
}

TEST_F(WebViewHostTest, WindowFailuresHaveTheWindowError) {
  // The fake window system accepts repeated labels, so the refusal has to come from the host.
  settings_.windowSpecs.push_back(MainSpec());  // same label twice
  Result<void> duplicate = Host().CreateWindows();
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().message, "runtime error: failed to create window");
  // The first window was finished before the second was tried, hence one environment and not none.
  EXPECT_EQ(engine_.state.environments.size(), 1u);
}

TEST_F(WebViewHostTest, WindowSystemFailureHasTheWindowError) {
  windowSystem_.failCreation = true;
  Result<void> created = Host().CreateWindows();
  ASSERT_FALSE(created.ok());
  // The window system's own wording, "CreateWindowExW failed", is not part of the message.
  EXPECT_EQ(created.error().message, "runtime error: failed to create window");
}

TEST_F(WebViewHostTest, OnlyWindowsWithTheCreateFlagInListOrder) {
  config::WindowSpec second = MainSpec();
  second.label = "second";
  config::WindowSpec skipped = MainSpec();
  skipped.label = "skipped";
  skipped.create = false;
  // The window without the create flag stands between the other two, which shows that it is passed
  // over and does not end the walk through the list.
  settings_.windowSpecs.push_back(skipped);
  settings_.windowSpecs.push_back(second);
  ASSERT_TRUE(Host().CreateWindows().ok());
  std::vector<std::string> windows;
  for (const std::string& entry : engine_.state.log) {
    if (entry.starts_with("CreateNativeWindow")) windows.push_back(entry);
  }
  EXPECT_THAT(windows, ElementsAre("CreateNativeWindow(main)", "CreateNativeWindow(second)"));
}

// The settings go in the fixed order, each only when the runtime has the interface that
// brings it: a runtime without one extension loses exactly that extension's puts.
TEST_F(WebViewHostTest, PutsTheFixedSettingsInOrderEachThroughItsInterface) {
  MainSpec().userAgent = "Quillmere/1";  // so that every setting is put
  const nlohmann::json& table = valdenne::testing::FixedValues().at("webViewSettings");
  std::set<int> extensions{0};  // 0: the runtime has them all
  for (const nlohmann::json& row : table) {
    // Column 1 holds the number of the interface that brings the setting. Number 1 is the base
    // interface, which has no extension to take away, so it is left out of the trials.
    if (row[1] != 1) extensions.insert(row[1].get<int>());
  }
  for (const int missing : extensions) {
    SCOPED_TRACE(::testing::Message() << "without ICoreWebView2Settings" << missing);
    engine_.state.log.clear();
    engine_.state.unsupported.clear();
    if (missing) {
      // The number read from the table doubles as the value of the extension enum.
      engine_.state.unsupported.insert(static_cast<CoreWebView2Settings::Extension>(missing));
    }
    host_.reset();
    ASSERT_TRUE(Host().CreateWindows().ok());
    std::vector<std::string> puts;
    for (const std::string& entry : engine_.state.log) {
      // Bounds and visibility are put on the controller but share the "put_" prefix, so they are
      // filtered out here.
      if (entry.starts_with("put_") && !entry.starts_with("put_Bounds") &&
          !entry.starts_with("put_IsVisible")) {
        // The value is cut off at the bracket, since this test compares names and order alone.
        puts.push_back(entry.substr(0, entry.find('(')));
      }
    }
    std::vector<std::string> expected;
    for (const nlohmann::json& row : table) {
      // When `missing` is 0 no row is dropped, because the interface numbers start at 1, and the
      // whole table is expected.
      if (row[1] != missing) expected.push_back("put_" + row[0].get<std::string>());
    }
    EXPECT_THAT(puts, ElementsAreArray(expected));
  }
}

TEST_F(WebViewHostTest, SkipsUnsupportedSettingsAndPutsTheUserAgentInItsPlace) {
  engine_.state.unsupported = {CoreWebView2Settings::Extension::Settings4,
                               CoreWebView2Settings::Extension::Settings9};
  MainSpec().userAgent = "Quillmere/1";
  // This one flag turns on two settings below, the zoom control and pinch zoom.
  MainSpec().zoomHotkeysEnabled = true;
  MainSpec().javascriptDisabled = true;
  // Developer tools are asked for, yet the put expected below is still false: the window's spec
  // alone does not enable them here.
  MainSpec().devtools = true;
  ASSERT_TRUE(Host().CreateWindows().ok());
  std::vector<std::string> puts;
  for (const std::string& entry : engine_.state.log) {
    if (entry.starts_with("put_") && !entry.starts_with("put_Bounds") &&
        !entry.starts_with("put_IsVisible")) {
      puts.push_back(entry);
    }
  }
  // Autofill (Settings4) and the non-client regions (Settings9) are skipped.
  EXPECT_THAT(
      puts, ElementsAreArray(LoggedPuts({{WebViewSetting::IsStatusBarEnabled, "false"},
                                         {WebViewSetting::AreDefaultContextMenusEnabled, "true"},
                                         {WebViewSetting::IsZoomControlEnabled, "true"},
                                         {WebViewSetting::AreDevToolsEnabled, "false"},
                                         {WebViewSetting::IsScriptEnabled, "false"},
                                         {WebViewSetting::UserAgent, "Quillmere/1"},
                                         {WebViewSetting::IsGeneralAutofillEnabled, "true"},
                                         {WebViewSetting::IsPinchZoomEnabled, "true"},
                                         {WebViewSetting::IsSwipeNavigationEnabled, "false"},
                                         {WebViewSetting::IsNonClientRegionSupportEnabled, "true"}},
                                        engine_.state.unsupported)));
  // Ten values less the two unsupported ones leave eight. The fixed number guards against
  // LoggedPuts dropping a row that the host dropped too.
  EXPECT_EQ(puts.size(), 8u);
}

TEST_F(WebViewHostTest, FailingSettingAbortsBeforeScriptsAndNavigation) {
  // The fake fails the call of this name, and the same name must appear in the message, so that
  // the setting at fault can be found.
  engine_.state.failing = {"put_IsZoomControlEnabled"};
  Result<void> created = Host().CreateWindows();
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message,
            "runtime error: failed to create webview: put_IsZoomControlEnabled failed");
  EXPECT_THAT(engine_.state.scripts, IsEmpty());
  EXPECT_THAT(engine_.state.navigations, IsEmpty());
}

TEST_F(WebViewHostTest, RegistersTheWebMessageScriptFirstThenTheBridgeSetInOrder) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  // The expected set is built from the same inputs the host has: its transport script, label,
  // security settings and the scripts of the registered groups.
  const std::vector<bridge::BridgeScript> groupScripts = router_.InitScripts();
  Result<bridge::BridgeScriptSet> set =
      bridge::BuildBridgeScriptSet({.transportScript = transportScript_,
                                    .windowLabel = "main",
                                    .webviewLabel = "main",
                                    .security = settings_.securitySettings,
                                    .useHttpsScheme = bridge::UseHttpsScheme::No,
                                    .groupScripts = groupScripts});
  ASSERT_TRUE(set.ok());
  std::vector<std::string> expected{std::string(bridge::WebMessageScript())};
  for (const bridge::BridgeScript& script : *set) expected.push_back(script.text);
  EXPECT_THAT(engine_.state.scripts, ElementsAreArray(expected));
  // Index 0 is the web message script and index 1 the first of the bridge set, so the transport
  // script, second in that set, is at index 2.
  EXPECT_THAT(engine_.state.scripts[2], HasSubstr(key_.text())) << "the transport script";
}

TEST_F(WebViewHostTest, FailingScriptRegistrationAbortsBeforeNavigation) {
  engine_.state.failing = {"AddScriptToExecuteOnDocumentCreated"};
  Result<void> created = Host().CreateWindows();
  ASSERT_FALSE(created.ok());
  // One script is the first attempt itself; a second entry would mean that the host went on after
  // the failure.
  EXPECT_EQ(engine_.state.scripts.size(), 1u);
  EXPECT_THAT(engine_.state.navigations, IsEmpty());
}

TEST_F(WebViewHostTest, HttpsSchemeChangesFilters) {
  // One flag moves both filters from http to https; the host names stay the same.
  MainSpec().useHttpsScheme = true;
  ASSERT_TRUE(Host().CreateWindows().ok());
  EXPECT_THAT(engine_.state.filters,
              ElementsAre("https://ipc.localhost/*", "https://truss.localhost/*"));
}

// One row of the table: the configured location, whether the settings keep their frontend origin,
// and the address the engine must be sent to.
struct StartCase {
  const char* name;
  config::StartLocation location;
  bool withOrigin;
  const char* expected;
};
class StartUrlNavigationTest : public WebViewHostTest,
                               public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUrlNavigationTest, NavigatesToTheResolvedStartUrl) {
  MainSpec().url = GetParam().location;
  // The origin is removed before Host() is called, because the transport and the host are built
  // from the settings.
  if (!GetParam().withOrigin) settings_.frontendOrigin.reset();
  ASSERT_TRUE(Host().CreateWindows().ok());
  EXPECT_THAT(engine_.state.navigations, ElementsAre(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartUrlNavigationTest,
    ::testing::Values(StartCase{"Index", config::AppRelativePath{"index.html"}, true,
                                "https://app.valdenne.com/"},
                      StartCase{"Joined", config::AppRelativePath{"a/b.html"}, true,
                                "https://app.valdenne.com/a/b.html"},
                      StartCase{"External", config::ExternalUrl{"https://example.org/x?y"}, true,
                                "https://example.org/x?y"},
                      StartCase{"NoOriginUsesTheShellsOwn", config::AppRelativePath{"index.html"},
                                false, "http://truss.localhost/"}),
    [](const auto& info) { return info.param.name; });

TEST_F(WebViewHostTest, IpcRequestsAreAnsweredThroughTheDeferral) {
  ASSERT_TRUE(Host().CreateWindows().ok());

  // The path is the command name percent-encoded: %3A is the colon and %7C the bar.
  auto preflight = engine_.RaiseWebResourceRequested(HttpRequest{
      "OPTIONS", "http://ipc.localhost/plugin%3Awindow%7Cinternal_toggle_maximize", {}, ""});
  ASSERT_TRUE(preflight->response.has_value());
  EXPECT_EQ(preflight->response->status, 200);

  auto refused = engine_.RaiseWebResourceRequested(IpcPost(key_.text()));
  ASSERT_TRUE(refused->response.has_value());
  // A refused command still has status 200; the Truss-Response header marks it as an error, and
  // the body is the message as a JSON string, hence the added quotes.
  EXPECT_EQ(refused->response->status, 200);
  EXPECT_EQ(refused->response->body, std::string("\"") + kRefusal + "\"");
  const HttpHeader* kind = FindHeader(refused->response->headers, "Truss-Response");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->value, "error");
}

// A request the engine could not convert is never handled with another body: it is
// answered 400 with the engine's reason, which the page reads like any answer.
TEST_F(WebViewHostTest, UnconvertibleRequestsGetBadRequestWithTheReason) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  // An error in place of the request stands for a conversion that failed inside the engine.
  auto outcome = engine_.RaiseWebResourceRequested(Error{"the request body could not be read"});
  ASSERT_TRUE(outcome->response.has_value());
  EXPECT_EQ(outcome->response->status, 400);
  EXPECT_EQ(outcome->response->reasonPhrase, "Bad Request");
  EXPECT_EQ(outcome->response->body, "the request body could not be read");
  const HttpHeader* type = FindHeader(outcome->response->headers, "Content-Type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->value, "text/plain");
  const HttpHeader* allowOrigin =
      FindHeader(outcome->response->headers, "Access-Control-Allow-Origin");
  ASSERT_NE(allowOrigin, nullptr);
  EXPECT_EQ(allowOrigin->value, "*");
}

TEST_F(WebViewHostTest, WrongKeyLeavesTheRequestUnanswered) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  std::string wrong = key_.text();
  // Picks a character that differs from the present one whatever the key is, and keeps the length
  // the same.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  auto outcome = engine_.RaiseWebResourceRequested(IpcPost(wrong));
  // The request's handle has been destroyed with no response set, so nothing is left waiting and
  // the page gets no answer from the host.
  EXPECT_TRUE(outcome->destroyed);
  EXPECT_FALSE(outcome->response.has_value());
}

// The settings are built from an empty asset table, and a request for a page at the asset address
// ends in 404 instead of going unanswered.
TEST_F(WebViewHostTest, AssetRequestsFindNothing) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  auto outcome = engine_.RaiseWebResourceRequested(
      HttpRequest{"GET", "http://truss.localhost/index.html", {}, ""});
  ASSERT_TRUE(outcome->response.has_value());
  EXPECT_EQ(outcome->response->status, 404);
}

TEST_F(WebViewHostTest, WebMessagesAreAnsweredByAScriptInThePage) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  // The key travels inside the message, because a web message has no headers to carry it. Callback
  // 1 is for success and 2 for failure, so the refusal must run number 2.
  const std::string message = R"({"cmd":"plugin:window|internal_toggle_maximize","callback":1,)"
                              R"("error":2,"payload":{},"__TRUSS_KEY__":")" +
                              key_.text() + R"("})";
  engine_.state.onWebMessage({message, "https://app.valdenne.com/"});
  ASSERT_EQ(engine_.state.executedScripts.size(), 1u);
  EXPECT_THAT(engine_.state.executedScripts[0], HasSubstr(".runCallback(2"));
  EXPECT_THAT(engine_.state.executedScripts[0], HasSubstr(kRefusal));

  // Text that does not parse names no callback to run, so the failure can be reported just on the
  // page's console.
  engine_.state.onWebMessage({"not json", "https://app.valdenne.com/"});
  ASSERT_EQ(engine_.state.executedScripts.size(), 2u);
  EXPECT_THAT(engine_.state.executedScripts[1], HasSubstr("console.error("));
}

TEST_F(WebViewHostTest, NavigationIsAllowedUnlessAGroupRefuses) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  // Neither ordinary group objects to a foreign site, a mail address or text that is no address at
  // all, so `cancel` stays false.
  for (const char* uri : {"https://elsewhere.example/", "mailto:someone@example.org", "%%"}) {
    NavigationStartingArgs args{uri};
    engine_.state.onNavigation(args);
    EXPECT_FALSE(args.cancel) << uri;
  }
  // Registered after the host was built, yet it takes effect at once: the groups are asked at each
  // navigation and not copied beforehand.
  router_.Register(std::make_shared<DenyingGroup>());
  NavigationStartingArgs refused{"https://elsewhere.example/"};
  engine_.state.onNavigation(refused);
  EXPECT_TRUE(refused.cancel);
  // The groups take a parsed address, so one that does not parse cannot be put to them; even with
  // the refusing group registered it goes through.
  NavigationStartingArgs unparsable{"http://[broken"};
  engine_.state.onNavigation(unparsable);
  EXPECT_FALSE(unparsable.cancel) << "an address that doesn't parse is allowed";
}

// Left to the engine: the host answers nothing and does nothing, now or later; no window,
// navigation, script or close of its own follows, and the page stays where it is.
TEST_F(WebViewHostTest, NewWindowRequestsAreLeftToTheEngine) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  // The handler must be set even though it does nothing, or the call below would have no target.
  ASSERT_TRUE(engine_.state.onNewWindow);
  engine_.state.log.clear();
  NewWindowRequestedArgs args{"https://app.valdenne.com/popup"};
  engine_.state.onNewWindow(args);
  // Drains the queue, so that work the handler might have put off would show in the checks that
  // follow.
  loop_.RunUntilIdle();
  EXPECT_EQ(args.uri, "https://app.valdenne.com/popup");
  EXPECT_THAT(engine_.state.log, IsEmpty());
  EXPECT_THAT(engine_.state.navigations, ElementsAre("https://app.valdenne.com/"));
  EXPECT_THAT(engine_.state.executedScripts, IsEmpty());
  EXPECT_EQ(windowSystem_.windows.size(), 1u);
  EXPECT_FALSE(Window().destroyed);
}

TEST_F(WebViewHostTest, ScriptCloseRemovesTheWebViewAndKeepsTheWindow) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  engine_.state.log.clear();
  // The handler just posts the work: closing a controller from inside its own event would pull it
  // away under the engine.
  engine_.state.onWindowClose();
  // Nothing is closed inside the engine's own event handler.
  EXPECT_THAT(engine_.state.log, ElementsAre());

  // What still arrives before the web view is closed finds no web view: a bridge request
  // is refused without running, a web message is ignored.
  auto late = engine_.RaiseWebResourceRequested(IpcPost(key_.text()));
  ASSERT_TRUE(late->response.has_value());
  EXPECT_EQ(late->response->status, 500);
  EXPECT_EQ(late->response->body, "failed to acquire webview reference");
  engine_.state.onWebMessage({R"({"cmd":"plugin:window|internal_toggle_maximize","callback":1,)"
                              R"("error":2,"payload":{},"__TRUSS_KEY__":")" +
                                  key_.text() + R"("})",
                              "https://app.valdenne.com/"});
  EXPECT_THAT(engine_.state.executedScripts, ElementsAre());

  // Then the document stops and its window goes; the main window stays.
  loop_.RunUntilIdle();
  // The controller is closed before its container window goes, so the document can stop while its
  // parent still exists.
  EXPECT_THAT(engine_.state.log, ElementsAre("Close", "DestroyWebViewContainer"));
  EXPECT_FALSE(Window().destroyed);
  // The native window remains, so this does not count as closing the last window and the loop goes
  // on.
  EXPECT_FALSE(loop_.quitCode.has_value());
}

TEST_F(WebViewHostTest, WebViewFollowsTheWindow) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  engine_.state.log.clear();
  engine_.state.bounds.clear();
  // A size of 0 by 0 is passed over, so the web view keeps its last bounds while the window is
  // minimised.
  Window().events.resized({0, 0});  // minimised
  Window().events.resized({800, 600});
  Window().events.moved();
  Window().events.focusChanged(false);
  Window().events.focusChanged(true);
  // Five events lead to three calls: the empty size and the loss of focus cause none.
  EXPECT_THAT(engine_.state.log,
              ElementsAre("put_Bounds", "NotifyParentWindowPositionChanged", "MoveFocus"));
  ASSERT_EQ(engine_.state.bounds.size(), 1u);
  EXPECT_EQ(engine_.state.bounds[0].width, 800);
  EXPECT_EQ(engine_.state.bounds[0].height, 600);
}

TEST_F(WebViewHostTest, ClosingTheLastWindowQuitsWithZero) {
  config::WindowSpec second = MainSpec();
  second.label = "second";
  settings_.windowSpecs.push_back(second);
  ASSERT_TRUE(Host().CreateWindows().ok());

  // The fake has no user, so the test raises the stored event itself. Destruction and the closing
  // of the controller are finished when the call returns, without draining the loop.
  Window("main").events.closeRequested();
  EXPECT_TRUE(Window("main").destroyed);
  EXPECT_TRUE(engine_.state.controllerClosed);
  // One window is still open, so the program must not end yet.
  EXPECT_FALSE(loop_.quitCode.has_value());

  Window("second").events.closeRequested();
  EXPECT_EQ(loop_.quitCode, 0);
  // One call in total shows that the exit comes from the last window and not from each of them.
  EXPECT_EQ(loop_.quitCalls, 1);
}

TEST_F(WebViewHostTest, CloseAllWindowsTakesTheUsersPath) {
  ASSERT_TRUE(Host().CreateWindows().ok());
  // Leads to the same result as closeRequested: the window is destroyed, and losing the last one
  // quits with 0.
  Host().CloseAllWindows();
  EXPECT_TRUE(Window().destroyed);
  EXPECT_EQ(loop_.quitCode, 0);
}

TEST_F(WebViewHostTest, CloseAllWindowsWithNoWindowStillQuits) {
  // With no window there is no destroyed event to bring about the exit, so this call has to quit
  // by itself. CreateWindows() was not called here.
  Host().CloseAllWindows();
  EXPECT_EQ(loop_.quitCode, 0);
}

}  // namespace
}  // namespace valdenne::host
