#include "standin_page.h"

namespace valdenne::tests::standin {
namespace {

constexpr UINT kAnswerTimeoutMs = 5000;
// More wrong-key requests than a web view holds, and a body and a message over the
// program's limit (1 MiB).
constexpr int kHostileWrongKeys = 40;
constexpr std::size_t kHostileBodyBytes = 2 * 1024 * 1024;

constexpr std::wstring_view kIpcOrigin = L"http://ipc.localhost/";
// encodeURIComponent of the commands, as the bridge's convertFileSrc gives them.
constexpr std::wstring_view kRefusedCommand = L"plugin%3Awindow%7Cinternal_toggle_maximize";
constexpr std::wstring_view kChannelFetch = L"plugin%3A__TRUSS_CHANNEL__%7Cfetch";
// Identifiers as transformCallback makes them: random unsigned 32-bit numbers.
constexpr std::uint32_t kCallback = 3141592653u;
// Both numbers lie above 2147483647, so they don't fit a signed 32-bit integer.
constexpr std::uint32_t kError = 2718281828u;

// The same key with its last character changed: right length, one byte off.
std::string WrongKey(std::string key) {
  // An empty key has no last character to change, so it becomes "x". Otherwise "ab7" turns into
  // "ab0" and "ab0" into "ab1".
  if (key.empty()) return "x";
  key.back() = key.back() == '0' ? '1' : '0';
  return key;
}

// More than one 1024-byte block, so the body is read in several parts.
std::string LargeJsonBody() {
  // Braces, names and quotes add 30 bytes to the 2400, giving 2430: blocks of 1024, 1024 and 382.
  return Json{{"lesson", "unit-7"}, {"notes", std::string(2400, 'n')}}.dump();
}

std::wstring OriginOf(const std::wstring& url) {
  const std::size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return url;
  return url.substr(0, url.find(L'/', scheme + 3));
}

Json HeadersJson(const HeaderList& headers) {
  // An explicit array makes an empty list log as [] and not null; pairs keep the order and any
  // repeated names.
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back({Utf8(name), Utf8(value)});
  return list;
}

int pagesMade = 0;

ProcessFailure Failure(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                       COREWEBVIEW2_PROCESS_FAILED_REASON reason, int exitCode,
                       std::wstring description = {}) {
  return {kind, reason, exitCode, std::move(description), {}, false};
}

// The browser's death as a real runtime reports it: ProcessFailed on the web view, and
// once the process group is gone BrowserProcessExited on the environment, in either order.
void BrowserDies(WebView& webView, bool exitFirst) {
  const ProcessFailure failure = Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                         COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, -1073741819);
  const int browser = Environment::BrowserDied();
  const auto exited = [browser] {
    Environment::RaiseBrowserProcessExited(browser, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED,
                                           4242);
  };
  if (exitFirst) {
    exited();
    webView.RaiseProcessFailed(failure);
    return;
  }
  webView.RaiseProcessFailed(failure);
  // While the old browser holds the folder the new environment is refused: its exit
  // comes a little later.
  PostTimer(exited, CurrentScenario().scenario == Scenario::BrowserExitedBusy ? 500 : 0);
}

}  // namespace

void RaiseStartUpFailure(WebView& webView) {
  const Scenario scenario = CurrentScenario().scenario;
  if (scenario == Scenario::RenderExitedDuringStart) {
    webView.RaiseProcessFailed(Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                       COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, 5));
  } else if (scenario == Scenario::BrowserExitedDuringStart) {
    // The first browser only: the restarted one lives.
    static bool died = false;
    if (!std::exchange(died, true)) BrowserDies(webView, false);
  }
}

