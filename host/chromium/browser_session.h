#pragma once

// One running browser with its app window and the page inside it: the process, the
// DevTools connection, the page's sessions (the page and the cross-site frames that
// Chromium runs in other processes), and the web-view state the facades of
// chromium_engine.cpp expose. Main thread only.
//
// Its members are defined in one file per concern:
//   browser_session.cpp       the connection and the dispatch of its events; the page's
//                             targets, frames and contexts; the browser's end
//   browser_start.cpp         launching the browser, attaching to its page, sizing its window
//   document_scripts.cpp      the scripts every document gets; the settings they enforce
//   request_interception.cpp  filters, paused requests, their deferrals and fulfilment
//   page_events.cpp           navigations starting, new windows, page messages, history
//   drop_world.cpp            the isolated world that turns drops into the window's file drags
//   emulation.cpp             script execution and the user agent

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/thread_checker.h"
#include "host/chromium/devtools_connection.h"
#include "host/chromium/webview_page.h"
#include "host/linux/child_process.h"
#include "host/linux/engine_window_link.h"
#include "host/linux/poll_event_loop.h"
#include "host/web_view_engine.h"

namespace valdenne::host::chromium {

using linux::ChildProcess;
using linux::EngineWindowEnd;
using linux::EngineWindowLink;
using linux::ProcessGroup;

// The browser window's outer bounds on the desktop, as last seen.
struct WindowPlace {
  long left = 0;
  long top = 0;
  long width = 0;
  long height = 0;
  std::string state = "normal";  // the protocol's windowState
};

// What the browsers of one profile leave the next one: a browser started after another died
// with its window open opens its window where the old one was, at its size.
struct ProfileWindow {
  std::optional<WindowPlace> place;  // as last seen
  bool browserDied = false;          // the last browser died with its window open
};

struct LaunchPlan {
  std::string executable;
  std::vector<std::string> arguments;  // after the program name
  std::string userDataFolder;
  std::shared_ptr<ProfileWindow> window;  // shared by the browsers of the profile
};

// What the page-side engine script enforces; WebView2's defaults.
struct PageSettings {
  bool contextMenus = true;
  bool zoomControl = true;
  bool pinchZoom = true;
  bool devTools = true;
  friend bool operator==(const PageSettings&, const PageSettings&) = default;
};

class BrowserSession : public std::enable_shared_from_this<BrowserSession> {
 public:
  // Starts the browser with an app window whose client area is `container`'s size and
  // sets up its page. Returns when the page is ready for scripts and navigation.
  static Result<std::shared_ptr<BrowserSession>> Start(PollEventLoop& loop, const LaunchPlan& plan,
                                                       const ContainerWindow& container);
  ~BrowserSession();

  // Ends the browser in order (Browser.close, so that it writes its profile), waits a
  // bounded time, and ends whatever is left of its process group.
  void Shutdown();

  // The page closed itself: the window stays and shows nothing; the web view is gone.
  void ClearPage();

  // The web view was closed by its host: no more events reach the host.
  void Detach();

  void SetWindowLink(std::shared_ptr<EngineWindowLink> link);
  // The environment's BrowserProcessExited handler, which the environment may set or
  // change at any time.
  void SetBrowserExitedHandler(std::shared_ptr<std::function<void()>> handler) {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    onBrowserExited_ = std::move(handler);
  }
  bool linked() const {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return link_ != nullptr;
  }

  pid_t browserPid() const {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return process_ ? process_->pid() : -1;
  }
  DevToolsConnection& connection() {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return *connection_;
  }

  // --- CoreWebView2 ---
  Result<void> AddScriptToExecuteOnDocumentCreated(const std::string& script);
  void ExecuteScript(const std::string& script);
  Result<void> AddWebResourceRequestedFilter(const std::string& uriWildcard);
  Result<void> Navigate(const std::string& uri);
  Result<void> Reload();
  // The top document's URL, as last committed.
  std::string source() const;

  // --- settings ---
  // Enforced by the engine script in every document.
  Result<void> SetPageSettings(const PageSettings& settings);
  const PageSettings& pageSettings() const {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return pageSettings_;
  }
  // Emulation, in every session.
  Result<void> SetScriptEnabled(bool enabled);
  Result<void> SetUserAgent(const std::string& userAgent);

