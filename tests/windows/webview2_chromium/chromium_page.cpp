// A web view's page in the runtime's Chromium: one page target, attached over a flat
// session, its cross-site frames auto-attached, the document scripts in every one of them,
// the browser-wide request interception routed to the web view's WebResourceRequested, and
// the runtime page script's binding for web messages and the page's own close.
//
// Where WebView2 documents a behaviour and plain Chromium differs, this plays WebView2's:
// see the "As WebView2" comments.

#include <memory>
#include <set>
#include <utility>

#include "chromium_browser.h"
#include "generated/chromium_runtime_scripts.h"
#include "host/chromium/devtools_framing.h"
#include "host/chromium/webview_page.h"
#include "standin_webview.h"

namespace valdenne::tests::chromium {
namespace {

using standin::Completion;
using standin::Controller;
using standin::HeaderList;
using standin::Json;
using standin::Log;
using standin::RequestSpec;
using standin::Utf8;
using standin::WebView;
using standin::Wide;

constexpr HRESULT kBrowserGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// VALDENNE_WEBVIEW2_LATE_WEBVIEW=1: chrome.webview appears only once a top document has
// loaded, as in runtime 142 (the page script's own part, runtime_page.js).
bool LateWebview() {
  wchar_t value[4];
  const DWORD length = GetEnvironmentVariableW(L"VALDENNE_WEBVIEW2_LATE_WEBVIEW", value, 4);
  return length == 1 && value[0] == L'1';
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT ContextOf(const std::string& type) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> kContexts = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      // A CORS preflight is handed over in the context of the request it is for.
      {"Preflight", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
  };
  const auto found = kContexts.find(type);
  return found == kContexts.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : found->second;
}

// Target.targetCrashed's status, as Chromium names its termination statuses.
COREWEBVIEW2_PROCESS_FAILED_REASON ReasonOf(const std::string& status) {
  if (status.find("killed") != std::string::npos)
    return COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED;
  if (status.find("crash") != std::string::npos) return COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
  if (status.find("oom") != std::string::npos || status.find("memory") != std::string::npos) {
    return COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY;
  }
  if (status.find("launch") != std::string::npos) {
    return COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED;
  }
  if (status.find("integrity") != std::string::npos) {
    return COREWEBVIEW2_PROCESS_FAILED_REASON_INTEGRITY_FAILURE;
  }
  if (status.find("abnormal") != std::string::npos) {
    return COREWEBVIEW2_PROCESS_FAILED_REASON_ABNORMAL_EXIT;
  }
  if (status.find("normal") != std::string::npos)
    return COREWEBVIEW2_PROCESS_FAILED_REASON_NORMAL_EXIT;
  return COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
}

// How long a page session's crash waits for the browser's own report of it, which names
// the reason.
constexpr UINT kCrashReportWaitMs = 300;
// The function of runtime_page.js that holds a navigation without a request.
constexpr char kNavigationHold[] = "runtimeHoldsTheNavigation";

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// As WebView2: the request as the page made it, before the network stack adds what it
// adds on sending (the body's length among them).
HeaderList RequestHeaders(const DevToolsJson& request) {
  HeaderList headers;
  const auto found = request.find("headers");
  if (found == request.end() || !found->is_object()) return headers;
  for (const auto& [name, value] : found->items()) {
    if (!value.is_string() || SameName(name, "Content-Length")) continue;
    headers.push_back({Wide(name), Wide(value.get<std::string>())});
  }
  return headers;
}

// The body's exact bytes; none when the browser has a body it didn't hand over.
std::optional<std::string> RequestBody(const DevToolsJson& request) {
  if (!request.value("hasPostData", false)) return std::nullopt;
  if (const auto entries = request.find("postDataEntries");
      entries != request.end() && entries->is_array()) {
    std::string body;
    for (const DevToolsJson& entry : *entries) {
      const auto bytes = entry.find("bytes");
      if (bytes == entry.end() || !bytes->is_string()) return std::nullopt;
      std::optional<std::string> decoded =
          host::chromium::Base64Decode(bytes->get_ref<const std::string&>());
      if (!decoded) return std::nullopt;
      body += *decoded;
    }
    return body;
  }
  if (const auto text = request.find("postData"); text != request.end() && text->is_string()) {
    return text->get<std::string>();
  }
  return std::nullopt;
}

// "scheme://host[:port]" of an absolute URL (a blob's, of the URL inside); the whole text
// when it has none.
std::string OriginOf(std::string_view url) {
  if (url.starts_with("blob:")) url.remove_prefix(5);
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::string(url);
  const std::size_t path = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, path));
}

