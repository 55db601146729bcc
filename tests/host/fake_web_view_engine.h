/*
 * Stands in for the WebView2 engine and keeps all its state in one FakeEngineState. The engine
 * makes an environment, the environment a controller, and the controller owns the web view with
 * its settings; each of them holds a reference to that state, so the engine must outlive them.
 * Calls that can fail go through FakeEngineState::Call, which logs them and decides the result.
 * Handlers the host sets are stored in the same state, where a test calls them to raise an event.
 */
#pragma once

// A web-view engine that records every call the host makes, in one shared log, and lets a
// test raise the engine's events and fail any step.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/web_view_engine.h"
#include "valdenne/build_constants.h"

namespace valdenne::host::testing {

// Shared by successive environments and controllers. A second engine's handlers replace the
// first's, while the lists and counters run on until a test clears them.
struct FakeEngineState {
  std::vector<std::string> log;   // every call, in order, e.g. "put_IsStatusBarEnabled(false)"
  std::set<std::string> failing;  // names of calls that fail ("Navigate", "put_UserAgent", ...)
  std::set<CoreWebView2Settings::Extension> unsupported;

  struct EnvironmentCall {
    std::optional<std::string> browserExecutableFolder;
    std::optional<std::string> userDataFolder;
    EnvironmentOptions options;
  };
  // One entry per attempt, failed ones included, so its size tells how often the host tried to
  // start an engine.
  std::vector<EnvironmentCall> environments;
  std::vector<std::string> scripts;
  std::vector<std::string> filters;
  std::vector<std::string> navigations;
  std::string source;  // get_Source; each Navigate sets it
  int reloads = 0;
  std::vector<std::string> executedScripts;
  std::vector<Rect> bounds;
  std::optional<ContainerWindow> container;
  // Stays true once set, even if a new controller is created later.
  bool controllerClosed = false;
  // Runs inside controller creation, as events dispatched by a nested loop would.
  std::function<void()> duringControllerCreation;
  // Runs inside each call, named as in `failing`, the same way; a call it answers true for
  // fails.
  std::function<bool(const std::string& name)> failsDuring;

  std::function<void(WebResourceRequestedArgs&)> onWebResource;
  std::function<void(const WebMessageReceivedArgs&)> onWebMessage;
  std::function<void(NavigationStartingArgs&)> onNavigation;
  std::function<void(NewWindowRequestedArgs&)> onNewWindow;
  std::function<void()> onWindowClose;
  std::function<void(const ProcessFailedArgs&)> onProcessFailed;
  std::function<void()> onBrowserProcessExited;

  Result<void> Call(std::string entry, const std::string& name) {
    log.push_back(std::move(entry));
    // Asked before `failing`, so the hook also runs for calls that would fail anyway.
    if (failsDuring && failsDuring(name)) return Error{name + " failed"};
    if (failing.count(name)) return Error{name + " failed"};
    return {};
  }
};

// A bridge call of the site's page as the engine hands it over: the window command every
// page is refused, with `key`.
inline HttpRequest IpcPostRequest(std::string key) {
  // The path is the percent-encoded command: %3A is the colon and %7C the bar. The callback ids 11
  // and 12 differ from those of the tests' web message, 1 and 2.
  return HttpRequest{"POST",
                     "http://ipc.localhost/plugin%3Awindow%7Cinternal_toggle_maximize",
                     {{"Content-Type", "application/json"},
                      {"Origin", "https://app.valdenne.com"},
                      {"Truss-Callback", "11"},
                      {"Truss-Error", "12"},
                      {"Truss-Invoke-Key", std::move(key)}},
                     "{}"};
}

// What became of one intercepted request.
struct DeferralOutcome {
  // With no response, true means the host dropped the request unanswered; false means the deferral
  // is still held and may be completed later.
  bool destroyed = false;
  std::optional<HttpResponse> response;
};

// The outcome is shared with the test, because the deferral itself belongs to the host and may be
// gone when the test looks.
class FakeDeferral final : public WebResourceDeferral {
 public:
  explicit FakeDeferral(std::shared_ptr<DeferralOutcome> outcome) : outcome_(std::move(outcome)) {}
  ~FakeDeferral() override { outcome_->destroyed = true; }
  void Complete(HttpResponse response) override { outcome_->response = std::move(response); }

