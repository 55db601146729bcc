/*
 * Puts the WebView2-style engine, environment, controller, web view and settings over a
 * BrowserSession, which does the browser work. The engine finds a browser, settles the user-data
 * folder and builds a launch plan; no browser runs until the environment is asked for a
 * controller. Each controller gets a newly started session, shared with its web view, whose calls
 * and handlers go straight to it. State that must outlast one browser sits outside the session:
 * the exit handler in the environment, and the window's last place in a record the engine keeps
 * for each folder.
 */
#include "host/chromium/chromium_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/private_folder.h"
#include "host/chromium/browser_session.h"
#include "host/chromium/launch_arguments.h"
#include "host/web_view_environment.h"

namespace valdenne::host::chromium {
namespace {

// WebView2's default when the caller names no folder: next to the program.
std::optional<std::string> ProgramDefaultUserDataFolder() {
  // The error_code overload reports a failed read as a value instead of throwing. The link names
  // the running executable itself, so the result depends on neither the working directory nor how
  // the program was invoked.
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return DefaultUserDataFolder(program.string());
}

// Settings reach the browser in one of two ways: page settings are edited as a set through Change,
// while script enabling and the user agent go to the session's emulation. Flags the engine can't
// act on still succeed, so a host that sets them sees no error.
class ChromiumSettings final : public CoreWebView2Settings {
 public:
  explicit ChromiumSettings(BrowserSession& session) : session_(session) {}

  bool Supports(Extension extension) const override {
    switch (extension) {
      case Extension::Settings2:
      case Extension::Settings4:
      case Extension::Settings5:
      case Extension::Settings6:
      case Extension::Settings9:
        return true;
    }
    return false;
  }

  Result<void> PutFlag(WebViewSetting setting, bool enabled) override {
    switch (setting) {
      // Chromium's status bubble has no switch; the value is kept and has no effect.
      case WebViewSetting::IsStatusBarEnabled:
        return {};
      case WebViewSetting::AreDefaultContextMenusEnabled:
        return Change([&](PageSettings& s) { s.contextMenus = enabled; });
      case WebViewSetting::IsZoomControlEnabled:
        return Change([&](PageSettings& s) { s.zoomControl = enabled; });
      case WebViewSetting::AreDevToolsEnabled:
        return Change([&](PageSettings& s) { s.devTools = enabled; });
      case WebViewSetting::IsScriptEnabled:
        return session_.SetScriptEnabled(enabled);
      // Chromium's autofill follows its profile preferences, which have no DevTools
      // control; the value is kept and has no effect (the shell asks for the default, on).
      case WebViewSetting::IsGeneralAutofillEnabled:
        return {};
      case WebViewSetting::IsPinchZoomEnabled:
        return Change([&](PageSettings& s) { s.pinchZoom = enabled; });
      // Fixed at launch (--overscroll-history-navigation=0): the engine's swipe flag is off.
      case WebViewSetting::IsSwipeNavigationEnabled:
        return {};
      // App windows keep their system frame; drag regions need nothing from the engine.
      case WebViewSetting::IsNonClientRegionSupportEnabled:
        return {};
      // The user agent is a string and is set through put_UserAgent. Leaving the switch here leads
      // to the error below, which also catches a value outside the enumeration.
      case WebViewSetting::UserAgent:
        break;
    }
    return Error{PutName(setting) + " takes no flag"};
  }
  Result<void> put_UserAgent(const std::string& userAgent) override {
    return session_.SetUserAgent(userAgent);
  }

 private:
  // The session takes its page settings only as a whole, so a single flag is a read, an edit of a
  // copy and a write back. With contextMenus already false, turning zoomControl off sends both as
  // false; starting from a fresh PageSettings would turn the context menus on again.
  template <typename Edit>
  Result<void> Change(Edit edit) {
    PageSettings settings = session_.pageSettings();
    edit(settings);
    return session_.SetPageSettings(settings);
  }

  // Not owned. The web view that holds this object also holds a shared pointer to the session,
  // which keeps the reference valid.
  BrowserSession& session_;
};

// The host's web view, over the session it shares with the window. Main thread only.
class ChromiumWebView final : public CoreWebView2 {
 public:
  // The parameter is empty once it has been moved from, so settings_ is built from the member.
  // That relies on session_ being declared before settings_, since members are initialised in
  // declaration order.
  explicit ChromiumWebView(std::shared_ptr<BrowserSession> session)
      : session_(std::move(session)), settings_(*session_) {}

