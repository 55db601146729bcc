#pragma once

// One running browser with its app window and the page inside it: the process, the
// DevTools connection, the page's sessions (the page and the cross-site frames that
// Chromium runs in other processes), and the web-view state the facades of
// chromium_engine.cpp expose. Main thread only.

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
#include "host/linux/child_process.h"
#include "host/linux/engine_window_link.h"
#include "host/linux/poll_event_loop.h"
#include "host/web_view_engine.h"

namespace valdenne::host::chromium {

using linux::ChildProcess;
using linux::EngineWindowEnd;
using linux::EngineWindowLink;
using linux::ProcessGroup;

struct LaunchPlan {
  std::string executable;
  std::vector<std::string> arguments;  // after the program name
  std::string userDataFolder;
};

// What the page-side engine script enforces; WebView2's defaults.
struct PageSettings {
  bool contextMenus = true;
  bool zoomControl = true;
  bool pinchZoom = true;
  bool devTools = true;
  bool browserKeys = true;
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

  // From now on nothing dragged onto the page reaches it; file drags go to the window
  // (EngineWindowLink::onFileDrag) instead. For the life of the browser.
  Result<void> ReplaceDropHandling();

  // --- CoreWebView2 ---
  Result<void> AddScript(const std::string& script);
  Result<void> AddFilter(const std::string& uriWildcard);
  Result<void> Navigate(const std::string& uri);
  void ExecuteScript(const std::string& script);

  // --- settings ---
  Result<void> SetPageSettings(const PageSettings& settings);
  const PageSettings& pageSettings() const { return pageSettings_; }
  Result<void> SetScriptEnabled(bool enabled);
  Result<void> SetUserAgent(const std::string& userAgent);

  std::function<void(WebResourceRequestedArgs&)> onWebResourceRequested;
  std::function<void(const WebMessageReceivedArgs&)> onWebMessageReceived;
  std::function<void(NavigationStartingArgs&)> onNavigationStarting;
  std::function<void(NewWindowRequestedArgs&)> onNewWindowRequested;
  std::function<void()> onWindowCloseRequested;

  // Answers a paused request (the deferral's Complete).
  void Fulfill(const std::string& requestId, const HttpResponse& response);

  void SetWindowLink(std::shared_ptr<EngineWindowLink> link);
  bool linked() const { return link_ != nullptr; }

  pid_t browserPid() const { return process_ ? process_->pid() : -1; }
  DevToolsConnection& connection() { return *connection_; }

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

  BrowserSession(PollEventLoop& loop, ChildProcess process, std::string userDataFolder);
  Result<void> Connect(UniqueFd toBrowser, UniqueFd fromBrowser);
  Result<void> AttachPage();
  Result<void> SizeWindow(const ContainerWindow& container);
  std::string StartFailure(const Error& error);

  void OnEvent(const std::string& method, const Json& params, const std::string& sessionId);
  void OnConnectionClosed(const std::string& why);
  void OnAttachedToTarget(const Json& params, const std::string& parentSession);
  void OnRequestPaused(const Json& params);
  void OnBindingCalled(const Json& params, const std::string& sessionId);
  void OnFrameStartedNavigating(const Json& params);
  // Whether the host cancels a top-level navigation to `url`.
  bool AskNavigationStarting(const std::string& url, bool redirected);
  void OnDragReported(const Json& payload, long long contextId);
  void ResolveDroppedFiles(long long contextId, PhysicalPosition position);
  void RaiseFileDrag(const FileDragEvent& event);
  void WindowGone(EngineWindowEnd end);

  std::string EngineScriptSource() const;
  // Registers the engine script and the host's scripts, in order, in one session; with
  // `setup`, as set-up commands whose failures are reported.
  void RegisterScripts(const std::string& sessionId, bool setup);
  void ApplyEmulation(const std::string& sessionId);
  void RegisterDropScript(const std::string& sessionId);
  bool MatchesFilter(const std::string& url) const;
  Result<void> SendFetchPatterns();
  // Set-up commands are sent without waiting for each answer: start-up would otherwise
  // pay one round trip to the browser per command. SettleSetup waits for all of them
  // and reports the first failure; the web view settles before it navigates.
  void SendSetup(const std::string& method, Json params, const std::string& sessionId,
                 std::function<void(const Json&)> onResult = {});
  Result<void> SettleSetup();

  base::ThreadChecker checker_;
  PollEventLoop& loop_;
  std::optional<ChildProcess> process_;
  std::unique_ptr<DevToolsConnection> connection_;
  std::string userDataFolder_;
  std::shared_ptr<EngineWindowLink> link_;

  std::string pageTargetId_;
  std::string pageSessionId_;
  std::string mainFrameId_;
  std::string bindingName_;
  std::string dropBindingName_;
  std::string nonce_;
  std::map<std::string, Session> sessions_;  // by session id
  std::map<std::string, std::string> frameUrls_;
  std::set<std::string> ourFrames_;                // frames of this page, any process
  std::map<long long, std::string> pageContexts_;  // main-world context → frame
  std::map<long long, std::string> dropContexts_;  // drop world's context → frame

  std::vector<std::string> scripts_;  // the host's, in registration order
  std::vector<std::string> filters_;  // as the host gave them (`*` wildcards)
  PageSettings pageSettings_;
  bool scriptEnabled_ = true;
  std::optional<std::string> userAgent_;
  bool firstNavigation_ = true;
  bool resetHistoryOnCommit_ = false;
  bool resetHistoryOnLoad_ = false;
  std::optional<AnnouncedNavigation> announced_;
  bool dropsReplaced_ = false;

  int pendingSetup_ = 0;
  std::optional<Error> setupError_;

  bool started_ = false;
  bool detached_ = false;
  bool shuttingDown_ = false;
  bool pageGone_ = false;
  bool windowGoneRaised_ = false;
};

}  // namespace valdenne::host::chromium