Page::Page(WebView& webView, Controller& controller, std::wstring url)
    : webView_(webView),
      controller_(controller),
      url_(std::move(url)),
      origin_(OriginOf(url_)),
      generation_(++pagesMade) {
  const auto key = [this] { return webView_.key().value_or(""); };
  const std::wstring refused = std::wstring(kIpcOrigin) + std::wstring(kRefusedCommand);
  const std::wstring channelFetch = std::wstring(kIpcOrigin) + std::wstring(kChannelFetch);

  steps_ = {
      {"start-navigation", Wait::Nothing, [this] { Navigate("start-navigation", url_, true); }},
      // The browser's own preflight of the cross-origin POST the transport sends.
      {"preflight", Wait::Answer,
       [this, refused] {
         HeaderList headers = PageHeaders();
         headers.push_back({L"Access-Control-Request-Method", L"POST"});
         headers.push_back({L"Access-Control-Request-Headers",
                            L"content-type,truss-callback,truss-error,truss-invoke-key"});
         SendRequest({"preflight", L"OPTIONS", refused, headers, std::nullopt, std::nullopt});
       }},
      {"refused", Wait::Answer,
       [this, refused, key] { SendRequest(IpcPost("refused", refused, key(), LargeJsonBody())); }},
      // Never answered, so nothing to wait for; the log shows whether an answer came.
      {"wrong-key", Wait::Nothing,
       [this, refused, key] { SendRequest(IpcPost("wrong-key", refused, WrongKey(key()), "{}")); }},
      {"get", Wait::Answer,
       [this, refused] {
         SendRequest({"get", L"GET", refused, PageHeaders(), std::nullopt, std::nullopt});
       }},
      // Calls made where only the newer filter call reaches: a service worker's, and one of a
      // frame of another origin. Under the older call the runtime sends them on unseen.
      {"service-worker", Wait::Answer,
       [this, refused, key] {
         RequestSpec request = IpcPost("service-worker", refused, key(), "{}");
         request.sourceKind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
         SendRequest(std::move(request));
       }},
      {"other-origin-frame", Wait::Answer,
       [this, refused, key] {
         RequestSpec request = IpcPost("other-origin-frame", refused, key(), "{}");
         request.beyondOlderFilter = true;
         SendRequest(std::move(request));
       }},
      {"malformed-json", Wait::Answer,
       [this, refused, key] {
         SendRequest(IpcPost("malformed-json", refused, key(), "{\"lesson\": "));
       }},
      // The upload breaks off after its first block.
      {"unreadable-body", Wait::Answer,
       [this, refused, key] {
         RequestSpec request = IpcPost("unreadable-body", refused, key(), LargeJsonBody());
         request.bodyFailsAt = 1024;
         SendRequest(std::move(request));
       }},
      {"channel-fetch", Wait::Answer,
       [this, channelFetch, key] {
         SendRequest(IpcPost("channel-fetch", channelFetch, key(), "{}"));
       }},
      {"channel-fetch-7", Wait::Answer,
       [this, channelFetch, key] {
         RequestSpec request = IpcPost("channel-fetch-7", channelFetch, key(), "{}");
         request.headers.push_back({L"truss-channel-id", L"7"});
         SendRequest(std::move(request));
       }},
      // The asset scheme's filter: an image the page asks for.
      {"asset", Wait::Answer,
       [this] {
         RequestSpec request{"asset",       L"GET",       L"http://truss.localhost/logo.png",
                             PageHeaders(), std::nullopt, std::nullopt};
         request.context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
         SendRequest(std::move(request));
       }},
      // The transport after the custom scheme failed: the same calls as web messages.
      {"post-refused", Wait::Script,
       [this, key] {
         PostMessageText("post-refused", Json{{"cmd", "plugin:window|internal_toggle_maximize"},
                                              {"callback", 11},
                                              {"error", 12},
                                              {"payload", Json::object()},
                                              {"options", {{"customProtocolIpcBlocked", true}}},
                                              {"__TRUSS_KEY__", key()}}
                                             .dump());
       }},
      {"post-channel-fetch-7", Wait::Script,
       [this, key] {
         PostMessageText(
             "post-channel-fetch-7",
             Json{{"cmd", "plugin:__TRUSS_CHANNEL__|fetch"},
                  {"callback", 21},
                  {"error", 22},
                  {"payload", Json::object()},
                  {"options",
                   {{"headers", {{"Truss-Channel-Id", "7"}}}, {"customProtocolIpcBlocked", true}}},
                  {"__TRUSS_KEY__", key()}}
                 .dump());
       }},
      // A page script posting an object instead of a text: not the bridge's, ignored.
      {"post-not-a-string", Wait::Nothing,
       [this] {
         auto* args = new MessageArgs("post-not-a-string", url_, L"{\"cmd\":1}", std::nullopt);
         Log({{"event", "web-message"}, {"json", "{\"cmd\":1}"}});
         webView_.RaiseWebMessageReceived(args);
         args->Release();
       }},
      {"post-malformed", Wait::Script,
       [this] { PostMessageText("post-malformed", "{\"callback\":31,\"error\":32}"); }},
      // A link to a file: the navigation ends as a download, and the document stays.
      {"navigate-download", Wait::Nothing,
       [this] { Navigate("navigate-download", origin_ + L"/lessons/notes.pdf", false); }},
      {"navigate-elsewhere", Wait::Nothing,
       [this] {
         Navigate("navigate-elsewhere", L"https://example.org/lessons?from=valdenne", true);
       }},
      {"new-window", Wait::Nothing,
       [this] {
         auto* args = new NewWindowArgs("new-window", L"https://example.org/popup");
         webView_.RaiseNewWindowRequested(args);
         args->Release();
       }},
      {"window-close", Wait::Nothing, [this] { webView_.RaiseWindowCloseRequested(); }},
      {"after-window-close", Wait::Nothing,
       [this] {
         const HWND main = controller_.mainWindow();
         Log({{"event", "windows"},
              {"container", IsWindow(controller_.parent()) != 0},
              {"main", IsWindow(main) != 0},
              {"mainVisible", IsWindowVisible(main) != 0},
              {"live", Tracked::LiveObjects()}});
       }},
      // The user closes the main window; the program should end.
      {"close-main-window", Wait::Nothing,
       [this] {
         const HWND main = controller_.mainWindow();
         Log({{"event", "closing-main-window"}, {"exists", IsWindow(main) != 0}});
         PostMessageW(main, WM_CLOSE, 0, 0);
       }},
  };
  PlayScenario(channelFetch);
}