 private:
  std::shared_ptr<DeferralOutcome> outcome_;
};

class FakeSettings final : public CoreWebView2Settings {
 public:
  explicit FakeSettings(FakeEngineState& state) : state_(state) {}
  // An extension is supported unless a test lists it in `unsupported`.
  bool Supports(Extension extension) const override {
    return state_.unsupported.count(extension) == 0;
  }
  Result<void> PutFlag(WebViewSetting setting, bool v) override { return Put(PutName(setting), v); }
  Result<void> put_UserAgent(const std::string& v) override {
    return state_.Call("put_UserAgent(" + v + ")", "put_UserAgent");
  }

 private:
  // Writes the value into the log entry but not into the name, so a test can make a setting fail
  // whichever value it is given.
  Result<void> Put(const std::string& name, bool value) {
    return state_.Call(name + (value ? "(true)" : "(false)"), name);
  }
  FakeEngineState& state_;
};

class FakeCoreWebView2 final : public CoreWebView2 {
 public:
  explicit FakeCoreWebView2(FakeEngineState& state) : state_(state), settings_(state) {}

  CoreWebView2Settings& get_Settings() override { return settings_; }
  Result<void> AddScriptToExecuteOnDocumentCreated(const std::string& script) override {
    // Recorded before the call is decided, as filters and navigations are, so these lists also
    // hold what a failed call was given.
    state_.scripts.push_back(script);
    return state_.Call("AddScriptToExecuteOnDocumentCreated",
                       "AddScriptToExecuteOnDocumentCreated");
  }
  Result<void> AddWebResourceRequestedFilter(const std::string& uri) override {
    state_.filters.push_back(uri);
    return state_.Call("AddWebResourceRequestedFilter(" + uri + ")",
                       "AddWebResourceRequestedFilter");
  }
  Result<void> Navigate(const std::string& uri) override {
    state_.navigations.push_back(uri);
    // Changes even if the navigation then fails. Reload leaves it alone, so the page showing stays
    // the same.
    state_.source = uri;
    return state_.Call("Navigate(" + uri + ")", "Navigate");
  }
  Result<void> Reload() override {
    ++state_.reloads;
    return state_.Call("Reload", "Reload");
  }
  std::string get_Source() override { return state_.source; }
  // Bypasses Call: it leaves no log entry and can't be made to fail, so tests look in
  // executedScripts.
  void ExecuteScript(const std::string& script) override {
    state_.executedScripts.push_back(script);
  }
  void set_WebResourceRequestedHandler(std::function<void(WebResourceRequestedArgs&)> h) override {
    state_.onWebResource = std::move(h);
  }
  void set_WebMessageReceivedHandler(
      std::function<void(const WebMessageReceivedArgs&)> h) override {
    state_.onWebMessage = std::move(h);
  }
  void set_NavigationStartingHandler(std::function<void(NavigationStartingArgs&)> h) override {
    state_.onNavigation = std::move(h);
  }
  void set_NewWindowRequestedHandler(std::function<void(NewWindowRequestedArgs&)> h) override {
    state_.onNewWindow = std::move(h);
  }
  void set_WindowCloseRequestedHandler(std::function<void()> h) override {
    state_.onWindowClose = std::move(h);
  }
  void set_ProcessFailedHandler(std::function<void(const ProcessFailedArgs&)> h) override {
    state_.onProcessFailed = std::move(h);
  }

