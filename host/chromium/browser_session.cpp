#include "host/chromium/browser_session.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace valdenne::host::chromium {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kShutdownTimeout = seconds(10);
constexpr auto kPlaceInterval = seconds(1);

// Chromium's termination status names (Target.targetCrashed's `status`).
ProcessFailedReason ReasonOfStatus(const std::string& status) {
  if (status == "killed") return ProcessFailedReason::Terminated;
  if (status == "crashed") return ProcessFailedReason::Crashed;
  if (status == "oom") return ProcessFailedReason::OutOfMemory;
  if (status == "launch failed") return ProcessFailedReason::LaunchFailed;
  if (status == "abnormal") return ProcessFailedReason::AbnormalExit;
  if (status == "normal") return ProcessFailedReason::NormalExit;
  if (status == "integrity failure") return ProcessFailedReason::IntegrityFailure;
  return ProcessFailedReason::Unexpected;
}

ProcessFailedArgs BrowserExit(std::optional<int> waitStatus) {
  ProcessFailedArgs args{
      ProcessFailedKind::BrowserProcessExited, ProcessFailedReason::Unexpected, std::nullopt, {}};
  if (!waitStatus) return args;
  if (WIFSIGNALED(*waitStatus)) {
    const int signal = WTERMSIG(*waitStatus);
    args.reason = signal == SIGKILL || signal == SIGTERM ? ProcessFailedReason::Terminated
                                                         : ProcessFailedReason::Crashed;
    args.exitCode = 128 + signal;
  } else if (WIFEXITED(*waitStatus)) {
    args.reason = ProcessFailedReason::AbnormalExit;
    args.exitCode = WEXITSTATUS(*waitStatus);
  }
  return args;
}

// A browser that is killed leaves its folder in the temporary folder (where its profile's
// SingletonSocket points); nothing else removes it.
void RemoveTemporaryFolder(const std::string& userDataFolder) {
  std::error_code error;
  const std::filesystem::path socket = std::filesystem::read_symlink(
      std::filesystem::path(userDataFolder) / "SingletonSocket", error);
  if (error) return;
  const std::filesystem::path folder = socket.parent_path();
  const std::string name = folder.filename().string();
  if (!name.starts_with("org.chromium.Chromium.") && !name.starts_with(".org.chromium.Chromium.")) {
    return;
  }
  std::filesystem::remove_all(folder, error);
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace

BrowserSession::BrowserSession(PollEventLoop& loop, ChildProcess process,
                               std::string userDataFolder, std::shared_ptr<ProfileWindow> window)
    : loop_(loop),
      process_(std::move(process)),
      userDataFolder_(std::move(userDataFolder)),
      window_(std::move(window)),
      dropBindingName_("__engineDrops" + RandomHex(8)) {}

BrowserSession::~BrowserSession() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  Shutdown();
}

Result<void> BrowserSession::Connect(UniqueFd toBrowser, UniqueFd fromBrowser) {
  connection_ =
      std::make_unique<DevToolsConnection>(loop_, std::move(toBrowser), std::move(fromBrowser));
  connection_->SetEventHandler(
      [this](const std::string& method, const Json& params, const std::string& sessionId) {
        OnEvent(method, params, sessionId);
      });
  connection_->SetClosedHandler([this](const std::string& why) { OnConnectionClosed(why); });
  Result<Json> version = connection_->Call("Browser.getVersion", Json::object(), {}, kStartTimeout);
  if (!version) return std::move(version).take_error();
  Result<Json> discover = connection_->Call("Target.setDiscoverTargets", {{"discover", true}});
  if (!discover) return std::move(discover).take_error();
  return {};
}

void BrowserSession::SetWindowLink(std::shared_ptr<EngineWindowLink> link) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  link_ = std::move(link);
  if (!link_) return;
  // The window owns the browser's end: it holds the session until it is destroyed, even
  // when the host drops the controller first (the page closed itself).
  link_->engine = shared_from_this();
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  link_->closeEngineWindow = [weak] {
    if (auto session = weak.lock()) session->Shutdown();
  };
  link_->clearEngineWindow = [weak] {
    if (auto session = weak.lock()) session->ClearPage();
  };
  link_->replaceDropHandling = [weak] {
    // A failure leaves the engine's own drop handling, as a failed replacement does on
    // Windows.
    if (auto session = weak.lock()) (void)session->ReplaceDropHandling();
  };
}