// Scenarios other than the plain page play some of its steps and some of their own.
void Page::PlayScenario(const std::wstring& channelFetch) {
  const auto key = [this] { return webView_.key().value_or(""); };
  const auto step = [this](std::string_view name) {
    for (const Step& known : steps_) {
      if (known.name == name) return known;
    }
    return Step{std::string(name), Wait::Nothing, [] {}};
  };
  switch (CurrentScenario().scenario) {
    case Scenario::MissingBody:
      // As a real runtime hands them over: no Content-Length, whatever was sent.
      steps_ = {step("start-navigation"),
                step("preflight"),
                // After its preflight, the POST comes without its content (feedback issue 2943).
                {"null-content", Wait::Answer,
                 [this, channelFetch, key] {
                   RequestSpec request = IpcPost("null-content", channelFetch, key(), "{}");
                   request.body.reset();
                   SendRequest(std::move(request));
                 }},
                {"empty-content", Wait::Answer,
                 [this, channelFetch, key] {
                   SendRequest(IpcPost("empty-content", channelFetch, key(), ""));
                 }},
                // The page's fetch failed: the bridge script sends the call again as a web
                // message.
                {"resent-as-message", Wait::Script,
                 [this, key] {
                   PostMessageText("resent-as-message",
                                   Json{{"cmd", "plugin:__TRUSS_CHANNEL__|fetch"},
                                        {"callback", 51},
                                        {"error", 52},
                                        {"payload", Json::object()},
                                        {"options", {{"customProtocolIpcBlocked", true}}},
                                        {"__TRUSS_KEY__", key()}}
                                       .dump());
                 }},
                // A payload that encoded to nothing: the page sent no body, and says so.
                {"empty-on-purpose", Wait::Answer,
                 [this, channelFetch, key] {
                   RequestSpec request = IpcPost("empty-on-purpose", channelFetch, key(), "");
                   request.headers.push_back({L"truss-empty-body", L"1"});
                   SendRequest(std::move(request));
                 }},
                // Bytes may be none at all: such a call is answered as it came.
                {"empty-bytes", Wait::Answer,
                 [this, channelFetch, key] {
                   RequestSpec request = IpcPost("empty-bytes", channelFetch, key(), "");
                   for (auto& [name, value] : request.headers) {
                     if (name == L"content-type") value = L"application/octet-stream";
                   }
                   SendRequest(std::move(request));
                 }},
                {"stranger-null-content", Wait::Nothing,
                 [this, channelFetch, key] {
                   RequestSpec request =
                       IpcPost("stranger-null-content", channelFetch, WrongKey(key()), "{}");
                   request.body.reset();
                   SendRequest(std::move(request));
                 }},
                step("close-main-window")};
      break;
    // Answers the runtime won't take, or takes without a deferral: each request ends
    // answered or held, which the log shows at once, so no step waits for an answer.
    case Scenario::RefuseDeferral:
    case Scenario::FailResponseOnce:
    case Scenario::FailResponse:
    case Scenario::FailPutResponseOnce:
    case Scenario::FailPutResponse:
    case Scenario::RequestBeforeHandler:
      steps_ = {step("start-navigation"), step("preflight"), step("refused"),
                step("wrong-key"),        step("get"),       step("asset"),
                step("close-main-window")};
      for (Step& unanswered : steps_) unanswered.wait = Wait::Nothing;
      break;
    case Scenario::FailAnswers:
      steps_ = {step("start-navigation"), step("preflight"), step("get"),
                step("close-main-window")};
      break;
    case Scenario::CloseWhilePending:
      steps_ = {step("start-navigation"),
                step("preflight"),
                step("wrong-key"),
                // The page closes itself; its traffic of the same moment still arrives.
                {"window-close", Wait::Nothing,
                 [this, channelFetch, key] {
                   webView_.RaiseWindowCloseRequested();
                   SendRequest(IpcPost("after-close", channelFetch, key(), "{}"));
                   // With a wrong key: a message the program read would say so on stderr.
                   PostMessageText("post-after-close",
                                   Json{{"cmd", "plugin:__TRUSS_CHANNEL__|fetch"},
                                        {"callback", 41},
                                        {"error", 42},
                                        {"payload", Json::object()},
                                        {"options", {{"customProtocolIpcBlocked", true}}},
                                        {"__TRUSS_KEY__", WrongKey(key())}}
                                       .dump());
                 }},
                step("after-window-close"),
                step("close-main-window")};
      break;
    case Scenario::Hostile: {
      const std::wstring refused = std::wstring(kIpcOrigin) + std::wstring(kRefusedCommand);
      steps_ = {step("start-navigation"),
                step("preflight"),
                // More than a web view holds: none is answered while its document lives,
                // except the oldest, let go to make room.
                {"wrong-keys", Wait::Nothing,
                 [this, refused, key] {
                   for (int i = 0; i < kHostileWrongKeys; ++i) {
                     const std::string tag = "wrong-key-" + std::to_string(i);
                     SendRequest(IpcPost(tag, refused, WrongKey(key()), "{}"));
                   }
                 }},
                {"large-body", Wait::Answer,
                 [this, refused, key] {
                   SendRequest(IpcPost("large-body", refused, key(),
                                       std::string(kHostileBodyBytes, ' ') + "{}"));
                 }},
                {"large-message", Wait::Script,
                 [this, key] {
                   Json message = {{"cmd", "plugin:window|internal_toggle_maximize"},
                                   {"callback", 61},
                                   {"error", 62},
                                   {"payload", std::string(kHostileBodyBytes, 'm')},
                                   {"__TRUSS_KEY__", key()}};
                   PostMessageText("large-message", message.dump());
                 }},
                // The page reloads itself: what its document left held goes with it.
                {"reload", Wait::Nothing, [this] { Navigate("reload", url_, true); }},
                step("close-main-window")};
      break;
    }
    case Scenario::RenderExited:
    case Scenario::RenderExitedKindOnly:
    case Scenario::HelpersExited:
    case Scenario::BrowserExited:
    case Scenario::BrowserExitedExitFirst:
    case Scenario::BrowserExitedBusy:
    case Scenario::BrowserExitedTwice:
    case Scenario::RenderExitedDuringStart:
    case Scenario::BrowserExitedDuringStart:
      PlayFailure(CurrentScenario().scenario,
                  std::wstring(kIpcOrigin) + std::wstring(kRefusedCommand));
      break;
    case Scenario::Page:
    case Scenario::OldRuntime:
    case Scenario::FailEnvironment:
    case Scenario::FailEnvironmentCall:
    case Scenario::FailController:
    case Scenario::FailEnvironmentOnce:
    case Scenario::FailSubscription:
    case Scenario::Late:
    case Scenario::LateController:
    case Scenario::SilentEnvironment:
    case Scenario::SilentController:
    case Scenario::SilentScript:
      break;
  }
}

