/*
 * Tests how the host gets over the deaths of the web-view engine's processes. The first part
 * drives RecoveryBudget alone on a settable clock; the rest runs a WebViewHost on a fake engine,
 * window system and event loop. A test sets the time, raises a failure through the handler the
 * host registered, then runs the loop, because recovery is a queued task and not work done inside
 * the handler. What happened is read from the fake engine's records, the loop's quit code and the
 * count of engine-lost calls.
 */
#include "host/engine_recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "acl/request_check.h"
#include "bridge/channel.h"
#include "bridge/key.h"
#include "bridge/script_set.h"
#include "bridge/standard_groups.h"
#include "bridge/transport.h"
#include "config/build_settings.h"
#include "host/web_view_host.h"
#include "tests/host/fake_web_view_engine.h"
#include "tests/host/fake_window_system.h"

namespace valdenne::host {
namespace {

using std::chrono::seconds;
using ::testing::Contains;
using testing::FakeEventLoop;
using testing::FakeWebViewEngine;
using testing::FakeWindowSystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Time = std::chrono::steady_clock::time_point;

// ---- the budgets alone ----

enum class Death { Renderer, Browser };
// One death and the answer expected for it. The steps of a case share one budget, so earlier
// verdicts shape the later ones.
struct Step {
  int atSecond;
  Death death;
  const char* verdict;  // "reload", "keeps failing", "restart", "give up"
};

// Asking is not free of effect: it reports a death to the budget, and a granted recovery counts
// against later ones. Call it once per step.
std::string VerdictAt(RecoveryBudget& budget, Death death) {
  switch (death) {
    case Death::Renderer:
      return budget.RendererDied() == RecoveryBudget::RendererVerdict::Reload ? "reload"
                                                                              : "keeps failing";
    case Death::Browser:
      return budget.BrowserDied() == RecoveryBudget::BrowserVerdict::Restart ? "restart"
                                                                             : "give up";
  }
  // Both enumerators have returned by now; this covers a value outside them.
  return {};
}

// A refused death is not a recovery. In the first case the refusal at 59 s doesn't hold back the
// reload at 60 s, since the last recovery was at 11 s and just that one is left in the minute. The
// limits themselves are enough: 10 s after a recovery, 60 s after an older reload and 120 s after
// a restart, the next one is granted.
TEST(RecoveryBudgetTest, CountsReloadsAndRestartsOnItsClock) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"two reloads a rolling minute",
       {{0, Death::Renderer, "reload"},
        {11, Death::Renderer, "reload"},
        {30, Death::Renderer, "keeps failing"},
        {59, Death::Renderer, "keeps failing"},
        {60, Death::Renderer, "reload"},  // the one at 0 s has left the minute
        {71, Death::Renderer, "reload"}}},
      {"none within 10 s of the last recovery",
       {{0, Death::Renderer, "reload"},
        {9, Death::Renderer, "keeps failing"},
        {10, Death::Renderer, "reload"}}},
      {"a restart is a recovery too",
       {{0, Death::Browser, "restart"},
        {5, Death::Renderer, "keeps failing"},
        {15, Death::Renderer, "reload"}}},
      {"one restart in two minutes",
       {{0, Death::Browser, "restart"},
        {119, Death::Browser, "give up"},
        {120, Death::Browser, "restart"},
        {300, Death::Browser, "restart"}}},
  };
  for (const auto& c : cases) {
    Time now{};
    // The budget reads `now` through the reference on each call, so setting the variable moves its
    // clock.
    RecoveryBudget budget([&now] { return now; });
    for (const Step& step : c.steps) {
      now = Time{} + seconds(1000 + step.atSecond);
      EXPECT_EQ(VerdictAt(budget, step.death), step.verdict)
          << c.name << ", at " << step.atSecond << " s";
    }
  }
}

// ---- the host's recovery against the fake engine ----