void BrowserSession::Shutdown() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_) return;
  shuttingDown_ = true;
  detached_ = true;
  // Ended: the session no longer needs the window, which breaks the ownership cycle.
  link_.reset();
  if (!process_) return;
  // Only an orderly close makes Chromium write its cookies; a signal loses them.
  if (connection_ && !connection_->closed()) connection_->Send("Browser.close", Json::object());
  auto deadline = std::chrono::steady_clock::now() + kShutdownTimeout;
  bool exited = false;
  while (!(exited = process_->HasExited()) && std::chrono::steady_clock::now() < deadline) {
    // Keep reading so that the browser never blocks writing to a full pipe.
    if (connection_) {
      connection_->Drain(milliseconds(20));
    } else {
      process_->WaitForExit(milliseconds(20));
    }
  }
  if (!exited) {
    std::fprintf(stderr, "valdenne: the browser did not close within %lld s; ending it\n",
                 static_cast<long long>(kShutdownTimeout.count()));
  }
  process_->KillAndReap();
  process_.reset();
}

void BrowserSession::Detach() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  detached_ = true;
  handlers_ = {};
}

void BrowserSession::ClearPage() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || pageGone_) return;
  Detach();
  scripts_.clear();
  // The host scripts go, so the empty page gets no bridge; the history goes, so the
  // user can't step back into a web view that no longer exists.
  for (auto& [sessionId, session] : sessions_) RemoveDocumentScripts(sessionId, session);
  resetHistoryOnCommit_ = true;
  connection_->Send("Page.navigate", {{"url", "about:blank"}}, pageSessionId_);
}

void BrowserSession::SendSetup(const std::string& method, Json params, const std::string& sessionId,
                               std::function<void(const Json&)> onResult) {
  ++pendingSetup_;
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  connection_->Send(method, std::move(params), sessionId,
                    [weak, onResult = std::move(onResult)](Result<Json> reply) {
                      auto session = weak.lock();
                      if (!session) return;
                      --session->pendingSetup_;
                      if (!reply) {
                        if (!session->setupError_) session->setupError_ = reply.error();
                        return;
                      }
                      if (onResult) onResult(*reply);
                    });
}

Result<void> BrowserSession::SettleSetup() {
  if (pendingSetup_ > 0) {
    Result<void> waited = connection_->WaitFor([this] { return pendingSetup_ == 0; }, kStartTimeout,
                                               "the web view's set-up");
    if (!waited) return waited;
  }
  if (setupError_) return *std::exchange(setupError_, std::nullopt);
  return {};
}

// ---- events ----

void BrowserSession::OnEvent(const std::string& method, const Json& params,
                             const std::string& sessionId) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_) return;
  if (method == "Fetch.requestPaused") return OnRequestPaused(params);
  if (method == "Target.attachedToTarget") return OnAttachedToTarget(params, sessionId);
  if (method == "Debugger.paused") return OnWorkerPaused(sessionId);
  if (method == "Target.detachedFromTarget") {
    workersToGuard_.erase(params.value("sessionId", ""));
    guardedOnly_.erase(params.value("sessionId", ""));
    sessions_.erase(params.value("sessionId", ""));
    return;
  }
  // Other windows' documents tell nothing of this page.
  if (guardedOnly_.contains(sessionId)) return;
  if (method == "Target.targetDestroyed") {
    if (params.value("targetId", "") == pageTargetId_) WindowGone(EngineWindowEnd::ClosedByUser);
    return;
  }
  if (method == "Target.targetCreated") return OnTargetCreated(params["targetInfo"]);
  if (method == "Target.targetCrashed") {
    return OnTargetCrashed(params.value("targetId", ""), std::nullopt, &params);
  }
  if (method == "Inspector.targetCrashed") {
    auto session = sessions_.find(sessionId);
    if (session == sessions_.end()) return;
    return OnTargetCrashed(session->second.targetId, session->second.kind, nullptr);
  }
  if (method == "Runtime.bindingCalled") return OnBindingCalled(params, sessionId);
  if (method == "Page.frameStartedNavigating") {
    if (sessionId == pageSessionId_) OnFrameStartedNavigating(params);
    return;
  }
  if (method == "Page.windowOpen") {
    if (sessionId == pageSessionId_) OnWindowOpen(params);
    return;
  }
  if (method.starts_with("Page.")) return OnFrameEvent(method, params, sessionId);
  if (sessionId != pageSessionId_) return;
  if (method.starts_with("Runtime.executionContext")) OnExecutionContextEvent(method, params);
}

void BrowserSession::OnTargetCreated(const Json& info) {
  // A second shell started on the same profile hands its command line to this browser
  // and ends; the app window that would open for it here is closed at once. Windows
  // the page opens itself carry an opener and are left alone.
  if (!pageTargetId_.empty() && info.value("type", "") == "page" &&
      info.value("targetId", "") != pageTargetId_ && !info.contains("openerId") &&
      info.value("url", "").rfind(kBlankApp, 0) == 0) {
    connection_->Send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
    return;
  }
  // Chromium has no switch that removes its developer tools; a window of them that
  // opens anyway (the context menu's Inspect) is closed on sight.
  if (!pageSettings_.devTools && info.value("url", "").rfind("devtools://", 0) == 0) {
    connection_->Send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
  }
}