void Page::PlayFailure(Scenario scenario, const std::wstring& refused) {
  const auto key = [this] { return webView_.key().value_or(""); };
  const auto step = [this](std::string_view name) {
    for (const Step& known : steps_) {
      if (known.name == name) return known;
    }
    return Step{std::string(name), Wait::Nothing, [] {}};
  };
  // Answered only when the web view has the key it had before the failure.
  const Step call = {"call-with-key", Wait::Answer, [this, refused, key] {
                       SendRequest(IpcPost("call-with-key", refused, key(), "{}"));
                     }};
  const Step renderer = {"renderer-dies", Wait::Nothing, [this, scenario] {
                           ProcessFailure failure =
                               Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                       COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, 5);
                           failure.kindOnly = scenario == Scenario::RenderExitedKindOnly;
                           rendererFailed_ = true;
                           webView_.RaiseProcessFailed(failure);
                         }};
  const Step browser = {"browser-dies", Wait::Nothing, [this, scenario] {
                          BrowserDies(webView_, scenario == Scenario::BrowserExitedExitFirst);
                        }};
  const Step helpers = {
      "helpers-die", Wait::Nothing, [this] {
        for (const ProcessFailure& failure :
             {Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED, 9),
              Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, 3, L"GPU process"),
              Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY, 1, L"Audio Service"),
              Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED, 2),
              Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_REASON_INTEGRITY_FAILURE, 4),
              Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                      COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, 259),
              Failure(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                      COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, 259)}) {
          webView_.RaiseProcessFailed(failure);
        }
      }};
  const bool recovered = generation_ > 1;
  const std::vector<Step> afterRecovery = {step("start-navigation"), call,
                                           step("close-main-window")};
  if (scenario == Scenario::RenderExited || scenario == Scenario::RenderExitedKindOnly) {
    steps_ = recovered ? afterRecovery
                       : std::vector<Step>{step("start-navigation"), step("preflight"), renderer};
  } else if (scenario == Scenario::BrowserExitedTwice) {
    // The second death ends the program; nobody closes the window.
    steps_ = {step("start-navigation"), step("preflight"), browser};
  } else if (scenario == Scenario::HelpersExited) {
    steps_ = {step("start-navigation"), step("preflight"), helpers, call,
              step("close-main-window")};
  } else if (scenario == Scenario::RenderExitedDuringStart ||
             scenario == Scenario::BrowserExitedDuringStart) {
    // The failure came before the first navigation.
    steps_ = afterRecovery;
  } else {
    steps_ = recovered ? afterRecovery
                       : std::vector<Step>{step("start-navigation"), step("preflight"), browser};
  }
}