  CoreWebView2Settings& get_Settings() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return settings_;
  }
  Result<void> AddScriptToExecuteOnDocumentCreated(const std::string& script) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return session_->AddScriptToExecuteOnDocumentCreated(script);
  }
  Result<void> AddWebResourceRequestedFilter(const std::string& uriWildcard) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return session_->AddWebResourceRequestedFilter(uriWildcard);
  }
  Result<void> Navigate(const std::string& uri) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return session_->Navigate(uri);
  }
  Result<void> Reload() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return session_->Reload();
  }
  std::string get_Source() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    return session_->source();
  }
  void ExecuteScript(const std::string& script) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    session_->ExecuteScript(script);
  }
  void set_WebResourceRequestedHandler(
      std::function<void(WebResourceRequestedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    session_->handlers().onWebResourceRequested = std::move(handler);
  }
  void set_WebMessageReceivedHandler(
      std::function<void(const WebMessageReceivedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    session_->handlers().onWebMessageReceived = std::move(handler);
  }
  void set_NavigationStartingHandler(
      std::function<void(NavigationStartingArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    session_->handlers().onNavigationStarting = std::move(handler);
  }
  void set_NewWindowRequestedHandler(
      std::function<void(NewWindowRequestedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    session_->handlers().onNewWindowRequested = std::move(handler);
  }
  void set_WindowCloseRequestedHandler(std::function<void()> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    session_->handlers().onWindowCloseRequested = std::move(handler);
  }
  // Having this handler set also changes what a browser death means: with neither it nor a
  // browser-exited handler, the session takes it that the host doesn't recover, and the death ends
  // the window.
  void set_ProcessFailedHandler(std::function<void(const ProcessFailedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    session_->handlers().onProcessFailed = std::move(handler);
  }

 private:
  base::ThreadChecker checker_;
  std::shared_ptr<BrowserSession> session_;
  ChromiumSettings settings_;
};

class ChromiumController final : public CoreWebView2Controller {
 public:
  // The first use copies the pointer and the second moves it. The member order keeps it so: with
  // webView_ declared first, session_ would be copied from an emptied pointer.
  explicit ChromiumController(std::shared_ptr<BrowserSession> session)
      : session_(session), webView_(std::move(session)) {}
  // Linked to a native window, the window ends the browser; alone, the controller does,
  // so that no Chromium outlives the shell's use of it.
  ~ChromiumController() override {
    // This runs after Close too, so a linked session can be detached twice.
    if (session_->linked()) {
      session_->Detach();
    } else {
      // Blocks for a bounded time while the browser writes its profile and ends.
      session_->Shutdown();
    }
  }

  CoreWebView2& get_CoreWebView2() override { return webView_; }
  // The browser draws and sizes its own window; the host's bounds, moves and focus
  // notices have nothing to move.
  Result<void> put_Bounds(const Rect&) override { return {}; }
  Result<void> put_IsVisible(bool) override { return {}; }
  Result<void> NotifyParentWindowPositionChanged() override { return {}; }
  Result<void> MoveFocus(MoveFocusReason) override { return {}; }
  // The web view stops reporting to the host; the window (and the browser) stay until
  // the native window is destroyed.
  void Close() override { session_->Detach(); }

 private:
  std::shared_ptr<BrowserSession> session_;
  ChromiumWebView webView_;
};

// One environment can start several browsers in turn from the same plan, for instance a new one
// after a death. They share the plan's ProfileWindow, through which the next browser learns where
// the last window was.
class ChromiumEnvironment final : public CoreWebView2Environment {
 public:
  ChromiumEnvironment(linux::PollEventLoop& loop, LaunchPlan plan)
      : loop_(loop), plan_(std::move(plan)) {}

  Result<std::unique_ptr<CoreWebView2Controller>> CreateCoreWebView2Controller(
      const ContainerWindow& container) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    // Returns only once the page is ready for scripts and navigation, or with the reason it
    // failed; by then a browser that failed to start has been ended.
    Result<std::shared_ptr<BrowserSession>> session =
        BrowserSession::Start(loop_, plan_, container);
    if (!session) return std::move(session).take_error();
    // Without a native window the session stays unlinked, and the controller's destructor then
    // shuts the browser down itself.
    if (container.native != nullptr && container.native->link) {
      (*session)->SetWindowLink(container.native->link);
    }
    (*session)->SetBrowserExitedHandler(onBrowserProcessExited_);
    return std::unique_ptr<CoreWebView2Controller>(
        std::make_unique<ChromiumController>(std::move(session).value()));
  }

  // Assigns through the shared pointer, so sessions already started see the new handler. Putting a
  // new pointer in its place would leave them calling the old one.
  void set_BrowserProcessExitedHandler(std::function<void()> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    *onBrowserProcessExited_ = std::move(handler);
  }

 private:
  base::ThreadChecker checker_;
  // Made at construction, so there is a function object to share even before the host sets a
  // handler; an empty function means that none is set.
  std::shared_ptr<std::function<void()>> onBrowserProcessExited_ =
      std::make_shared<std::function<void()>>();
  // A reference: the loop must outlive the environment.
  linux::PollEventLoop& loop_;
  LaunchPlan plan_;
};

}  // namespace

// No executable folder is passed on, so the version found can differ from that of a browser
// started with an explicit folder.
Result<std::string> FindEngineBrowserVersion(const EnvironmentLookup& environment) {
  DiscoveryInputs inputs;
  inputs.environment = environment;
  inputs.minimumVersion = std::string(kTargetCompatibleBrowserVersion);
  Result<BrowserInstallation> found = FindBrowser(inputs);
  if (!found) return std::move(found).take_error();
  return found->version;
}

ChromiumEngine::ChromiumEngine(EventLoop& loop) : ChromiumEngine(loop, ProcessEnvironment()) {}

ChromiumEngine::ChromiumEngine(EventLoop& loop, EnvironmentLookup environment)
    : loop_(linux::PollEventLoop::From(loop)), environment_(std::move(environment)) {}

Result<std::string> ChromiumEngine::GetAvailableCoreWebView2BrowserVersionString() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  return FindEngineBrowserVersion(environment_);
}

// Fails before any launch if no browser is found, no folder can be named or the folder can't be
// created.
Result<std::unique_ptr<CoreWebView2Environment>>
ChromiumEngine::CreateCoreWebView2EnvironmentWithOptions(
    const std::optional<std::string>& browserExecutableFolder,
    const std::optional<std::string>& userDataFolder, const EnvironmentOptions& options) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  DiscoveryInputs inputs;
  inputs.environment = environment_;
  inputs.browserExecutableFolder = browserExecutableFolder;
  inputs.minimumVersion = options.targetCompatibleBrowserVersion.empty()
                              ? std::string(kTargetCompatibleBrowserVersion)
                              : options.targetCompatibleBrowserVersion;
  Result<BrowserInstallation> browser = FindBrowser(inputs);
  if (!browser) return std::move(browser).take_error();

  // The environment variable wins over the caller's folder, and the program's default comes last.
  // An empty string counts as not given: with the variable set to nothing and a caller's folder of
  // /home/me/profile, the caller's is used.
  std::optional<std::string> folder = environment_(kUserDataFolderVariable);
  if (!folder || folder->empty()) folder = userDataFolder;
  if (!folder || folder->empty()) folder = ProgramDefaultUserDataFolder();
  if (!folder) return Error{"no user-data folder for the browser"};
  const std::error_code error = base::CreatePrivateFolders(*folder);
  if (error) return Error{"can't create the user-data folder " + *folder + ": " + error.message()};

  LaunchInputs launch;
  launch.userDataFolder = *folder;
  launch.browserArguments = options.additionalBrowserArguments;
  launch.environmentArguments = environment_(kAdditionalArgumentsVariable);
  launch.language = options.language;
  launch.scrollBarStyle = options.scrollBarStyle;
  // Chromium refuses to run as root with its sandbox on, so the argument builder has to know. The
  // effective user counts, not the one who started the program.
  launch.root = ::geteuid() == 0 ? RunningAsRoot::Yes : RunningAsRoot::No;

  // A reference into the map, so filling an empty entry stores the new record for later calls.
  // Environments made for the same folder thus share one record, and a browser started from a
  // second environment can still take over the place of one that died under the first.
  std::shared_ptr<ProfileWindow>& window = windows_[*folder];
  if (!window) window = std::make_shared<ProfileWindow>();
  LaunchPlan plan{browser->executable, BuildLaunchArguments(launch), *folder, window};
  return std::unique_ptr<CoreWebView2Environment>(
      std::make_unique<ChromiumEnvironment>(loop_, std::move(plan)));
}

}  // namespace valdenne::host::chromium