// As WebView2 hands them over: who made a worker's requests.
std::optional<UINT32> WorkerSourceKind(const std::string& type) {
  if (type == "worker") return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  if (type == "shared_worker") return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
  if (type == "service_worker") {
    return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
  }
  return std::nullopt;
}

class ChromiumPage final : public standin::PageBackend, public BrowserClient {
  // Callbacks that may outlive the page run only while it lives.
  template <typename F>
  auto Guarded(F f) {
    return [alive = std::weak_ptr<bool>(alive_), f = std::move(f)](auto&&... args) mutable {
      if (auto live = alive.lock(); live && *live) f(std::forward<decltype(args)>(args)...);
    };
  }

 public:
  ChromiumPage(WebView& webView, Controller&)
      : webView_(webView),
        browser_(Browser::Current()),
        channel_("__runtimeChannel"),
        alive_(std::make_shared<bool>(true)) {
    if (browser_ == nullptr) return;
    browser_->AddClient(this);
    ++pendingSetup_;
    browser_->UpdateInterception(Guarded([this] { SetupDone(); }));
    ++pendingSetup_;
    // The browser's first page (a shown browser's app window, without tabs or address bar,
    // as a web view has none) serves the first web view; later ones get pages of their own.
    std::vector<std::string> initial = browser_->TakeInitialTargets();
    if (!initial.empty()) {
      targetId_ = initial.front();
      for (std::size_t i = 1; i < initial.size(); ++i) {
        browser_->Send("Target.closeTarget", {{"targetId", initial[i]}});
      }
      Attach();
      return;
    }
    browser_->Send("Target.createTarget", {{"url", "about:blank"}}, {},
                   Guarded([this](const DevToolsJson& result, const DevToolsJson* error) {
                     if (error != nullptr) return Failed("the page target", *error);
                     targetId_ = result.value("targetId", "");
                     Attach();
                   }));
  }

  ~ChromiumPage() override {
    *alive_ = false;
    if (browser_ != nullptr) browser_->RemoveClient(this);
  }

  void Navigate(const std::wstring& uri) override {
    // The scripts and filters must be in place when the document loads.
    WhenSettled([this, url = Utf8(uri)] {
      if (closed_) return;
      AddOwnScript();
      ApplySettings();
      browser_->Send("Page.navigate", {{"url", url}}, sessionId_);
    });
  }