void Page::Stop() {
  next_ = steps_.size();
  waiting_ = Wait::Nothing;
  if (watchdog_ != 0) CancelTimer(watchdog_);
  watchdog_ = 0;
}

void Page::Start() {
  if (!webView_.key()) LogViolation("no script registered before navigation carries the key");
  // The program is done creating its web view: where its windows, drop targets and focus are.
  Log(controller_.WindowsJson());
  Log({{"event", "page-started"},
       {"generation", generation_},
       {"key", webView_.key().value_or("")}});
  RunNext();
}

// Runs one step. waiting_ and the watchdog are set before run(), because an answer can arrive
// while run() is still on the stack; set afterwards, they would wait for something that has
// already happened.
void Page::RunNext() {
  if (next_ >= steps_.size()) return;
  // The reference stays valid because steps_ doesn't change after construction. next_ now points
  // past this step, which is why SendRequest looks at next_ - 1.
  Step& step = steps_[next_++];
  SetStep(step.name);
  Log({{"event", "page-step"}});
  waiting_ = step.wait;
  if (waiting_ != Wait::Nothing) {
    watchdog_ = PostTimer(
        [this] {
          // The timer has fired, so its id is cleared to keep StepDone from cancelling it later.
          watchdog_ = 0;
          waiting_ = Wait::Nothing;
          Log({{"event", "no-answer"}});
          RunNext();
        },
        kAnswerTimeoutMs);
  }
  step.run();
  if (step.wait == Wait::Nothing) StepDone();
}