  // --- events for the host ---
  struct HostHandlers {
    std::function<void(WebResourceRequestedArgs&)> onWebResourceRequested;
    std::function<void(const WebMessageReceivedArgs&)> onWebMessageReceived;
    std::function<void(NavigationStartingArgs&)> onNavigationStarting;
    std::function<void(NewWindowRequestedArgs&)> onNewWindowRequested;
    std::function<void()> onWindowCloseRequested;
    std::function<void(const ProcessFailedArgs&)> onProcessFailed;
  };
  HostHandlers& handlers() {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return handlers_;
  }

  // Answers a paused request (the deferral's Complete).
  void Fulfill(const std::string& requestId, const HttpResponse& response);

  // From now on nothing dragged onto the page reaches it; file drags go to the window
  // (EngineWindowLink::onFileDrag) instead. For the life of the browser.
  Result<void> ReplaceDropHandling();

 private:
  enum class SessionKind { Page, Frame };
  struct Session {
    SessionKind kind = SessionKind::Page;
    std::string targetId;
    std::vector<std::string> scriptIds;
    std::string dropScriptId;  // kept when the page's scripts go
  };
  // A main-frame navigation already put to the host before its request (if any) starts.
  struct AnnouncedNavigation {
    std::string url;
    bool cancel = false;
  };
  // Set-up commands are waited for before the web view navigates, and their failures are
  // reported; the others are sent and left.
  enum class Sending { AsSetup, Unchecked };

  // A page that isn't ready this long after the browser answered is not coming.
  static constexpr std::chrono::seconds kStartTimeout{30};
  // The browser's first, empty document: an app window needs some URL to open with.
  static constexpr char kBlankApp[] = "data:text/html,";
  // The isolated world of every document that holds the shell's drop handling.
  static constexpr char kDropWorld[] = "valdenne-drops";

  // browser_session.cpp
  BrowserSession(PollEventLoop& loop, ChildProcess process, std::string userDataFolder,
                 std::shared_ptr<ProfileWindow> window);
  Result<void> Connect(UniqueFd toBrowser, UniqueFd fromBrowser);
  void OnEvent(const std::string& method, const Json& params, const std::string& sessionId);
  void OnTargetCreated(const Json& info);
  void OnAttachedToTarget(const Json& params, const std::string& parentSession);
  void OnFrameEvent(const std::string& method, const Json& params, const std::string& sessionId);
  void OnExecutionContextEvent(const std::string& method, const Json& params);
  void OnBindingCalled(const Json& params, const std::string& sessionId);
  void OnConnectionClosed(const std::string& why);
  // The browser died under a host that recovers: what is left of it goes (its process
  // group, its folder in the temporary folder), then the host hears of it.
  void RaiseBrowserExited(std::optional<int> waitStatus);
  // Whether the host hears of a browser death (and brings up another browser): otherwise
  // the death ends the window.
  bool HostRecovers() const {
    return !detached_ && (handlers_.onProcessFailed || (onBrowserExited_ && *onBrowserExited_));
  }
  // Inspector.targetCrashed of one of the page's sessions and the browser's
  // Target.targetCrashed, in either order: the second raises ProcessFailed.
  void OnTargetCrashed(const std::string& targetId, std::optional<SessionKind> kind,
                       const Json* status);
  // Remembers where the window is, once a second, for a browser started after this one.
  void WatchWindowPlace();
  void WindowGone(EngineWindowEnd end);
  static std::string FrameUrl(const Json& frame);
  // Set-up commands are sent without waiting for each answer: start-up would otherwise
  // pay one round trip to the browser per command. SettleSetup waits for all of them
  // and reports the first failure; the web view settles before it navigates.
  void SendSetup(const std::string& method, Json params, const std::string& sessionId,
                 std::function<void(const Json&)> onResult = {});
  Result<void> SettleSetup();

  // browser_start.cpp
  std::string StartFailure(const Error& error);
  Result<void> AttachPage();
  Result<void> SizeWindow(const ContainerWindow& container);
  // A browser after one that died: the window goes where the old one was.
  Result<void> PlaceWindow(const WindowPlace& place);