 private:
  FakeEngineState& state_;
  FakeSettings settings_;
};

class FakeController final : public CoreWebView2Controller {
 public:
  explicit FakeController(FakeEngineState& state) : state_(state), webView_(state) {}
  // The web view lives inside the controller, so this reference ends with it.
  CoreWebView2& get_CoreWebView2() override { return webView_; }
  Result<void> put_Bounds(const Rect& bounds) override {
    state_.bounds.push_back(bounds);
    return state_.Call("put_Bounds", "put_Bounds");
  }
  Result<void> put_IsVisible(bool visible) override {
    return state_.Call(std::string("put_IsVisible(") + (visible ? "true)" : "false)"),
                       "put_IsVisible");
  }
  Result<void> NotifyParentWindowPositionChanged() override {
    return state_.Call("NotifyParentWindowPositionChanged", "NotifyParentWindowPositionChanged");
  }
  Result<void> MoveFocus(MoveFocusReason) override { return state_.Call("MoveFocus", "MoveFocus"); }
  // The handlers stay in the state after closing, so a test can still raise late events.
  void Close() override {
    state_.controllerClosed = true;
    state_.log.push_back("Close");
  }

 private:
  FakeEngineState& state_;
  FakeCoreWebView2 webView_;
};

class FakeEnvironment final : public CoreWebView2Environment {
 public:
  explicit FakeEnvironment(FakeEngineState& state) : state_(state) {}
  Result<std::unique_ptr<CoreWebView2Controller>> CreateCoreWebView2Controller(
      const ContainerWindow& container) override {
    state_.container = container;
    // Runs before Call, so whatever it causes to be logged comes ahead of the creation's own
    // entry. The container is already recorded by then.
    if (state_.duringControllerCreation) state_.duringControllerCreation();
    if (Result<void> call =
            state_.Call("CreateCoreWebView2Controller", "CreateCoreWebView2Controller");
        !call) {
      return call.error();
    }
    return std::unique_ptr<CoreWebView2Controller>(std::make_unique<FakeController>(state_));
  }
  void set_BrowserProcessExitedHandler(std::function<void()> h) override {
    state_.onBrowserProcessExited = std::move(h);
  }

 private:
  FakeEngineState& state_;
};

class FakeWebViewEngine final : public WebViewEngine {
 public:
  FakeEngineState state;

  Result<std::string> GetAvailableCoreWebView2BrowserVersionString() override {
    if (Result<void> call = state.Call("GetAvailableCoreWebView2BrowserVersionString",
                                       "GetAvailableCoreWebView2BrowserVersionString");
        !call) {
      return call.error();
    }
    // Answers with the build's own target version. To make the query fail, a test puts its name in
    // `failing`.
    return std::string(build::kWebView2TargetVersion);
  }

  Result<std::unique_ptr<CoreWebView2Environment>> CreateCoreWebView2EnvironmentWithOptions(
      const std::optional<std::string>& browserExecutableFolder,
      const std::optional<std::string>& userDataFolder,
      const EnvironmentOptions& options) override {
    // Recorded first, so an attempt that fails still counts.
    state.environments.push_back({browserExecutableFolder, userDataFolder, options});
    if (Result<void> call = state.Call("CreateCoreWebView2EnvironmentWithOptions",
                                       "CreateCoreWebView2EnvironmentWithOptions");
        !call) {
      return call.error();
    }
    return std::unique_ptr<CoreWebView2Environment>(std::make_unique<FakeEnvironment>(state));
  }

  // Raises an intercepted request (or one the engine could not convert) and tells what
  // became of its deferral.
  std::shared_ptr<DeferralOutcome> RaiseWebResourceRequested(Result<HttpRequest> request) {
    auto outcome = std::make_shared<DeferralOutcome>();
    // `args` dies when this function returns. A deferral the host hasn't moved out of it is
    // destroyed then, and the outcome says so; one the host kept can still be answered, and the
    // shared outcome shows that later.
    WebResourceRequestedArgs args{std::move(request), std::make_unique<FakeDeferral>(outcome)};
    // The host must have set its handler already, since an empty function would throw.
    state.onWebResource(args);
    return outcome;
  }
};

}  // namespace valdenne::host::testing