class EngineRecoveryTest : public ::testing::Test {
 protected:
  // Builds the parts in the order they depend on each other: the settings feed the access control,
  // which the transport needs, and the host needs the transport. The windows are left to SetUp, so
  // that a derived fixture can put them off.
  EngineRecoveryTest() {
    Result<config::ShellSettings> built = config::BuildShellSettings(config::AssetTable{});
    EXPECT_TRUE(built.ok());
    settings_ = std::move(built).value();
    // Window and engine calls share one log, so a test can tell from it whether a container window
    // was created again.
    windowSystem_.log = &engine_.state.log;
    bridge::RegisterStandardGroups(router_, std::make_shared<bridge::ChannelDataQueue>(),
                                   bridge::CurrentPlatformValues());
    access_.emplace(settings_.grantTable, settings_.permissionCatalogue);
    transport_.emplace(key_, *access_, router_, settings_.frontendOrigin, extraSchemes_);
    MakeHost();
  }
  // Also replaces an existing host: emplace destroys the old one first. The two lambdas read and
  // write the fixture, so the host sees each change of now_.
  void MakeHost() {
    host_.emplace(WebViewHostServices{windowSystem_, engine_, loop_, *transport_, router_,
                                      [this] { ++engineLostCalls_; }, [this] { return now_; }},
                  settings_, transportScript_, UserEnvironment{std::nullopt, "en-US"});
  }
  void SetUp() override { EXPECT_TRUE(host_->CreateWindows().ok()); }

  // At(0) is the time the fixture starts with, 1000 s on the clock.
  void At(int second) { now_ = Time{} + seconds(1000 + second); }

  static ProcessFailedArgs Failure(ProcessFailedKind kind,
                                   ProcessFailedReason reason = ProcessFailedReason::Crashed) {
    // No exit code and no process description; a test that needs them sets them afterwards.
    return ProcessFailedArgs{kind, reason, std::nullopt, {}};
  }

  void RendererDies() {
    // Goes to the handler registered last. The windows must have been created, because calling an
    // empty std::function throws.
    engine_.state.onProcessFailed(Failure(ProcessFailedKind::RenderProcessExited));
  }
  // Both of a browser death's reports, in the order a runtime may give them.
  void BrowserDies() {
    // Two reports of one death must cost one restart. Counted separately, the second would fall
    // within two minutes of the first and take the fatal path.
    engine_.state.onProcessFailed(Failure(ProcessFailedKind::BrowserProcessExited));
    engine_.state.onBrowserProcessExited();
  }
  // The engine starts the navigation the host asked for.
  void NavigationStarts(const std::string& uri) {
    // The fake's Navigate and Reload don't raise this event themselves, so a test raises it where
    // the host has to see a new document begin.
    NavigationStartingArgs args{uri, false, false};
    engine_.state.onNavigation(args);
  }

  // The same command as IpcPost, but sent as a web message, with callback ids 1 and 2 and the key
  // inside the JSON.
  std::string Message() const {
    return R"({"cmd":"plugin:window|internal_toggle_maximize","callback":1,"error":2,)"
           R"("payload":{},"__TRUSS_KEY__":")" +
           key_.text() + R"("})";
  }
  HttpRequest IpcPost() const { return testing::IpcPostRequest(key_.text()); }

  Time now_ = Time{} + seconds(1000);
  int engineLostCalls_ = 0;
  config::ShellSettings settings_;
  FakeWindowSystem windowSystem_;
  FakeWebViewEngine engine_;
  FakeEventLoop loop_;
  bridge::CommandRouter router_;
  bridge::BridgeKey key_ = bridge::BridgeKey::FromBytes(
      std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // Reads key_, so it has to be declared after it: members are initialized in the order of their
  // declaration.
  std::string transportScript_ =
      bridge::RenderTransportScript(key_, bridge::CurrentPlatformValues());
  acl::ExtraSchemeTable extraSchemes_;
  std::optional<acl::AccessControl> access_;
  std::optional<bridge::BridgeTransport> transport_;
  // Declared last and so destroyed first, while the engine, loop, router and transport it was
  // given still exist.
  std::optional<WebViewHost> host_;
};