void BrowserSession::OnAttachedToTarget(const Json& params, const std::string& parent) {
  std::string sessionId = params.value("sessionId", "");
  const Json& info = params["targetInfo"];
  std::string type = info.value("type", "");
  bool waiting = params.value("waitingForDebugger", false);
  if (parent.empty()) {
    // The browser's auto-attach: windows. Attaches to the page itself (the engine's own,
    // and the browser's second one, which enables nothing) and to windows of developer
    // tools are left as they are.
    if (type != "page" || info.value("targetId", "") == pageTargetId_) return;
    if (info.value("url", "").starts_with("devtools://")) {
      if (waiting) connection_->Send("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
      return;
    }
    return GuardDocument(sessionId, waiting);
  }
  if (type == "worker" || type == "shared_worker" || type == "service_worker") {
    return GuardWorker(sessionId, waiting);
  }
  if (type == "iframe" && guardedOnly_.contains(parent)) return GuardDocument(sessionId, waiting);
  if (type != "iframe") {
    if (waiting) connection_->Send("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
    connection_->Send("Target.detachFromTarget", {{"sessionId", sessionId}});
    return;
  }
  std::string targetId = info.value("targetId", "");
  sessions_[sessionId] = Session{SessionKind::Frame, targetId, {}};
  ourFrames_.insert(targetId);  // a cross-site frame's target carries its frame's id
  frameUrls_[targetId] = info.value("url", "");
  connection_->Send("Page.enable", Json::object(), sessionId);
  RegisterScripts(sessionId, Sending::Unchecked);
  if (dropsReplaced_) RegisterDropScript(sessionId);
  ApplyEmulation(sessionId);
  connection_->Send("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                    sessionId);
  connection_->Send("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
}

// Which frames are the page's, and their URLs: interception, messages and drops check
// their sender against them.
void BrowserSession::OnFrameEvent(const std::string& method, const Json& params,
                                  const std::string& sessionId) {
  if (method == "Page.frameAttached") {
    ourFrames_.insert(params.value("frameId", ""));
  } else if (method == "Page.frameNavigated") {
    const Json& frame = params["frame"];
    std::string id = frame.value("id", "");
    ourFrames_.insert(id);
    frameUrls_[id] = FrameUrl(frame);
    if (sessionId == pageSessionId_ && !frame.contains("parentId")) {
      mainFrameId_ = id;
      OnMainFrameCommitted();
    }
  } else if (method == "Page.domContentEventFired" || method == "Page.frameStoppedLoading") {
    if (sessionId == pageSessionId_) OnMainFrameLoaded();
  } else if (method == "Page.navigatedWithinDocument") {
    frameUrls_[params.value("frameId", "")] = params.value("url", "");
  } else if (method == "Page.frameDetached") {
    // A frame that moves to another process is detached here and attached there.
    if (params.value("reason", "") == "remove") {
      std::string id = params.value("frameId", "");
      ourFrames_.erase(id);
      frameUrls_.erase(id);
    }
  }
}

void BrowserSession::OnExecutionContextEvent(const std::string& method, const Json& params) {
  if (method == "Runtime.executionContextCreated") {
    const Json& context = params["context"];
    const Json& aux = context.value("auxData", Json::object());
    if (aux.value("isDefault", false)) {
      pageContexts_[context.value("id", 0LL)] = aux.value("frameId", "");
    } else if (context.value("name", "") == kDropWorld) {
      dropContexts_[context.value("id", 0LL)] = aux.value("frameId", "");
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    pageContexts_.erase(params.value("executionContextId", 0LL));
    dropContexts_.erase(params.value("executionContextId", 0LL));
  } else if (method == "Runtime.executionContextsCleared") {
    pageContexts_.clear();
    dropContexts_.clear();
  }
}

// The engine script's messages and the drop world's reports, each through its own binding.
void BrowserSession::OnBindingCalled(const Json& params, const std::string& sessionId) {
  std::string name = params.value("name", "");
  long long contextId = params.value("executionContextId", 0LL);
  // Every document's page script waits for what it sent to be read, cross-site frames'
  // too (whose messages reach no one).
  if (name == channel_.binding()) AcknowledgeMessage({sessionId, contextId});
  if (sessionId != pageSessionId_) return;
  if (name == channel_.binding()) {
    std::optional<Json> envelope = channel_.Read(params.value("payload", ""));
    if (envelope) OnPageMessage(*envelope, contextId);
    return;
  }
  if (name != dropBindingName_) return;
  Json payload = Json::parse(params.value("payload", ""), nullptr, false);
  if (!payload.is_object()) return;
  OnDragReported(payload, contextId);
}

std::string BrowserSession::FrameUrl(const Json& frame) {
  std::string url = frame.value("url", std::string());
  url += frame.value("urlFragment", std::string());
  return url;
}

void BrowserSession::OnConnectionClosed(const std::string& why) {
  // During start-up the failing call reports it (StartFailure).
  if (shuttingDown_ || !started_) return;
  // A browser that ends by itself with success had its last window closed by the user.
  if (process_ && process_->WaitForExit(seconds(2))) {
    std::optional<int> status = process_->Reap();
    process_.reset();
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      WindowGone(EngineWindowEnd::ClosedByUser);
      return;
    }
    std::fprintf(stderr, "valdenne: the browser ended unexpectedly (%s)\n",
                 status ? linux::DescribeWaitStatus(*status).c_str() : "unknown status");
    if (HostRecovers()) {
      return RaiseBrowserExited(status);
    }
  } else {
    std::fprintf(stderr, "valdenne: the browser's pipe broke (%s)\n", why.c_str());
    if (HostRecovers()) {
      // A browser without its pipe is no use, and one still holding the profile would
      // make the next one wait.
      std::optional<int> status = process_ ? process_->KillAndReap() : std::nullopt;
      process_.reset();
      return RaiseBrowserExited(status);
    }
  }
  WindowGone(EngineWindowEnd::EngineFailed);
}

void BrowserSession::RaiseBrowserExited(std::optional<int> waitStatus) {
  pageGone_ = true;
  if (window_) window_->browserDied = true;
  RemoveTemporaryFolder(userDataFolder_);
  // Both of WebView2's reports of it, from one dispatch: the host keys its one recovery
  // to the browser.
  const ProcessFailedArgs args = BrowserExit(waitStatus);
  std::function<void(const ProcessFailedArgs&)> onFailed = handlers_.onProcessFailed;
  std::function<void()> onExited = onBrowserExited_ ? *onBrowserExited_ : nullptr;
  if (onFailed) onFailed(args);
  if (onExited) onExited();
}

void BrowserSession::OnTargetCrashed(const std::string& targetId, std::optional<SessionKind> kind,
                                     const Json* status) {
  // Only the page's own targets: another window's crash is not this web view's.
  if (targetId != pageTargetId_ && !ourFrames_.contains(targetId)) return;
  CrashReport& report = crashes_[targetId];
  if (kind) report.kind = kind;
  if (status) report.status = *status;
  if (!report.kind || !report.status) return;
  ProcessFailedArgs args;
  switch (*report.kind) {
    case SessionKind::Page:
      args.kind = ProcessFailedKind::RenderProcessExited;
      break;
    case SessionKind::Frame:
      args.kind = ProcessFailedKind::FrameRenderProcessExited;
      break;
  }
  args.reason = ReasonOfStatus(report.status->value("status", ""));
  if (report.status->contains("errorCode")) args.exitCode = report.status->value("errorCode", 0);
  crashes_.erase(targetId);
  if (detached_ || !handlers_.onProcessFailed) return;
  std::function<void(const ProcessFailedArgs&)> onFailed = handlers_.onProcessFailed;
  onFailed(args);
}

void BrowserSession::WatchWindowPlace() {
  if (!window_ || shuttingDown_ || pageGone_ || !connection_ || connection_->closed()) return;
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  connection_->Send("Browser.getWindowForTarget", {{"targetId", pageTargetId_}}, {},
                    [weak](Result<Json> reply) {
                      auto session = weak.lock();
                      if (!session || !reply) return;
                      const Json& bounds = reply->value("bounds", Json::object());
                      std::optional<WindowPlace>& place = session->window_->place;
                      WindowPlace seen = place.value_or(WindowPlace{});
                      seen.state = bounds.value("windowState", "normal");
                      // A maximised window's normal bounds are not reported: the last normal ones
                      // stay.
                      if (seen.state == "normal") {
                        seen.left = bounds.value("left", seen.left);
                        seen.top = bounds.value("top", seen.top);
                        seen.width = bounds.value("width", seen.width);
                        seen.height = bounds.value("height", seen.height);
                      }
                      if (seen.width > 0 && seen.height > 0) place = seen;
                      session->loop_.PostDelayedToMain(
                          std::chrono::duration_cast<milliseconds>(kPlaceInterval), [weak] {
                            if (auto later = weak.lock()) later->WatchWindowPlace();
                          });
                    });
}

void BrowserSession::WindowGone(EngineWindowEnd end) {
  pageGone_ = true;
  if (std::exchange(windowGoneRaised_, true)) return;
  Detach();
  if (!link_) return;
  // From the loop, not from inside the pipe's dispatch: the window ends this session
  // while it handles the news.
  loop_.PostToMain([link = link_, end] {
    if (link->onEngineWindowGone) link->onEngineWindowGone(end);
  });
}

}  // namespace valdenne::host::chromium
