#pragma once

// The window host: creates the shell's windows with their web views when the event loop is
// ready, hands page traffic to the bridge, and ends the loop when the last window is gone.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/thread_checker.h"
#include "bridge/command_router.h"
#include "bridge/transport.h"
#include "config/shell_settings.h"
#include "host/event_loop.h"
#include "host/web_view_engine.h"
#include "host/window_registry.h"
#include "host/window_system.h"

namespace valdenne::host {

struct WebViewHostServices {
  WindowSystem& windowSystem;
  WebViewEngine& engine;
  EventLoop& loop;
  bridge::BridgeTransport& transport;
  const bridge::CommandRouter& router;
  // The engine can't be brought back: called before the shell ends with exit code 1 (a
  // dialog that says so, where the platform has one). Optional.
  std::function<void()> engineLost = {};
  // The recovery budgets' clock; the steady clock when empty.
  SteadyClock clock = {};
};

// Set to exactly "true", it marks the shell's web views for automated testing (Automation).
inline constexpr std::string_view kAutomationVariable = "TRUSS_WEBVIEW_AUTOMATION";

// Automated testing: web views come with their developer tools, so that a test driver or
// the person reading a failed run can inspect the page; and a missing runtime is reported
// on stderr only, so that no modal dialog waits for a click that never comes. A normal
// run changes in nothing.
enum class Automation { Off, On };

// On only for the exact value "true".
Automation AutomationFromVariable(const std::optional<std::string>& value);

// What the host needs from the user's system, resolved once by the caller.
struct UserEnvironment {
  std::optional<std::string> localAppDataFolder;  // UTF-8; none when it can't be resolved
  std::string language;                           // "en-US" or a neutral "en"
  Automation automation = Automation::Off;
};

class WebViewHost {
 public:
  // `settings` outlives the host; `transportScript` is the bridge transport script rendered
  // once at start-up.
  WebViewHost(WebViewHostServices services, const config::ShellSettings& settings,
              std::string transportScript, UserEnvironment user);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Every window of the settings whose `create` flag is set, in list order. Errors read
  // "runtime error: failed to create window" or "runtime error: failed to create webview:
  // <reason>".
  Result<void> CreateWindows();

  // The same path as the user closing each window (used for SIGINT/SIGTERM). With no
  // window left the loop ends at once.
  void CloseAllWindows();

 private:
  // Not CreateWindow: windows.h defines that name as a macro.
  Result<void> OpenWindow(const config::WindowSpec& spec);
  Result<void> CreateWebView(WindowEntry& entry);
  // Environment, controller and the whole set-up of the web view, then the navigation to
  // `url`: at start-up and again for a new browser. A step that fails because the browser
  // died meanwhile is no failure: the death's posted recovery starts the engine again.
  Result<void> StartEngine(WindowEntry& entry, const std::string& url);
  Result<void> SetUpEngine(WindowEntry& entry, const std::string& url);
  Result<std::string> StartUrl(const config::WindowSpec& spec) const;
  // Whether `url` is a page of the site (the start URL's origin).
  bool IsSitePage(const config::WindowSpec& spec, const std::string& url) const;
  // The settings of the table, in its order, each as the window asks for it. The browser
  // keys stay on, the engine's default, so nothing is put for them.
  Result<void> ApplySettings(CoreWebView2Settings& settings, const config::WindowSpec& spec);
  Result<void> PutSetting(CoreWebView2Settings& settings, WebViewSetting setting,
                          const config::WindowSpec& spec);
  Result<void> RegisterScripts(CoreWebView2& webView, const config::WindowSpec& spec);
  void HookEvents(CoreWebView2& webView, const config::WindowSpec& spec);
  WindowEvents EventsFor(const std::string& label);

  void OnNavigationStarting(const std::string& label, NavigationStartingArgs& args);
  // Raised by the engine: nothing is recovered inside them, only posted.
  void OnProcessFailed(const std::string& label, std::uint64_t generation,
                       const ProcessFailedArgs& args);
  void OnBrowserProcessExited(const std::string& label, std::uint64_t generation);
  void RecoverRenderer(const std::string& label, std::uint64_t generation);
  void RecoverBrowser(const std::string& label, std::uint64_t generation);
  void EndWithLostEngine();
  // After the page closed itself.
  void CloseWebView(const std::string& label);
  void OnCloseRequested(const std::string& label);
  void OnDestroyed(const std::string& label);

  WebViewHostServices services_;
  const config::ShellSettings& settings_;
  const std::string transportScript_;
  const UserEnvironment user_;
  WindowRegistry windows_;
  // Entries of destroyed windows, released from a later task: their destruction must not
  // run inside the window's own event callback.
  std::vector<std::unique_ptr<WindowEntry>> retired_;
  // While a recovery creates a web view (a nested loop on Windows), retired entries stay.
  int recoveriesRunning_ = 0;
  base::ThreadChecker thread_;
};

}  // namespace valdenne::host