// A page of the site's own origin is reloaded where it is. With another host, scheme or port the
// host navigates to the start page instead: https on port 8443 is already a different origin.
TEST_F(EngineRecoveryTest, ARendererDeathIsRecoveredFromALaterTaskByTheURLItShowed) {
  const struct {
    const char* showing;
    const char* recovery;
  } cases[] = {
      {"https://app.valdenne.com/course/7?step=2", "Reload"},
      {"https://elsewhere.example/login", "Navigate(https://app.valdenne.com/)"},
      {"http://app.valdenne.com/course/7", "Navigate(https://app.valdenne.com/)"},
      {"https://app.valdenne.com:8443/", "Navigate(https://app.valdenne.com/)"},
  };
  int second = 0;
  for (const auto& c : cases) {
    // Thirty seconds apart, each death stays within the budget. At 90 s the recovery at 30 s has
    // just left the minute and the one at 60 s alone remains.
    At(second += 30);
    engine_.state.source = c.showing;
    engine_.state.log.clear();
    RendererDies();
    EXPECT_THAT(engine_.state.log, IsEmpty()) << c.showing << ": nothing inside the handler";
    loop_.RunUntilIdle();
    EXPECT_THAT(engine_.state.log, ::testing::ElementsAre(c.recovery)) << c.showing;
  }
}

// The third death comes 15 s after the last reload, so the 10 s gap is kept; it is refused because
// the reloads at 0 s and 15 s both lie within the minute. The page is given up, not the program,
// so the loop isn't told to quit.
TEST_F(EngineRecoveryTest, ACrashLoopEndsAtTheErrorPageWithOneLine) {
  engine_.state.source = "https://app.valdenne.com/course/7";
  for (int second : {0, 15}) {
    At(second);
    RendererDies();
    loop_.RunUntilIdle();
    NavigationStarts("https://app.valdenne.com/course/7");
  }
  EXPECT_EQ(engine_.state.reloads, 2);

  At(30);
  ::testing::internal::CaptureStderr();
  RendererDies();
  loop_.RunUntilIdle();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine_.state.reloads, 2);
  EXPECT_THAT(err, HasSubstr("render process exited (crashed)"));
  EXPECT_THAT(err, HasSubstr("the page keeps failing"));
  EXPECT_FALSE(loop_.quitCode.has_value());
}

// Nine reports make eight lines: seven kinds of helper with one each, and the unresponsive page,
// raised twice, with one.
TEST_F(EngineRecoveryTest, HelperDeathsOnlyWriteALine) {
  const ProcessFailedKind helpers[] = {
      ProcessFailedKind::FrameRenderProcessExited,  ProcessFailedKind::GpuProcessExited,
      ProcessFailedKind::UtilityProcessExited,      ProcessFailedKind::SandboxHelperProcessExited,
      ProcessFailedKind::PpapiPluginProcessExited,  ProcessFailedKind::PpapiBrokerProcessExited,
      ProcessFailedKind::UnknownProcessExited,      ProcessFailedKind::RenderProcessUnresponsive,
      ProcessFailedKind::RenderProcessUnresponsive,
  };
  engine_.state.log.clear();
  ::testing::internal::CaptureStderr();
  for (ProcessFailedKind kind : helpers) {
    ProcessFailedArgs args = Failure(kind, ProcessFailedReason::Unresponsive);
    args.exitCode = 259;
    args.processDescription = "helper";
    engine_.state.onProcessFailed(args);
  }
  loop_.RunUntilIdle();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(engine_.state.log, IsEmpty());
  EXPECT_THAT(err, HasSubstr("valdenne: the engine's GPU process exited (unresponsive, exit code "
                             "259, helper)\n"));
  // One line per helper; the unresponsive page, raised again and again, gets one.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 8);
}

