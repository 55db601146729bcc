#include "host/chromium/browser_session.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "generated/chromium_scripts.h"
#include "host/chromium/paused_request.h"

namespace valdenne::host::chromium {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A page that isn't ready this long after the browser answered is not coming.
constexpr auto kStartTimeout = seconds(30);
constexpr auto kShutdownTimeout = seconds(10);
// The browser's first, empty document: an app window needs some URL to open with.
constexpr char kBlankApp[] = "data:text/html,";
// The isolated world of every document that holds the shell's drop handling, and the
// object group of what the engine reads from it.
constexpr char kDropWorld[] = "valdenne-drops";
constexpr char kDropObjects[] = "valdenne-dropped-files";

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

// WebView2 filters know only `*`; the protocol's patterns also treat `?` and `\` as special.
std::string ToUrlPattern(const std::string& wildcard) {
  std::string pattern;
  for (char c : wildcard) {
    if (c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A WebView2 filter: `*` matches any run of characters, everything else itself.
bool MatchesWildcard(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Navigations the browser loads over the network; Fetch pauses their requests.
bool IsNetworkUrl(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string FrameUrl(const Json& frame) {
  std::string url = frame.value("url", std::string());
  url += frame.value("urlFragment", std::string());
  return url;
}

}  // namespace

BrowserSession::BrowserSession(PollEventLoop& loop, ChildProcess process,
                               std::string userDataFolder)
    : loop_(loop),
      process_(std::move(process)),
      userDataFolder_(std::move(userDataFolder)),
      bindingName_("__engineChannel" + RandomHex(8)),
      dropBindingName_("__engineDrops" + RandomHex(8)),
      nonce_(RandomHex(16)) {}

BrowserSession::~BrowserSession() { Shutdown(); }

Result<std::shared_ptr<BrowserSession>> BrowserSession::Start(PollEventLoop& loop,
                                                              const LaunchPlan& plan,
                                                              const ContainerWindow& container) {
  // Two socket pairs stand in for the pipe: descriptor 3 carries commands to the
  // browser, 4 its replies. Sockets let the shell write with MSG_NOSIGNAL, so a dead
  // browser is an error value, not a SIGPIPE.
  int commands[2];
  int replies[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replies) != 0) {
    return Error{std::string("can't create the browser pipe: ") + std::strerror(errno)};
  }
  UniqueFd toBrowser(commands[0]), browserCommands(commands[1]);
  UniqueFd fromBrowser(replies[0]), browserReplies(replies[1]);

  double scale = container.scaleFactor > 0 ? container.scaleFactor : 1.0;
  long width = std::lround(container.bounds.width / scale);
  long height = std::lround(container.bounds.height / scale);
  std::vector<std::string> argv = {plan.executable};
  argv.insert(argv.end(), plan.arguments.begin(), plan.arguments.end());
  argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  argv.push_back(std::string("--app=") + kBlankApp);

  Result<ChildProcess> process = ChildProcess::Spawn(
      argv, {{browserCommands.get(), 3}, {browserReplies.get(), 4}}, ProcessGroup::Own);
  if (!process) return std::move(process).take_error();
  browserCommands.Reset();
  browserReplies.Reset();

  std::shared_ptr<BrowserSession> session(
      new BrowserSession(loop, std::move(process).value(), plan.userDataFolder));
  if (Result<void> connected = session->Connect(std::move(toBrowser), std::move(fromBrowser));
      !connected) {
    return Error{session->StartFailure(connected.error())};
  }
  if (Result<void> attached = session->AttachPage(); !attached) {
    return Error{session->StartFailure(attached.error())};
  }
  if (Result<void> sized = session->SizeWindow(container); !sized) {
    return Error{session->StartFailure(sized.error())};
  }
  if (Result<void> settled = session->SettleSetup(); !settled) {
    return Error{session->StartFailure(settled.error())};
  }
  session->started_ = true;
  return session;
}

std::string BrowserSession::StartFailure(const Error& error) {
  std::string message = "the browser did not start: " + error.message;
  // A browser that hands over to another instance closes its pipe a little before it
  // ends; one that still holds its pipe is stuck and isn't waited for.
  const bool pipeClosed = connection_ && connection_->closed();
  if (process_ && process_->WaitForExit(pipeClosed ? seconds(5) : milliseconds(0))) {
    std::optional<int> status = process_->Reap();
    process_.reset();
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      // Chromium hands its command line to a browser already running on the same
      // profile and ends at once.
      message =
          "the browser ended at once without opening a window; another instance is "
          "probably using the user-data folder " +
          userDataFolder_ + " (one folder serves one shell at a time)";
    } else if (status) {
      message += " (the browser ended with " + DescribeStatus(*status) + ")";
    }
  }
  // Nothing of the user's is in a browser that failed to start, and one that didn't
  // answer in time wouldn't close in order either: it is ended at once.
  if (process_) {
    process_->KillAndReap();
    process_.reset();
  }
  Shutdown();
  return message;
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

Result<void> BrowserSession::AttachPage() {
  // The app window's page may be announced just after the browser first answers.
  auto findPage = [this]() -> Result<bool> {
    Result<Json> targets = connection_->Call("Target.getTargets", Json::object());
    if (!targets) return std::move(targets).take_error();
    for (const Json& info : targets->value("targetInfos", Json::array())) {
      if (info.value("type", "") == "page" && info.value("url", "").rfind(kBlankApp, 0) == 0) {
        pageTargetId_ = info.value("targetId", "");
        return true;
      }
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (true) {
    Result<bool> found = findPage();
    if (!found) return std::move(found).take_error();
    if (*found) break;
    if (std::chrono::steady_clock::now() > deadline)
      return Error{"the browser opened no app window"};
    bool tick = false;
    loop_.PostDelayedToMain(milliseconds(50), [&tick] { tick = true; });
    if (Result<void> waited = connection_->WaitFor([&] { return tick; }, seconds(5), "start-up");
        !waited) {
      return waited;
    }
  }

  Result<Json> attached =
      connection_->Call("Target.attachToTarget", {{"targetId", pageTargetId_}, {"flatten", true}});
  if (!attached) return std::move(attached).take_error();
  pageSessionId_ = attached->value("sessionId", "");
  sessions_[pageSessionId_] = Session{SessionKind::Page, pageTargetId_, {}};

  const std::string& s = pageSessionId_;
  // Page.enable first: scripts registered before it never run. The browser handles a
  // session's commands in the order they are sent.
  SendSetup("Page.enable", Json::object(), s);
  SendSetup("Runtime.enable", Json::object(), s);
  SendSetup("Runtime.addBinding", {{"name", bindingName_}}, s);
  Result<Json> tree = connection_->Call("Page.getFrameTree", Json::object(), s);
  if (!tree) return std::move(tree).take_error();
  const Json& frame = (*tree)["frameTree"]["frame"];
  mainFrameId_ = frame.value("id", "");
  ourFrames_.insert(mainFrameId_);
  frameUrls_[mainFrameId_] = FrameUrl(frame);

  RegisterScripts(s, true);
  // Cross-site frames run in other processes, each its own target: attach to them
  // paused, set them up like the page, then let them run.
  SendSetup("Target.setAutoAttach",
            {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, s);
  // From here every document request is paused: the top-level ones are navigations
  // the host decides on.
  return SendFetchPatterns();
}

Result<void> BrowserSession::SizeWindow(const ContainerWindow& container) {
  double scale = container.scaleFactor > 0 ? container.scaleFactor : 1.0;
  long wantWidth = std::lround(container.bounds.width / scale);
  long wantHeight = std::lround(container.bounds.height / scale);
  Result<Json> window =
      connection_->Call("Browser.getWindowForTarget", {{"targetId", pageTargetId_}});
  if (!window) return std::move(window).take_error();
  long windowId = window->value("windowId", 0L);

  auto measure = [this]() -> Result<std::pair<long, long>> {
    Result<Json> inner = connection_->Call(
        "Runtime.evaluate",
        {{"expression", "[window.innerWidth, window.innerHeight]"}, {"returnByValue", true}},
        pageSessionId_);
    if (!inner) return std::move(inner).take_error();
    const Json& value = (*inner)["result"]["value"];
    if (!value.is_array() || value.size() != 2) return Error{"can't measure the window"};
    return std::pair<long, long>(value[0].get<long>(), value[1].get<long>());
  };
  auto pause = [this](milliseconds wait) -> Result<void> {
    bool tick = false;
    loop_.PostDelayedToMain(wait, [&tick] { tick = true; });
    return connection_->WaitFor([&] { return tick; }, seconds(5), "sizing the window");
  };

  // The size given at launch is the outer size; the frame's share is only known once
  // the window is laid out.
  for (int attempt = 0; attempt < 40; ++attempt) {
    Result<std::pair<long, long>> inner = measure();
    if (!inner) return std::move(inner).take_error();
    auto [innerWidth, innerHeight] = *inner;
    if (innerWidth == wantWidth && innerHeight == wantHeight) return {};
    if (innerWidth > 0 && innerHeight > 0 && attempt % 10 == 0) {
      Result<Json> bounds = connection_->Call("Browser.getWindowBounds", {{"windowId", windowId}});
      if (!bounds) return std::move(bounds).take_error();
      long outerWidth = (*bounds)["bounds"].value("width", wantWidth);
      long outerHeight = (*bounds)["bounds"].value("height", wantHeight);
      Json newBounds = {{"width", outerWidth + wantWidth - innerWidth},
                        {"height", outerHeight + wantHeight - innerHeight}};
      Result<Json> set = connection_->Call("Browser.setWindowBounds",
                                           {{"windowId", windowId}, {"bounds", newBounds}});
      if (!set) return std::move(set).take_error();
    }
    if (Result<void> paused = pause(milliseconds(25)); !paused) return paused;
  }
  // A window manager may refuse the size; the window is still usable.
  return {};
}

void BrowserSession::SetWindowLink(std::shared_ptr<EngineWindowLink> link) {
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
  detached_ = true;
  onWebResourceRequested = nullptr;
  onWebMessageReceived = nullptr;
  onNavigationStarting = nullptr;
  onNewWindowRequested = nullptr;
  onWindowCloseRequested = nullptr;
}

void BrowserSession::ClearPage() {
  if (shuttingDown_ || pageGone_) return;
  Detach();
  scripts_.clear();
  // The host scripts go, so the empty page gets no bridge; the history goes, so the
  // user can't step back into a web view that no longer exists.
  for (auto& [sessionId, session] : sessions_) {
    for (const std::string& id : session.scriptIds) {
      connection_->Send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", id}},
                        sessionId);
    }
    session.scriptIds.clear();
  }
  resetHistoryOnCommit_ = true;
  connection_->Send("Page.navigate", {{"url", "about:blank"}}, pageSessionId_);
}

Result<void> BrowserSession::ReplaceDropHandling() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || !connection_) return Error{"the browser is closed"};
  if (std::exchange(dropsReplaced_, true)) return {};
  // Only the top-level document reports, through a binding that exists in the drop
  // world alone; frames just keep drops away from their documents.
  Result<Json> bound = connection_->Call(
      "Runtime.addBinding", {{"name", dropBindingName_}, {"executionContextName", kDropWorld}},
      pageSessionId_);
  if (!bound) return std::move(bound).take_error();
  for (const auto& [sessionId, session] : sessions_) RegisterDropScript(sessionId);
  return {};
}

void BrowserSession::RegisterDropScript(const std::string& sessionId) {
  Json config = {{"binding", dropBindingName_}};
  Json params = {{"source", std::string(scripts::kEngineDrops) + "(" + config.dump() + ");"},
                 {"worldName", kDropWorld}};
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  connection_->Send("Page.addScriptToEvaluateOnNewDocument", std::move(params), sessionId,
                    [weak, sessionId](Result<Json> added) {
                      auto session = weak.lock();
                      if (!session || !added) return;
                      auto found = session->sessions_.find(sessionId);
                      if (found != session->sessions_.end()) {
                        found->second.dropScriptId = added->value("identifier", "");
                      }
                    });
}

std::string BrowserSession::EngineScriptSource() const {
  Json config = {
      {"binding", bindingName_},
      {"nonce", nonce_},
      {"contextMenus", pageSettings_.contextMenus},
      {"zoomControl", pageSettings_.zoomControl},
      {"pinchZoom", pageSettings_.pinchZoom},
      {"devTools", pageSettings_.devTools},
      {"browserKeys", pageSettings_.browserKeys},
  };
  return std::string(scripts::kEnginePage) + "(" + config.dump() + ");";
}

void BrowserSession::RegisterScripts(const std::string& sessionId, bool setup) {
  std::vector<std::string> sources = {EngineScriptSource()};
  sources.insert(sources.end(), scripts_.begin(), scripts_.end());
  for (const std::string& source : sources) {
    Json params = {{"source", source}};
    if (setup) {
      std::weak_ptr<BrowserSession> weak = weak_from_this();
      SendSetup("Page.addScriptToEvaluateOnNewDocument", params, sessionId,
                [weak, sessionId](const Json& added) {
                  auto session = weak.lock();
                  if (!session) return;
                  auto found = session->sessions_.find(sessionId);
                  if (found != session->sessions_.end()) {
                    found->second.scriptIds.push_back(added.value("identifier", ""));
                  }
                });
    } else {
      std::weak_ptr<BrowserSession> weak = weak_from_this();
      connection_->Send("Page.addScriptToEvaluateOnNewDocument", params, sessionId,
                        [weak, sessionId](Result<Json> added) {
                          auto session = weak.lock();
                          if (!session || !added) return;
                          auto found = session->sessions_.find(sessionId);
                          if (found != session->sessions_.end()) {
                            found->second.scriptIds.push_back(added->value("identifier", ""));
                          }
                        });
    }
  }
}

void BrowserSession::ApplyEmulation(const std::string& sessionId) {
  if (!scriptEnabled_) {
    connection_->Send("Emulation.setScriptExecutionDisabled", {{"value", true}}, sessionId);
  }
  if (userAgent_) {
    connection_->Send("Emulation.setUserAgentOverride", {{"userAgent", *userAgent_}}, sessionId);
  }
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

Result<void> BrowserSession::AddScript(const std::string& script) {
  if (shuttingDown_ || !connection_) return Error{"the browser is closed"};
  scripts_.push_back(script);
  for (auto& [sessionId, session] : sessions_) {
    Json params = {{"source", script}};
    if (sessionId == pageSessionId_) {
      std::weak_ptr<BrowserSession> weak = weak_from_this();
      std::string id = sessionId;
      SendSetup("Page.addScriptToEvaluateOnNewDocument", params, sessionId,
                [weak, id](const Json& added) {
                  auto session = weak.lock();
                  if (!session) return;
                  if (auto found = session->sessions_.find(id); found != session->sessions_.end()) {
                    found->second.scriptIds.push_back(added.value("identifier", ""));
                  }
                });
    } else {
      std::weak_ptr<BrowserSession> weak = weak_from_this();
      std::string id = sessionId;
      connection_->Send("Page.addScriptToEvaluateOnNewDocument", params, sessionId,
                        [weak, id](Result<Json> added) {
                          auto session = weak.lock();
                          if (!session || !added) return;
                          if (auto found = session->sessions_.find(id);
                              found != session->sessions_.end()) {
                            found->second.scriptIds.push_back(added->value("identifier", ""));
                          }
                        });
    }
  }
  return {};
}

Result<void> BrowserSession::SendFetchPatterns() {
  // Every document request of every frame and window: the one way to hold a top-level
  // navigation (redirects and form posts included) until the host has decided.
  Json patterns = Json::array(
      {{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
  for (const std::string& filter : filters_) {
    patterns.push_back({{"urlPattern", ToUrlPattern(filter)}, {"requestStage", "Request"}});
  }
  // At browser level: a page session's interception misses cross-site frames.
  SendSetup("Fetch.enable", {{"patterns", patterns}}, {});
  return {};
}

Result<void> BrowserSession::AddFilter(const std::string& uriWildcard) {
  if (shuttingDown_ || !connection_) return Error{"the browser is closed"};
  filters_.push_back(uriWildcard);
  return SendFetchPatterns();
}

bool BrowserSession::MatchesFilter(const std::string& url) const {
  for (const std::string& filter : filters_) {
    if (MatchesWildcard(filter, url)) return true;
  }
  return false;
}

Result<void> BrowserSession::Navigate(const std::string& uri) {
  if (shuttingDown_ || !connection_ || connection_->closed()) return Error{"the browser is closed"};
  // The engine's empty first document is not part of the history: it goes once the
  // host's first page has committed.
  if (std::exchange(firstNavigation_, false)) resetHistoryOnCommit_ = true;
  // The scripts and filters must be in place when the document loads.
  if (Result<void> settled = SettleSetup(); !settled) return settled;
  // Not awaited: like WebView2's Navigate, the load goes on after the call.
  connection_->Send("Page.navigate", {{"url", uri}}, pageSessionId_);
  return {};
}

void BrowserSession::ExecuteScript(const std::string& script) {
  if (shuttingDown_ || !connection_) return;
  connection_->Send("Runtime.evaluate", {{"expression", script}}, pageSessionId_);
}

Result<void> BrowserSession::SetPageSettings(const PageSettings& settings) {
  if (settings == pageSettings_) return {};
  pageSettings_ = settings;
  if (shuttingDown_ || !connection_) return {};
  // The identifiers of the scripts to remove come with the answers.
  if (Result<void> settled = SettleSetup(); !settled) return settled;
  // The engine script must stay first in every document, so all scripts are registered
  // again in order.
  for (auto& [sessionId, session] : sessions_) {
    for (const std::string& id : session.scriptIds) {
      connection_->Send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", id}},
                        sessionId);
    }
    session.scriptIds.clear();
    RegisterScripts(sessionId, sessionId == pageSessionId_);
  }
  return {};
}

Result<void> BrowserSession::SetScriptEnabled(bool enabled) {
  scriptEnabled_ = enabled;
  if (shuttingDown_ || !connection_) return {};
  for (const auto& [sessionId, session] : sessions_) {
    SendSetup("Emulation.setScriptExecutionDisabled", {{"value", !enabled}}, sessionId);
  }
  return {};
}

Result<void> BrowserSession::SetUserAgent(const std::string& userAgent) {
  userAgent_ = userAgent;
  if (shuttingDown_ || !connection_) return {};
  for (const auto& [sessionId, session] : sessions_) {
    SendSetup("Emulation.setUserAgentOverride", {{"userAgent", userAgent}}, sessionId);
  }
  return {};
}

void BrowserSession::Fulfill(const std::string& requestId, const HttpResponse& response) {
  if (shuttingDown_ || !connection_) return;
  Json headers = Json::array();
  for (const HttpHeader& header : response.headers) {
    headers.push_back({{"name", header.name}, {"value", header.value}});
  }
  Json params = {{"requestId", requestId},
                 {"responseCode", response.status},
                 {"responseHeaders", headers},
                 {"body", Base64Encode(response.body)}};
  if (!response.reasonPhrase.empty()) params["responsePhrase"] = response.reasonPhrase;
  // The page may have gone meanwhile; the browser then refuses the id, which is fine.
  connection_->Send("Fetch.fulfillRequest", std::move(params), {}, [](Result<Json>) {});
}

// ---- events ----

void BrowserSession::OnEvent(const std::string& method, const Json& params,
                             const std::string& sessionId) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_) return;
  if (method == "Fetch.requestPaused") return OnRequestPaused(params);
  if (method == "Target.attachedToTarget") {
    // Auto-attached targets are announced on their parent's session; the engine's own
    // attach to the page arrives without one.
    if (!sessionId.empty()) OnAttachedToTarget(params, sessionId);
    return;
  }
  if (method == "Target.detachedFromTarget") {
    sessions_.erase(params.value("sessionId", ""));
    return;
  }
  if (method == "Target.targetDestroyed") {
    if (params.value("targetId", "") == pageTargetId_) WindowGone(EngineWindowEnd::ClosedByUser);
    return;
  }
  if (method == "Target.targetCreated") {
    const Json& info = params["targetInfo"];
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
    return;
  }
  if (method == "Runtime.bindingCalled") return OnBindingCalled(params, sessionId);
  if (method == "Page.frameStartedNavigating") {
    if (sessionId == pageSessionId_) OnFrameStartedNavigating(params);
    return;
  }
  if (method == "Page.windowOpen") {
    if (sessionId != pageSessionId_ || !onNewWindowRequested) return;
    // Informational in Chromium: the new window opens by the browser's default either way.
    NewWindowRequestedArgs args{params.value("url", ""), false};
    onNewWindowRequested(args);
    return;
  }
  if (method == "Page.frameAttached") {
    ourFrames_.insert(params.value("frameId", ""));
    return;
  }
  if (method == "Page.frameNavigated") {
    const Json& frame = params["frame"];
    std::string id = frame.value("id", "");
    ourFrames_.insert(id);
    frameUrls_[id] = FrameUrl(frame);
    if (sessionId == pageSessionId_ && !frame.contains("parentId")) {
      mainFrameId_ = id;
      announced_.reset();
      // The new entry joins the history only after this event; resetting now would
      // keep the old one.
      if (std::exchange(resetHistoryOnCommit_, false)) resetHistoryOnLoad_ = true;
    }
    return;
  }
  if (method == "Page.domContentEventFired" || method == "Page.frameStoppedLoading") {
    if (sessionId == pageSessionId_ && std::exchange(resetHistoryOnLoad_, false)) {
      connection_->Send("Page.resetNavigationHistory", Json::object(), pageSessionId_);
    }
    return;
  }
  if (method == "Page.navigatedWithinDocument") {
    frameUrls_[params.value("frameId", "")] = params.value("url", "");
    return;
  }
  if (method == "Page.frameDetached") {
    // A frame that moves to another process is detached here and attached there.
    if (params.value("reason", "") == "remove") {
      std::string id = params.value("frameId", "");
      ourFrames_.erase(id);
      frameUrls_.erase(id);
    }
    return;
  }
  if (sessionId != pageSessionId_) return;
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

void BrowserSession::OnAttachedToTarget(const Json& params, const std::string& /*parent*/) {
  std::string sessionId = params.value("sessionId", "");
  const Json& info = params["targetInfo"];
  std::string type = info.value("type", "");
  bool waiting = params.value("waitingForDebugger", false);
  if (type != "iframe") {
    // Workers reach the shell's schemes through the browser-level interception; they
    // need nothing else from the engine.
    if (waiting) connection_->Send("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
    connection_->Send("Target.detachFromTarget", {{"sessionId", sessionId}});
    return;
  }
  std::string targetId = info.value("targetId", "");
  sessions_[sessionId] = Session{SessionKind::Frame, targetId, {}};
  ourFrames_.insert(targetId);  // a cross-site frame's target carries its frame's id
  frameUrls_[targetId] = info.value("url", "");
  connection_->Send("Page.enable", Json::object(), sessionId);
  RegisterScripts(sessionId, false);
  if (dropsReplaced_) RegisterDropScript(sessionId);
  ApplyEmulation(sessionId);
  connection_->Send("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                    sessionId);
  connection_->Send("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
}

void BrowserSession::OnRequestPaused(const Json& params) {
  std::string requestId = params.value("requestId", "");
  std::string frameId = params.value("frameId", "");
  const Json& request = params["request"];
  std::string url = request.value("url", "") + request.value("urlFragment", "");
  auto proceed = [&] {
    connection_->Send("Fetch.continueRequest", {{"requestId", requestId}}, {}, [](Result<Json>) {});
  };

  if (params.value("resourceType", "") == "Document") {
    // Frames and other windows navigate freely; only the page's own top-level
    // navigations are put to the host, each request of a redirect chain on its own.
    if (frameId == mainFrameId_ && !detached_ && onNavigationStarting) {
      bool redirected = params.contains("redirectedRequestId");
      bool cancel = false;
      if (!redirected && announced_ && announced_->url == url) {
        cancel = announced_->cancel;
      } else {
        cancel = AskNavigationStarting(url, redirected);
      }
      announced_.reset();
      if (cancel) {
        // Aborted: the navigation ends without an error page and the old page stays.
        connection_->Send("Fetch.failRequest",
                          {{"requestId", requestId}, {"errorReason", "Aborted"}}, {},
                          [](Result<Json>) {});
        return;
      }
    }
    if (!MatchesFilter(url)) return proceed();
  }

  // Requests of other windows (a page's popups have no bridge) and of a closed web view
  // go on as if nothing had intercepted them; the resolver rule then fails them.
  if (detached_ || !onWebResourceRequested || (!frameId.empty() && !ourFrames_.contains(frameId))) {
    return proceed();
  }
  WebResourceRequestedArgs args;
  // Read in place: every bridge call passes here.
  args.request = ConvertPausedRequest(request, std::move(url));

  class FetchDeferral final : public WebResourceDeferral {
   public:
    FetchDeferral(std::weak_ptr<BrowserSession> session, std::string requestId)
        : session_(std::move(session)), requestId_(std::move(requestId)) {}
    void Complete(HttpResponse response) override {
      if (std::exchange(completed_, true)) return;
      if (auto session = session_.lock()) session->Fulfill(requestId_, response);
    }

   private:
    std::weak_ptr<BrowserSession> session_;
    std::string requestId_;
    bool completed_ = false;
  };
  args.deferral = std::make_unique<FetchDeferral>(weak_from_this(), requestId);
  // A deferral dropped unanswered leaves the request paused in the browser, which holds
  // it (not the shell) until its document goes away; the page's call stays pending.
  onWebResourceRequested(args);
}

void BrowserSession::OnBindingCalled(const Json& params, const std::string& sessionId) {
  if (sessionId != pageSessionId_) return;
  std::string name = params.value("name", "");
  if (name == dropBindingName_) {
    Json payload = Json::parse(params.value("payload", ""), nullptr, false);
    if (payload.is_object()) OnDragReported(payload, params.value("executionContextId", 0LL));
    return;
  }
  if (name != bindingName_) return;
  Json payload = Json::parse(params.value("payload", ""), nullptr, false);
  if (!payload.is_object() || payload.value("nonce", "") != nonce_) return;
  // Sender first: only the top-level document's main world reaches the host, as only
  // the top-level document raises WebView2's WebMessageReceived.
  auto context = pageContexts_.find(params.value("executionContextId", 0LL));
  if (context == pageContexts_.end() || context->second != mainFrameId_) return;
  std::string kind = payload.value("kind", "");
  if (detached_) return;
  if (kind == "message") {
    const Json& data = payload["data"];
    // Only text messages: WebView2's TryGetWebMessageAsString fails for anything else.
    if (!data.is_string() || !onWebMessageReceived) return;
    WebMessageReceivedArgs args{data.get<std::string>(), frameUrls_[mainFrameId_]};
    onWebMessageReceived(args);
  } else if (kind == "close") {
    if (onWindowCloseRequested) onWindowCloseRequested();
  }
}

void BrowserSession::OnFrameStartedNavigating(const Json& params) {
  if (params.value("frameId", "") != mainFrameId_) return;
  std::string type = params.value("navigationType", "");
  // Like WebView2, which raises NavigationStarting for none of these: fragment changes and
  // the history API keep the document.
  if (type == "sameDocument" || type == "historySameDocument") return;
  announced_.reset();
  if (detached_ || !onNavigationStarting) return;
  std::string url = params.value("url", "");
  // A network navigation is asked about when its request is paused, where a refusal
  // stops it for sure. A step back or forward may be served from the back-forward cache
  // without any request, and other schemes may have none, so those are asked about here;
  // a request that follows (file: has one) takes the answer already given.
  bool fromHistory =
      type == "historyDifferentDocument" || type == "restore" || type == "restoreWithPost";
  if (IsNetworkUrl(url) && !fromHistory) return;
  bool cancel = AskNavigationStarting(url, false);
  announced_ = AnnouncedNavigation{url, cancel};
  // Documents the browser makes itself (about:, data:, blob:) have no request to fail; a
  // stop is all there is, and about:blank commits before it arrives.
  if (cancel) connection_->Send("Page.stopLoading", Json::object(), pageSessionId_);
}

bool BrowserSession::AskNavigationStarting(const std::string& url, bool redirected) {
  NavigationStartingArgs args;
  args.uri = url;
  args.isRedirected = redirected;
  onNavigationStarting(args);
  return args.cancel;
}

void BrowserSession::OnDragReported(const Json& payload, long long contextId) {
  auto context = dropContexts_.find(contextId);
  if (context == dropContexts_.end() || context->second != mainFrameId_ || detached_) return;
  std::string kind = payload.value("kind", "");
  PhysicalPosition position;
  if (payload.contains("x") && payload["x"].is_number()) position.x = payload["x"].get<double>();
  if (payload.contains("y") && payload["y"].is_number()) position.y = payload["y"].get<double>();
  // Page pixels: the engine's window works in logical pixels (its scale factor is 1), and
  // the page can't be zoomed. The files are only readable once dropped, so the enter
  // event carries no paths.
  if (kind == "enter") {
    RaiseFileDrag({FileDragKind::Enter, {}, position});
  } else if (kind == "over") {
    RaiseFileDrag({FileDragKind::Over, {}, position});
  } else if (kind == "leave") {
    RaiseFileDrag({FileDragKind::Leave, {}, {}});
  } else if (kind == "drop") {
    ResolveDroppedFiles(contextId, position);
  }
}

// The drop world holds the dropped File objects; the browser tells their paths.
void BrowserSession::ResolveDroppedFiles(long long contextId, PhysicalPosition position) {
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  std::string session = pageSessionId_;
  auto release = [weak, session] {
    if (auto self = weak.lock(); self && self->connection_) {
      self->connection_->Send("Runtime.releaseObjectGroup", {{"objectGroup", kDropObjects}},
                              session, [](Result<Json>) {});
    }
  };
  auto readPaths = [weak, session, position, release](Result<Json> properties) {
    auto self = weak.lock();
    if (!self || !properties) return release();
    std::vector<std::string> objects;
    for (const Json& property : properties->value("result", Json::array())) {
      std::string name = property.value("name", "");
      const Json& value = property.value("value", Json::object());
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      size_t index = std::stoul(name);
      if (objects.size() <= index) objects.resize(index + 1);
      objects[index] = value.value("objectId", "");
    }
    if (objects.empty()) return release();
    struct Pending {
      std::vector<std::string> paths;
      size_t waiting = 0;
      bool failed = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->paths.resize(objects.size());
    pending->waiting = objects.size();
    for (size_t i = 0; i < objects.size(); ++i) {
      self->connection_->Send(
          "DOM.getFileInfo", {{"objectId", objects[i]}}, session,
          [weak, pending, i, position, release](Result<Json> info) {
            if (info && info->contains("path")) {
              pending->paths[i] = info->value("path", "");
            } else {
              pending->failed = true;
            }
            if (--pending->waiting > 0) return;
            release();
            auto self = weak.lock();
            // A file without a readable path ends the drag without an event.
            if (!self || pending->failed || self->detached_) return;
            self->RaiseFileDrag({FileDragKind::Drop, std::move(pending->paths), position});
          });
    }
  };
  connection_->Send("Runtime.evaluate",
                    {{"expression", "takeDroppedFiles()"},
                     {"contextId", contextId},
                     {"objectGroup", kDropObjects}},
                    session, [weak, session, readPaths, release](Result<Json> files) {
                      auto self = weak.lock();
                      if (!self || !files || files->contains("exceptionDetails")) return release();
                      std::string objectId = (*files)["result"].value("objectId", "");
                      if (objectId.empty()) return release();
                      self->connection_->Send("Runtime.getProperties",
                                              {{"objectId", objectId}, {"ownProperties", true}},
                                              session, readPaths);
                    });
}

void BrowserSession::RaiseFileDrag(const FileDragEvent& event) {
  if (link_ && link_->onFileDrag) link_->onFileDrag(event);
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
                 status ? DescribeStatus(*status).c_str() : "unknown status");
  } else {
    std::fprintf(stderr, "valdenne: the browser's pipe broke (%s)\n", why.c_str());
  }
  WindowGone(EngineWindowEnd::EngineFailed);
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