  // document_scripts.cpp
  std::string EngineScriptSource() const;
  void GuardWorker(const std::string& sessionId, bool waiting);
  void OnWorkerPaused(const std::string& sessionId);
  // A window the page opened, or a frame of one: documents of no page session, which get
  // the body guard and nothing of the bridge.
  void GuardDocument(const std::string& sessionId, bool waiting);
  // Registers the engine script and the host's scripts, in order, in one session.
  void RegisterScripts(const std::string& sessionId, Sending sending);
  void AddDocumentScript(const std::string& sessionId, const std::string& source, Sending sending);
  void RemoveDocumentScripts(const std::string& sessionId, Session& session);

  // request_interception.cpp
  Result<void> SendFetchPatterns();
  bool MatchesFilter(const std::string& url) const;
  void OnRequestPaused(const Json& params);
  void SendFulfill(const std::string& requestId, const HttpResponse& response,
                   std::function<void(Result<Json>)> done);
  void OnResourceRequested(const std::string& requestId, const Json& request, std::string url);

  // page_events.cpp
  // Whether the host cancels a paused document request of `frameId`.
  bool NavigationRequestCancelled(const std::string& frameId, const std::string& url,
                                  bool redirected);
  void OnFrameStartedNavigating(const Json& params);
  // Whether the host cancels a top-level navigation to `url`.
  bool AskNavigationStarting(const std::string& url, bool redirected);
  void OnMainFrameCommitted();
  void OnMainFrameLoaded();
  void OnWindowOpen(const Json& params);
  // The engine script's report from the page: a message or the page's own close.
  void OnPageMessage(const Json& payload, long long contextId);
  void AcknowledgeMessage(const PageChannel::Context& context);
  void SendAcknowledgement(const PageChannel::Context& context, const std::string& expression);

  // drop_world.cpp
  void RegisterDropScript(const std::string& sessionId);
  void OnDragReported(const Json& payload, long long contextId);
  void ResolveDroppedFiles(long long contextId, PhysicalPosition position);
  void RaiseFileDrag(const FileDragEvent& event);

  // emulation.cpp
  void ApplyEmulation(const std::string& sessionId);

  base::ThreadChecker checker_;
  PollEventLoop& loop_;
  std::optional<ChildProcess> process_;
  std::unique_ptr<DevToolsConnection> connection_;
  std::string userDataFolder_;
  std::shared_ptr<EngineWindowLink> link_;
  std::shared_ptr<ProfileWindow> window_;
  std::shared_ptr<std::function<void()>> onBrowserExited_;
  struct CrashReport {
    std::optional<SessionKind> kind;  // from Inspector.targetCrashed
    std::optional<Json> status;       // Target.targetCrashed's params
  };
  std::map<std::string, CrashReport> crashes_;  // by target, until both reports came

  std::string pageTargetId_;
  std::string pageSessionId_;
  std::string mainFrameId_;
  PageChannel channel_{"__engineChannel"};  // the page script's messages
  std::string dropBindingName_;
  std::map<std::string, Session> sessions_;  // by session id
  std::map<std::string, std::string> frameUrls_;
  std::set<std::string> ourFrames_;                // frames of this page, any process
  std::set<std::string> workersToGuard_;           // worker sessions before their first script
  std::set<std::string> guardedOnly_;              // other windows' documents (GuardDocument)
  std::map<long long, std::string> pageContexts_;  // main-world context → frame
  std::map<long long, std::string> dropContexts_;  // drop world's context → frame

  HostHandlers handlers_;
  std::vector<std::string> scripts_;  // the host's, in registration order
  std::vector<std::string> filters_;  // as the host gave them (`*` wildcards)
  PageSettings pageSettings_;
  bool scriptEnabled_ = true;
  std::optional<std::string> userAgent_;
  bool firstNavigation_ = true;
  bool resetHistoryOnCommit_ = false;
  bool resetHistoryOnLoad_ = false;
  int startEntries_ = 0;  // entries of the top document's history that aren't the page's
  std::optional<AnnouncedNavigation> announced_;
  bool dropsReplaced_ = false;

  int pendingSetup_ = 0;
  std::optional<Error> setupError_;

  bool started_ = false;
  bool replacesBrowser_ = false;  // started after this profile's browser died
  bool closedWhileStarting_ = false;
  bool detached_ = false;
  bool shuttingDown_ = false;
  bool pageGone_ = false;
  bool windowGoneRaised_ = false;
};

}  // namespace valdenne::host::chromium