  void AddScript(int, const std::wstring& script, Completion confirmed) override {
    const std::string source = Utf8(script);
    scripts_.push_back(source);
    ++pendingSetup_;
    WhenAttached([this, source, confirmed = std::move(confirmed)]() mutable {
      AddOwnScript();
      for (const auto& [sessionId, frame] : frameSessions_) {
        browser_->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, sessionId);
      }
      browser_->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, sessionId_,
                     Guarded([this, confirmed = std::move(confirmed)](const DevToolsJson& result,
                                                                      const DevToolsJson* error) {
                       SetupDone();
                       if (confirmed) {
                         confirmed(error == nullptr ? S_OK : E_FAIL,
                                   Wide(result.value("identifier", "")));
                       }
                     }));
    });
  }

  void ExecuteScript(const std::wstring& script, Completion done) override {
    WhenAttached([this, expression = Utf8(script), done = std::move(done)]() mutable {
      // As WebView2: the top document's main world; the result as JSON, "null" for what
      // JSON can't carry and for a script that threw.
      browser_->Send(
          "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, sessionId_,
          [done = std::move(done)](const DevToolsJson& result, const DevToolsJson* error) {
            if (!done) return;
            // As WebView2: a value JSON can't carry (one the browser won't return by value)
            // is "null"; only a browser that's gone fails the call.
            if (error != nullptr) return done(Browser::Current() ? S_OK : E_FAIL, L"null");
            const DevToolsJson& value = result.value("result", DevToolsJson::object());
            if (result.contains("exceptionDetails") || !value.contains("value")) {
              return done(S_OK, L"null");
            }
            done(S_OK,
                 Wide(value["value"].dump(-1, ' ', false, DevToolsJson::error_handler_t::replace)));
          });
    });
  }

  void PostWebMessage(const std::wstring& message, bool isString) override {
    // A JSON message is a JavaScript literal as it stands; a string one becomes one.
    const std::string data = isString ? DevToolsJson(Utf8(message)).dump() : Utf8(message);
    const std::string expression = channel_.Delivery(data);
    WhenAttached([this, expression] {
      browser_->Send("Runtime.evaluate", {{"expression", expression}}, sessionId_);
    });
  }

  void Reload() override {
    WhenAttached([this] { browser_->Send("Page.reload", DevToolsJson::object(), sessionId_); });
  }

  void OnBrowserGone(int exitStatus) override {
    if (closed_) return;
    // The shell's status: 128 + the signal that ended it.
    COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
    if (exitStatus == 128 + 9 || exitStatus == 128 + 15) {
      reason = COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED;
    } else if (exitStatus > 128) {
      reason = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    }
    webView_.RaiseProcessFailed({COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, reason,
                                 exitStatus, L"", L"", false});
  }

  void OnGpuProcessGone() override {
    if (closed_) return;
    // Its exit status is the browser's alone; DevTools doesn't pass it on, 1 stands for it.
    webView_.RaiseProcessFailed({COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
                                 COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED, 1, L"", L"",
                                 false});
  }

  void FiltersChanged() override {
    if (browser_ == nullptr) return;
    ++pendingSetup_;
    browser_->UpdateInterception(Guarded([this] { SetupDone(); }));
  }

  void BoundsChanged(const RECT& bounds) override {
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0) return;
    // The page gets the web view's size, shown or headless.
    WhenAttached([this, width, height] {
      browser_->Send(
          "Browser.getWindowForTarget", {{"targetId", targetId_}}, {},
          Guarded([this, width, height](const DevToolsJson& result, const DevToolsJson* error) {
            if (error != nullptr) return;
            browser_->Send("Browser.setWindowBounds",
                           {{"windowId", result.value("windowId", 0)},
                            {"bounds", {{"width", width}, {"height", height}}}});
          }));
    });
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (browser_ == nullptr) return;
    browser_->RemoveClient(this);
    // The controller's Close ends the page.
    if (!targetId_.empty()) browser_->Send("Target.closeTarget", {{"targetId", targetId_}});
    queued_.clear();
    settled_.clear();
  }

  std::vector<std::wstring> Filters() const override { return webView_.FilterUris(); }

  bool OnEvent(const std::string& method, const DevToolsJson& params,
               const std::string& sessionId) override {
    if (closed_) return false;
    if (method == "Fetch.requestPaused") {
      if (!Owns(params.value("frameId", ""))) return false;
      OnRequestPaused(params);
      return true;
    }
    if (method == "Target.targetCreated") {
      const DevToolsJson& info = params["targetInfo"];
      if (!targetId_.empty() && info.value("openerId", "") == targetId_ &&
          info.value("type", "") == "page") {
        popups_.push_back(info.value("targetId", ""));
        MatchPopups();
      }
      // Shared and service workers belong to no frame: the page's are those of its
      // documents' origins.
      const std::string type = info.value("type", "");
      if ((type == "shared_worker" || type == "service_worker") && ServesOrigin(info)) {
        workers_[info.value("targetId", "")] = *WorkerSourceKind(type);
      }
      return false;
    }
    if (method == "Target.targetDestroyed") {
      workers_.erase(params.value("targetId", ""));
      return false;
    }
    if (method == "Target.targetCrashed") {
      const std::string targetId = params.value("targetId", "");
      if (!Owns(targetId)) return false;
      ++reportedCrashes_[targetId];
      RaiseCrash(targetId, ReasonOf(params.value("status", "")), params.value("errorCode", 0));
      return true;
    }
    const bool page = !sessionId_.empty() && sessionId == sessionId_;
    const bool frame = frameSessions_.contains(sessionId);
    if ((page || frame) && method == "Inspector.targetCrashed") {
      // Every session of the renderer hears it; the browser's report may come first or not
      // at all.
      const std::string targetId = page ? targetId_ : frameSessions_[sessionId];
      ++sessionCrashes_[targetId];
      standin::PostTimer(Guarded([this, targetId] {
                           RaiseCrash(targetId, COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED, 1);
                         }),
                         kCrashReportWaitMs);
      return true;
    }
    if (method == "Target.detachedFromTarget") {
      frameSessions_.erase(params.value("sessionId", ""));
      return false;
    }
    if (!page && !frame) return false;
    if (method == "Target.attachedToTarget") {
      OnAttachedToTarget(params);
    } else if (method == "Page.frameAttached") {
      frames_.insert(params.value("frameId", ""));
    } else if (method == "Page.frameNavigated") {
      const DevToolsJson& info = params["frame"];
      const std::string id = info.value("id", "");
      frames_.insert(id);
      frameUrls_[id] = info.value("url", "") + info.value("urlFragment", "");
      // As WebView2: ContentLoading once a new top-level document replaces the old one;
      // a navigation that ends as a download or a 204 commits none.
      if (page && id == targetId_) {
        webView_.NoteSource(Wide(frameUrls_[id]));
        auto* args = new standin::ContentLoadingArgs(
            "content-loading-" + std::to_string(++contentLoadings_), navigations_);
        webView_.RaiseContentLoading(args);
        args->Release();
        if (closed_) return true;
      }
    } else if (method == "Page.navigatedWithinDocument") {
      frameUrls_[params.value("frameId", "")] = params.value("url", "");
    } else if (method == "Page.frameDetached" && params.value("reason", "") == "remove") {
      frames_.erase(params.value("frameId", ""));
      frameUrls_.erase(params.value("frameId", ""));
    } else if (page && method == "Runtime.executionContextCreated") {
      const DevToolsJson& context = params["context"];
      const DevToolsJson& aux = context.value("auxData", DevToolsJson::object());
      if (aux.value("isDefault", false)) {
        contexts_[context.value("id", 0LL)] = aux.value("frameId", "");
      }
    } else if (page && method == "Runtime.executionContextDestroyed") {
      contexts_.erase(params.value("executionContextId", 0LL));
    } else if (page && method == "Runtime.executionContextsCleared") {
      contexts_.clear();
    } else if (method == "Runtime.bindingCalled") {
      OnBindingCalled(params, sessionId, page);
    } else if (page && method == "Page.windowOpen") {
      OnWindowOpen(params);
    } else if (page && method == "Page.frameStartedNavigating") {
      OnFrameStartedNavigating(params);
    } else if (page && method == "Debugger.paused") {
      OnPaused(params);
    } else if (method == "Page.javascriptDialogOpening") {
      // As WebView2's default dialog, which its user dismisses: the page goes on.
      Log({{"event", "script-dialog"},
           {"type", params.value("type", "")},
           {"message", params.value("message", "")}});
      browser_->Send("Page.handleJavaScriptDialog", {{"accept", false}}, sessionId);
    }
    return true;
  }

 private:
  // One ProcessFailed per renderer death, however many reports of it come.
  void RaiseCrash(const std::string& targetId, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
                  int exitCode) {
    const int deaths = std::max(reportedCrashes_[targetId], sessionCrashes_[targetId]);
    if (closed_ || raisedCrashes_[targetId] >= deaths) return;
    ++raisedCrashes_[targetId];
    const auto kind = targetId == targetId_
                          ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                          : COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED;
    webView_.RaiseProcessFailed({kind, reason, exitCode, L"", L"", false});
  }

  void Failed(const char* what, const DevToolsJson& error) {
    Say(std::string("the browser refused ") + what + ": " + error.dump());
  }

  void Attach() {
    browser_->Send("Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}}, {},
                   Guarded([this](const DevToolsJson& result, const DevToolsJson* error) {
                     if (error != nullptr) return Failed("the page's session", *error);
                     sessionId_ = result.value("sessionId", "");
                     SetUpSession(sessionId_, true);
                     attached_ = true;
                     std::vector<std::function<void()>> queued = std::move(queued_);
                     for (auto& task : queued) task();
                     SetupDone();
                   }));
  }

  // The runtime's page script with its configuration.
  std::string OwnScript() const {
    // As WebView2: the settings as they stand when the page gets its first document script
    // or navigation (the program puts them before either).
    const standin::Settings& settings = webView_.settings();
    const DevToolsJson config = {
        {"lateWebview", LateWebview()},
        {"contextMenus", settings.Flag("AreDefaultContextMenusEnabled")},
        {"zoomControl", settings.Flag("IsZoomControlEnabled")},
        {"pinchZoom", settings.Flag("IsPinchZoomEnabled")},
        {"devTools", settings.Flag("AreDevToolsEnabled")},
        {"browserKeys", settings.Flag("AreBrowserAcceleratorKeysEnabled")}};
    return channel_.Script(config, kRuntimePage);
  }

  // As WebView2: the user agent and scripts as the settings say, from the next document on.
  void ApplySettings() {
    const standin::Settings& settings = webView_.settings();
    if (settings.userAgent() != standin::kUserAgent) {
      browser_->Send("Emulation.setUserAgentOverride", {{"userAgent", Utf8(settings.userAgent())}},
                     sessionId_);
    }
    browser_->Send("Emulation.setScriptExecutionDisabled",
                   {{"value", !settings.Flag("IsScriptEnabled")}}, sessionId_);
  }

  // The top document's runtime script goes first, before the program's first script or
  // navigation, with the settings the program has put by then.
  void AddOwnScript() {
    if (std::exchange(ownScriptAdded_, true)) return;
    browser_->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", OwnScript()}}, sessionId_);
  }

  // A session's set-up: the runtime's page script first, then the program's, in order.
  void SetUpSession(const std::string& sessionId, bool top) {
    browser_->Send("Page.enable", DevToolsJson::object(), sessionId);
    if (top) {
      browser_->Send("Runtime.enable", DevToolsJson::object(), sessionId);
      // For the navigations the page script holds.
      browser_->Send("Debugger.enable", DevToolsJson::object(), sessionId);
    }
    browser_->Send("Runtime.addBinding", {{"name", channel_.binding()}}, sessionId);
    if (!top) {
      browser_->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", OwnScript()}}, sessionId);
      for (const std::string& source : scripts_) {
        browser_->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, sessionId);
      }
    }
    // Cross-site frames run in other processes, each its own target: held until their
    // scripts are in.
    browser_->Send("Target.setAutoAttach",
                   {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                   sessionId);
  }

  void OnAttachedToTarget(const DevToolsJson& params) {
    const std::string sessionId = params.value("sessionId", "");
    const DevToolsJson& info = params["targetInfo"];
    if (info.value("type", "") != "iframe") {
      // Workers reach the filters through the browser-wide interception, their requests
      // marked with the worker's target id.
      if (const std::optional<UINT32> kind = WorkerSourceKind(info.value("type", ""))) {
        workers_[info.value("targetId", "")] = *kind;
      }
      browser_->Send("Runtime.runIfWaitingForDebugger", DevToolsJson::object(), sessionId);
      browser_->Send("Target.detachFromTarget", {{"sessionId", sessionId}});
      return;
    }
    const std::string targetId = info.value("targetId", "");
    frameSessions_[sessionId] = targetId;
    frames_.insert(targetId);  // a cross-site frame's target carries its frame's id
    frameUrls_[targetId] = info.value("url", "");
    SetUpSession(sessionId, false);
    browser_->Send("Runtime.runIfWaitingForDebugger", DevToolsJson::object(), sessionId);
  }

  bool Owns(const std::string& frameId) const {
    return !targetId_.empty() &&
           (frameId == targetId_ || frames_.contains(frameId) || workers_.contains(frameId));
  }

  bool ServesOrigin(const DevToolsJson& info) const {
    const std::string origin = OriginOf(info.value("url", ""));
    for (const auto& [frame, url] : frameUrls_) {
      if (OriginOf(url) == origin) return true;
    }
    return false;
  }

  void OnRequestPaused(const DevToolsJson& params) {
    const std::string requestId = params.value("requestId", "");
    const std::string frameId = params.value("frameId", "");
    const std::string type = params.value("resourceType", "");
    const DevToolsJson& request = params["request"];
    const std::string url = request.value("url", "") + request.value("urlFragment", "");

    RequestSpec spec;
    spec.tag = "request-" + std::to_string(++requests_);
    spec.method = Wide(request.value("method", ""));
    spec.uri = Wide(url);
    spec.headers = RequestHeaders(request);
    spec.body = RequestBody(request);
    spec.context = ContextOf(type);
    if (const auto worker = workers_.find(frameId); worker != workers_.end()) {
      spec.sourceKind = worker->second;
      spec.beyondOlderFilter = true;
    } else if (frameId != targetId_) {
      const DevToolsJson headers = request.value("headers", DevToolsJson::object());
      const auto origin = headers.find("Origin");
      const bool sandboxed =
          origin != headers.end() && origin->is_string() && origin->get<std::string>() == "null";
      spec.beyondOlderFilter =
          sandboxed || OriginOf(frameUrls_[frameId]) != OriginOf(frameUrls_[targetId_]);
    }

    if (type == "Document" && frameId == targetId_) {
      // As WebView2: NavigationStarting for each top-level navigation, redirects too,
      // before anything is sent; its cancel ends the navigation and keeps the old page.
      // One already asked about when it started takes that answer.
      bool cancelled = false;
      const bool redirected = params.contains("redirectedRequestId");
      if (announced_ && announced_->first == url && !redirected) {
        cancelled = announced_->second;
      } else {
        cancelled = AskNavigationStarting(spec.uri, redirected);
      }
      announced_.reset();
      if (closed_) return;
      if (cancelled) {
        browser_->Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
        return;
      }
    }
    if (!webView_.Intercepts(spec)) {
      browser_->ContinueUnseen(requestId, url);
      return;
    }
    Json line = {{"event", "request"}, {"method", Utf8(spec.method)}, {"uri", url}, {"type", type}};
    if (spec.body) line["bodyBytes"] = spec.body->size();
    Log(std::move(line));
    auto* args = new standin::RequestArgs(
        spec, Guarded([this, requestId, method = spec.method, uri = url](const Json& answer) {
          Answer(requestId, Utf8(method), uri, answer);
        }));
    webView_.RaiseWebResourceRequested(args);
    args->Release();
  }

  bool AskNavigationStarting(const std::wstring& uri, bool redirected = false) {
    // As WebView2: a redirect keeps its navigation's id.
    const UINT64 id = redirected ? navigations_ : ++navigations_;
    auto* args =
        new standin::NavigationArgs("navigation-" + std::to_string(id), uri, id, redirected);
    webView_.RaiseNavigationStarting(args);
    const bool cancelled = args->cancelled();
    args->Release();
    Log({{"event", "navigation"},
         {"uri", Utf8(uri)},
         {"redirected", redirected},
         {"cancelled", cancelled}});
    return cancelled;
  }

  // Every top-level navigation is asked about as it starts, before its request: some have
  // none to hold (about:, data:, blob:, steps through the history that the back-forward
  // cache may serve, and those a service worker serves). A cancel stops them; the request,
  // if one comes, takes the answer.
  void OnFrameStartedNavigating(const DevToolsJson& params) {
    if (params.value("frameId", "") != targetId_) return;
    const std::string type = params.value("navigationType", "");
    // As WebView2, which raises nothing for a fragment or the history API.
    if (type == "sameDocument" || type == "historySameDocument") return;
    announced_.reset();
    const std::string url = params.value("url", "");
    if (std::exchange(held_, std::nullopt) == url) {
      announced_ = std::make_pair(url, false);
      return;
    }
    const bool cancelled = AskNavigationStarting(Wide(url));
    announced_ = std::make_pair(url, cancelled);
    if (cancelled && !closed_)
      browser_->Send("Page.stopLoading", DevToolsJson::object(), sessionId_);
  }

  // The page script stops at its navigation hold with the navigation not yet begun: the
  // host's answer is given before it goes on, so that a cancel always holds. The hold
  // stops again until the answer is in. Any other stop is the page's own `debugger`
  // statement, which a runtime without DevTools open passes over.
  void OnPaused(const DevToolsJson& params) {
    const DevToolsJson frames = params.value("callFrames", DevToolsJson::array());
    if (frames.empty() || frames[0].value("functionName", "") != kNavigationHold) {
      browser_->Send("Debugger.resume", DevToolsJson::object(), sessionId_);
      return;
    }
    const std::string frame = frames[0].value("callFrameId", "");
    if (heldAnswer_) return GiveHeldAnswer(frame);
    browser_->Send("Debugger.evaluateOnCallFrame",
                   {{"callFrameId", frame}, {"expression", "url"}, {"returnByValue", true}},
                   sessionId_,
                   Guarded([this, frame](const DevToolsJson& result, const DevToolsJson* error) {
                     const DevToolsJson value = result.value("result", DevToolsJson::object());
                     // Not stopped any more: asked at the next stop.
                     if (error != nullptr || !value.value("value", DevToolsJson()).is_string())
                       return;
                     const std::string url = value["value"].get<std::string>();
                     heldAnswer_ = AskNavigationStarting(Wide(url));
                     if (closed_) return;
                     if (!*heldAnswer_) held_ = url;  // asked already when it starts
                     GiveHeldAnswer(frame);
                   }));
  }

  void GiveHeldAnswer(const std::string& frame) {
    const std::string expression = std::string("answer.cancelled = ") +
                                   (*heldAnswer_ ? "true" : "false") + ", answer.given = true";
    browser_->Send("Debugger.evaluateOnCallFrame",
                   {{"callFrameId", frame}, {"expression", expression}}, sessionId_,
                   Guarded([this](const DevToolsJson&, const DevToolsJson* error) {
                     if (error == nullptr) heldAnswer_.reset();
                   }));
    browser_->Send("Debugger.resume", DevToolsJson::object(), sessionId_);
  }

  void Answer(const std::string& requestId, const std::string& method, const std::string& uri,
              const Json& answer) {
    if (closed_) return;
    if (answer.contains("response") && answer["response"].is_null()) {
      // A real runtime now sends the request on to the network, where for the shell's
      // schemes any local program may answer: recorded, and kept from leaving.
      ReportBrokenRule(
          "a deferral completed without a response would send the request on "
          "to the network",
          {{"method", method}, {"uri", uri}});
      browser_->Send("Fetch.failRequest",
                     {{"requestId", requestId}, {"errorReason", "BlockedByClient"}});
      return;
    }
    DevToolsJson headers = DevToolsJson::array();
    for (const Json& pair : answer.value("headers", Json::array())) {
      headers.push_back(
          {{"name", pair[0].get<std::string>()}, {"value", pair[1].get<std::string>()}});
    }
    DevToolsJson params = {
        {"requestId", requestId},
        {"responseCode", answer.value("status", 200)},
        {"responseHeaders", headers},
        {"body", host::chromium::Base64Encode(answer.value("body", std::string()))}};
    const std::string reason = answer.value("reason", std::string());
    if (!reason.empty()) params["responsePhrase"] = reason;
    // The browser's CORS checks apply to the answer as to any response.
    browser_->Send("Fetch.fulfillRequest", std::move(params), {},
                   Guarded([this, requestId, uri](const DevToolsJson&, const DevToolsJson* error) {
                     if (error == nullptr) return;
                     // As WebView2: an answer for a request that went with its document
                     // (a held one let go once the next document is in) goes nowhere.
                     if (error->value("message", "") == "Invalid InterceptionId.") return;
                     Say("the browser refused the answer to " + uri + ": " + error->dump());
                     browser_->Send("Fetch.failRequest",
                                    {{"requestId", requestId}, {"errorReason", "Failed"}});
                   }));
  }

  void OnBindingCalled(const DevToolsJson& params, const std::string& sessionId, bool page) {
    if (params.value("name", "") != channel_.binding()) return;
    // Every document's page script waits for what it sent to be read.
    Acknowledge({sessionId, params.value("executionContextId", 0LL)});
    if (!page) return;
    const std::optional<DevToolsJson> envelope = channel_.Read(params.value("payload", ""));
    if (!envelope) return;
    const DevToolsJson& payload = *envelope;
    // As WebView2: only the top document's main world raises the web view's events.
    const auto context = contexts_.find(params.value("executionContextId", 0LL));
    if (context == contexts_.end() || context->second != targetId_) return;
    const std::string kind = payload.value("kind", "");
    if (kind == "message") {
      const DevToolsJson& data = payload["data"];
      std::optional<std::wstring> text;
      if (data.is_string()) text = Wide(data.get<std::string>());
      const std::wstring json =
          Wide(data.dump(-1, ' ', false, DevToolsJson::error_handler_t::replace));
      auto* args = new standin::MessageArgs("message-" + std::to_string(++messages_),
                                            Wide(frameUrls_[targetId_]), json, text);
      webView_.RaiseWebMessageReceived(args);
      args->Release();
    } else if (kind == "close") {
      // The page began at about:blank, whose entry stays in its history.
      if (host::chromium::ScriptMayClose(payload["data"], 1)) webView_.RaiseWindowCloseRequested();
    }
  }

  void Acknowledge(const host::chromium::PageChannel::Context& context) {
    if (std::optional<std::string> expression = channel_.MessageRead(context)) {
      SendAcknowledgement(context, *expression);
    }
  }

  void SendAcknowledgement(const host::chromium::PageChannel::Context& context,
                           const std::string& expression) {
    // What was read while this one was on its way goes with its answer.
    browser_->Send("Runtime.evaluate", {{"expression", expression}, {"contextId", context.second}},
                   context.first,
                   Guarded([this, context](const DevToolsJson&, const DevToolsJson*) {
                     if (closed_) return;
                     if (std::optional<std::string> next = channel_.Answered(context)) {
                       SendAcknowledgement(context, *next);
                     }
                   }));
  }

  void OnWindowOpen(const DevToolsJson& params) {
    auto* args = new standin::NewWindowArgs("new-window-" + std::to_string(++newWindows_),
                                            Wide(params.value("url", "")));
    webView_.RaiseNewWindowRequested(args);
    INT32 handled = 0;
    args->get_Handled(&handled);
    args->Release();
    // As WebView2: a handled request opens no window (Chromium has opened it already, so
    // it goes again at once); an unhandled one opens a window of the runtime's own.
    decisions_.push_back(handled != 0);
    MatchPopups();
  }

  void MatchPopups() {
    while (!decisions_.empty() && !popups_.empty()) {
      if (decisions_.front()) browser_->Send("Target.closeTarget", {{"targetId", popups_.front()}});
      decisions_.erase(decisions_.begin());
      popups_.erase(popups_.begin());
    }
  }

  void WhenAttached(std::function<void()> task) {
    if (browser_ == nullptr || closed_) return;
    if (attached_) {
      task();
    } else {
      queued_.push_back(std::move(task));
    }
  }

  void WhenSettled(std::function<void()> task) {
    if (browser_ == nullptr || closed_) return;
    if (attached_ && pendingSetup_ == 0) {
      task();
    } else {
      settled_.push_back(std::move(task));
    }
  }

  void SetupDone() {
    if (--pendingSetup_ > 0 || !attached_) return;
    std::vector<std::function<void()>> settled = std::move(settled_);
    for (auto& task : settled) task();
  }

  WebView& webView_;
  Browser* browser_;
  host::chromium::PageChannel channel_;
  std::shared_ptr<bool> alive_;
  std::string targetId_;
  std::string sessionId_;
  bool attached_ = false;
  bool closed_ = false;
  bool ownScriptAdded_ = false;
  int pendingSetup_ = 0;
  std::vector<std::function<void()>> queued_;
  std::vector<std::function<void()>> settled_;
  std::vector<std::string> scripts_;
  std::map<std::string, std::string> frameSessions_;  // session id -> frame target id
  std::set<std::string> frames_;
  std::map<std::string, std::string> frameUrls_;
  std::map<long long, std::string> contexts_;  // default worlds of the page -> frame id
  std::map<std::string, UINT32> workers_;      // worker target id -> its requests' source kind
  std::vector<bool> decisions_;                // handled, per NewWindowRequested
  std::vector<std::string> popups_;            // windows the page opened
  UINT64 navigations_ = 0;
  std::optional<std::pair<std::string, bool>> announced_;  // a started navigation, cancelled
  std::optional<std::string> held_;  // a held navigation the host let go, yet to start
  std::optional<bool> heldAnswer_;   // cancelled, for a held navigation yet to take it
  // Renderer deaths by target: reported by the browser, by the target's sessions, raised.
  std::map<std::string, int> reportedCrashes_;
  std::map<std::string, int> sessionCrashes_;
  std::map<std::string, int> raisedCrashes_;
  int requests_ = 0;
  int messages_ = 0;
  int newWindows_ = 0;
  int contentLoadings_ = 0;
};

}  // namespace
}  // namespace valdenne::tests::chromium

namespace valdenne::tests::standin {

std::unique_ptr<PageBackend> MakePage(WebView& webView, Controller& controller) {
  return std::make_unique<chromium::ChromiumPage>(webView, controller);
}

}  // namespace valdenne::tests::standin