// A restart must repeat the whole set-up on the existing container window: settings, scripts,
// filters, and a navigation to the address that was showing. The lists are saved and then emptied,
// so that what is compared afterwards comes from the new engine alone.
TEST_F(EngineRecoveryTest, ABrowserDeathBringsUpOneNewEngineWithTheWholeSetUp) {
  const std::vector<std::string> scripts = engine_.state.scripts;
  const std::vector<std::string> filters = engine_.state.filters;
  engine_.state.source = "https://app.valdenne.com/course/7";
  // Copied now, because the new web view's handler takes its place in the fake's state.
  auto oldProcessFailed = engine_.state.onProcessFailed;
  engine_.state.log.clear();
  engine_.state.scripts.clear();
  engine_.state.filters.clear();

  BrowserDies();
  // A renderer report that arrives while the restart is pending must not add a reload to it.
  engine_.state.onProcessFailed(Failure(ProcessFailedKind::RenderProcessExited));
  EXPECT_THAT(engine_.state.log, IsEmpty());
  loop_.RunUntilIdle();

  EXPECT_EQ(engine_.state.environments.size(), 2u);
  EXPECT_EQ(std::count(engine_.state.log.begin(), engine_.state.log.end(),
                       "CreateCoreWebView2Controller"),
            1);
  EXPECT_THAT(engine_.state.log, Not(Contains("CreateWebViewContainer")));
  EXPECT_THAT(engine_.state.log, Contains("put_AreDevToolsEnabled(false)"));
  EXPECT_EQ(engine_.state.scripts, scripts);  // the same key among them
  EXPECT_EQ(engine_.state.filters, filters);
  EXPECT_EQ(engine_.state.navigations.back(), "https://app.valdenne.com/course/7");
  EXPECT_THAT(engine_.state.log, Not(Contains("Reload")));

  // The dead engine's late reports change nothing.
  oldProcessFailed(Failure(ProcessFailedKind::BrowserProcessExited));
  // The clock hasn't moved since the restart, so had this report counted as a second browser
  // death, the loop would have been told to quit.
  loop_.RunUntilIdle();
  EXPECT_EQ(engine_.state.environments.size(), 2u);
  EXPECT_FALSE(loop_.quitCode.has_value());
}

// At 100 s the restart at 0 s is still inside its two minutes. No third environment is made; the
// host reports the engine lost once and quits with 1.
TEST_F(EngineRecoveryTest, ASecondBrowserDeathWithinTwoMinutesTakesTheFatalPath) {
  At(0);
  BrowserDies();
  loop_.RunUntilIdle();
  At(100);
  BrowserDies();
  loop_.RunUntilIdle();
  EXPECT_EQ(engine_.state.environments.size(), 2u);
  EXPECT_EQ(engineLostCalls_, 1);
  EXPECT_EQ(loop_.quitCode, 1);
}

// The hook is set after SetUp, so it runs in the restart's controller creation and not in the
// first one. The fake still hands over a controller afterwards, yet the close decides the outcome:
// exit code 0 and no engine-lost call.
TEST_F(EngineRecoveryTest, ClosingTheWindowDuringARestartEndsWithZero) {
  engine_.state.duringControllerCreation = [this] {
    windowSystem_.windows.at("main")->events.closeRequested();
  };
  BrowserDies();
  loop_.RunUntilIdle();
  EXPECT_EQ(loop_.quitCode, 0);
  EXPECT_EQ(engineLostCalls_, 0);
}

// Both documents use the same key, so the key can't tell their calls apart. The start of the next
// navigation is the dividing line: until then, calls are taken as the dead document's and dropped.
TEST_F(EngineRecoveryTest, TheDeadDocumentsCallsAreNotAnsweredIntoTheNewOne) {
  engine_.state.source = "https://app.valdenne.com/";
  RendererDies();
  loop_.RunUntilIdle();
  ASSERT_EQ(engine_.state.reloads, 1);

  // Still queued from the document that died.
  engine_.state.onWebMessage({Message(), "https://app.valdenne.com/"});
  auto held = engine_.RaiseWebResourceRequested(IpcPost());
  EXPECT_THAT(engine_.state.executedScripts, IsEmpty());
  // The deferral was let go without a response, rather than held back to be answered into the new
  // document.
  EXPECT_TRUE(held->destroyed);
  EXPECT_FALSE(held->response.has_value());

  // The new document's calls are answered, with the same key.
  NavigationStarts("https://app.valdenne.com/");
  engine_.state.onWebMessage({Message(), "https://app.valdenne.com/"});
  EXPECT_EQ(engine_.state.executedScripts.size(), 1u);
  EXPECT_TRUE(engine_.RaiseWebResourceRequested(IpcPost())->response.has_value());
}