// Can be reached from inside the program's own call to Deferral::Complete, so the next step is
// posted; run directly, it would nest in that unfinished call.
void Page::StepDone() {
  waiting_ = Wait::Nothing;
  if (watchdog_ != 0) CancelTimer(watchdog_);
  watchdog_ = 0;
  Post([this] { RunNext(); });
}

void Page::OnScriptExecuted() {
  if (waiting_ == Wait::Script) StepDone();
}

HeaderList Page::PageHeaders() const {
  return {
      {L"Accept", L"*/*"}, {L"Origin", origin_}, {L"Referer", url_}, {L"User-Agent", kUserAgent}};
}

// A bridge call over the custom scheme, as the transport script sends it: fetch's Headers
// hands the header names on in lower case.
RequestSpec Page::IpcPost(std::string tag, std::wstring uri, std::string key,
                          std::string body) const {
  HeaderList headers = PageHeaders();
  headers.push_back({L"content-type", L"application/json"});
  headers.push_back({L"truss-callback", std::to_wstring(kCallback)});
  headers.push_back({L"truss-error", std::to_wstring(kError)});
  headers.push_back({L"truss-invoke-key", Wide(key)});
  return {std::move(tag),     L"POST",         std::move(uri),
          std::move(headers), std::move(body), std::nullopt};
}

void Page::SendRequest(RequestSpec request) {
  Json line = {{"event", "request"},
               {"method", Utf8(request.method)},
               {"uri", Utf8(request.uri)},
               {"headers", HeadersJson(request.headers)}};
  if (request.body) line["bodyBytes"] = request.body->size();
  if (!webView_.Intercepts(request)) {
    line["event"] = "not-intercepted";
    Log(std::move(line));
    if (waiting_ == Wait::Answer) StepDone();
    return;
  }
  Log(std::move(line));
  const std::string tag = request.tag;
  auto* args = new RequestArgs(request, [this, tag](const Json&) {
    if (waiting_ == Wait::Answer && next_ > 0 && steps_[next_ - 1].name == tag) StepDone();
  });
  webView_.RaiseWebResourceRequested(args);
  args->Release();
}

void Page::Navigate(const std::string& tag, const std::wstring& uri, bool newDocument) {
  const UINT64 id = ++navigations_;
  auto* args = new NavigationArgs(tag, uri, id);
  webView_.RaiseNavigationStarting(args);
  const bool cancelled = args->cancelled();
  Log({{"event", "navigation"}, {"uri", Utf8(uri)}, {"cancelled", cancelled}});
  args->Release();
  if (cancelled || !newDocument) return;
  auto* loading = new ContentLoadingArgs(tag, id);
  webView_.RaiseContentLoading(loading);
  loading->Release();
}

void Page::PostMessageText(const std::string& tag, const std::string& text) {
  Log({{"event", "web-message"}, {"text", text}});
  const std::wstring wide = Wide(text);
  // Dumping the text as a JSON string adds quotes and escapes, so {"a":1} becomes "{\"a\":1}".
  // Both getters of MessageArgs thus return the same message, as JSON and as plain text.
  auto* args = new MessageArgs(tag, url_, Wide(Json(text).dump()), wide);
  webView_.RaiseWebMessageReceived(args);
  args->Release();
}

}  // namespace valdenne::tests::standin