// The browser dies while a start-up step waits for it: the engine reports the death inside
// that call, and the call fails.
class StartUpDeathTest : public EngineRecoveryTest {
 protected:
  // Leaves out CreateWindows, so that a test can arm a failure before the start.
  void SetUp() override {}

  // The first `deaths` calls named `step` fail with a browser death, reported by the web
  // view or by the environment.
  void DiesDuring(std::string step, bool throughWebView, int deaths = 1) {
    // The lambda is mutable because it counts its own copy of `deaths` down. Once that reaches 0
    // the step succeeds again, which lets the restart get through.
    engine_.state.failsDuring = [this, step, throughWebView,
                                 deaths](const std::string& name) mutable {
      if (name != step || deaths == 0) return false;
      --deaths;
      // A report through a handler not yet set goes unheard, as an engine's would.
      if (throughWebView) {
        if (engine_.state.onProcessFailed) {
          engine_.state.onProcessFailed(Failure(ProcessFailedKind::BrowserProcessExited));
        }
      } else {
        // Called without a check, so the host must have set the environment's handler before it
        // creates the controller; an empty one would throw here.
        engine_.state.onBrowserProcessExited();
      }
      return true;
    };
  }
  long Count(const std::string& call) const {
    return std::count(engine_.state.log.begin(), engine_.state.log.end(), call);
  }
};

// The failed call alone looks like an ordinary start-up error. The host has to connect it with the
// death reported during the call, let CreateWindows succeed and leave the restart to a later task,
// keeping the container window.
TEST_F(StartUpDeathTest, ADeathDuringTheFirstStartIsRecoveredLikeAnyOther) {
  const struct {
    const char* step;
    bool throughWebView;
  } cases[] = {
      {"CreateCoreWebView2Controller", false},
      {"put_IsStatusBarEnabled", true},
      {"AddScriptToExecuteOnDocumentCreated", true},
      {"AddScriptToExecuteOnDocumentCreated", false},
      {"Navigate", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.throughWebView ? ", the web view's report" : ""));
    // Empties the records and the handlers in place, so the window system's pointer to the log
    // stays valid.
    engine_.state = {};
    windowSystem_.windows.clear();
    // Each case needs a new host: the clock stands still, so one that remembered the previous
    // case's restart would give up.
    MakeHost();
    DiesDuring(c.step, c.throughWebView);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(host_->CreateWindows().ok());
    EXPECT_EQ(engine_.state.environments.size(), 1u) << "nothing recovered inside the call";
    loop_.RunUntilIdle();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine_.state.environments.size(), 2u);
    ASSERT_THAT(engine_.state.navigations, Not(IsEmpty()));
    EXPECT_EQ(engine_.state.navigations.back(), "https://app.valdenne.com/");
    EXPECT_EQ(Count("CreateWebViewContainer"), 1);
    EXPECT_FALSE(loop_.quitCode.has_value());
  }
}

// The first death hits the start, the second the same step of the restart. No time passes between
// them, so the budget refuses another restart, with two environments made.
TEST_F(StartUpDeathTest, ASecondDeathDuringTheRestartTakesTheFatalPath) {
  DiesDuring("AddScriptToExecuteOnDocumentCreated", true, 2);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(host_->CreateWindows().ok());
  loop_.RunUntilIdle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine_.state.environments.size(), 2u);
  EXPECT_EQ(engineLostCalls_, 1);
  EXPECT_EQ(loop_.quitCode, 1);
}

// Here the call fails but no handler hears of a death, so the error goes back to the caller of
// CreateWindows.
TEST_F(StartUpDeathTest, AStartUpFailureWithoutADeathStillFailsTheStart) {
  engine_.state.failing = {"AddScriptToExecuteOnDocumentCreated"};
  Result<void> created = host_->CreateWindows();
  ASSERT_FALSE(created.ok());
  EXPECT_THAT(created.error().message,
              HasSubstr("failed to create webview: AddScriptToExecuteOnDocumentCreated failed"));
  // Shows that no restart was left in the queue: there is still one environment after the loop has
  // run.
  loop_.RunUntilIdle();
  EXPECT_EQ(engine_.state.environments.size(), 1u);
  EXPECT_EQ(engineLostCalls_, 0);
}

}  // namespace
}  // namespace valdenne::host
