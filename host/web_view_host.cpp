#include "host/web_view_host.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdio>
#include <utility>

#include "bridge/asset_answer.h"
#include "bridge/script_set.h"
#include "host/start_url.h"
#include "host/web_view_environment.h"

namespace valdenne::host {
namespace {

constexpr char kWindowFailure[] = "runtime error: failed to create window";
constexpr char kWebViewFailure[] = "runtime error: failed to create webview: ";
constexpr char kRuntimeMissing[] = "no web-view runtime is installed";

// Windows reports a minimised window's client area as 0 x 0.
bool IsMinimised(PhysicalSize size) { return size.width == 0 && size.height == 0; }

Rect FullClientArea(PhysicalSize size) {
  return Rect{0, 0, static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
}

}  // namespace

Automation AutomationFromVariable(const std::optional<std::string>& value) {
  return value == "true" ? Automation::On : Automation::Off;
}

WebViewHost::WebViewHost(WebViewHostServices services, const config::ShellSettings& settings,
                         std::string transportScript, UserEnvironment user)
    : services_(services),
      settings_(settings),
      transportScript_(std::move(transportScript)),
      user_(std::move(user)) {}

WebViewHost::~WebViewHost() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // Out of the registry first, so that events raised while windows go find nothing.
  for (const std::string& label : windows_.Labels()) retired_.push_back(windows_.Remove(label));
  retired_.clear();
}

Result<void> WebViewHost::CreateWindows() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  for (const config::WindowSpec& spec : settings_.windowSpecs) {
    if (!spec.create) continue;
    if (Result<void> created = OpenWindow(spec); !created) return created;
  }
  return {};
}

void WebViewHost::CloseAllWindows() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (windows_.empty()) {
    services_.loop.Quit(0);
    return;
  }
  for (const std::string& label : windows_.Labels()) OnCloseRequested(label);
}

Result<void> WebViewHost::OpenWindow(const config::WindowSpec& spec) {
  if (windows_.Contains(spec.label)) return Error{kWindowFailure};
  Result<std::unique_ptr<NativeWindow>> window = services_.windowSystem.CreateNativeWindow(
      spec, settings_.defaultWindowIcon, EventsFor(spec.label));
  if (!window) return Error{kWindowFailure};

  auto entry = std::make_unique<WindowEntry>();
  entry->spec = spec;
  entry->window = std::move(window).value();
  WindowEntry& added = windows_.Add(spec.label, std::move(entry));
  if (!services_.windowSystem.webViewRuntimeInstalled()) {
    switch (user_.automation) {
      case Automation::Off:
        services_.windowSystem.ShowRuntimeMissingDialog();
        break;
      case Automation::On:
        break;
    }
    // However the dialog ended, the user closing the empty window meanwhile included,
    // there is no runtime: the start fails.
    if (std::unique_ptr<WindowEntry> failed = windows_.Remove(spec.label)) {
      failed->window->Destroy();
      retired_.push_back(std::move(failed));
    }
    return Error{std::string(kWebViewFailure) + kRuntimeMissing};
  }
  if (Result<void> webView = CreateWebView(added); !webView) {
    // A window without its web view is of no use. It leaves the registry first, so its
    // going doesn't count as the user closing the last window.
    std::unique_ptr<WindowEntry> failed = windows_.Remove(spec.label);
    // Gone already: the user closed it while an engine that waits in a nested message
    // loop was creating its web view. That is the user's close, not a failed start.
    if (!failed) return {};
    failed->controller.reset();
    failed->window->Destroy();
    retired_.push_back(std::move(failed));
    return Error{kWebViewFailure + webView.error().message};
  }
  return {};
}

Result<std::string> WebViewHost::StartUrl(const config::WindowSpec& spec) const {
  const boost::urls::url base = settings_.frontendOrigin
                                    ? *settings_.frontendOrigin
                                    : boost::urls::url(SchemeOrigin(spec, kAssetScheme));
  return ResolveStartUrl(spec.url, base);
}

bool WebViewHost::IsSitePage(const config::WindowSpec& spec, const std::string& url) const {
  Result<std::string> start = StartUrl(spec);
  if (!start) return false;
  auto site = boost::urls::parse_uri(*start);
  auto page = boost::urls::parse_uri(url);
  if (!site || !page) return false;
  return site->scheme_id() == page->scheme_id() && site->scheme() == page->scheme() &&
         site->encoded_host() == page->encoded_host() && site->port_number() == page->port_number();
}

Result<void> WebViewHost::CreateWebView(WindowEntry& entry) {
  Result<std::string> startUrl = StartUrl(entry.spec);
  if (!startUrl) return startUrl.error();
  entry.recovery.emplace(services_.clock);
  return StartEngine(entry, *startUrl);
}

Result<void> WebViewHost::StartEngine(WindowEntry& entry, const std::string& url) {
  Result<void> started = SetUpEngine(entry, url);
  // The browser died while a step waited for it, and its recovery is posted: the step's
  // failure is that death's, and the recovery (with its budget) takes over.
  if (!started && entry.browserRecoveryPosted) {
    std::fprintf(stderr, "valdenne: the engine died while starting: %s\n",
                 started.error().message.c_str());
    return {};
  }
  return started;
}

Result<void> WebViewHost::SetUpEngine(WindowEntry& entry, const std::string& url) {
  const config::WindowSpec& spec = entry.spec;
  const std::string label = spec.label;
  const std::uint64_t generation = ++entry.engineGeneration;
  entry.browserRecoveryPosted = false;
  entry.rendererRecoveryPosted = false;
  entry.unresponsiveReported = false;

  const std::optional<std::string> userDataFolder =
      ChooseUserDataFolder(spec, settings_.appIdentifier, user_.localAppDataFolder);
  if (userDataFolder) {
    if (Result<void> created = CreateUserDataFolder(*userDataFolder); !created) return created;
  }

  if (!entry.container) {
    Result<ContainerWindow> container = entry.window->CreateWebViewContainer();
    if (!container) return container.error();
    entry.container = *container;
  }
  auto environment = services_.engine.CreateCoreWebView2EnvironmentWithOptions(
      std::nullopt, userDataFolder, BuildEnvironmentOptions(spec, user_.language));
  if (!environment) return environment.error();
  entry.environment = std::move(environment).value();
  entry.environment->set_BrowserProcessExitedHandler(
      [this, label, generation] { OnBrowserProcessExited(label, generation); });
  auto controller = entry.environment->CreateCoreWebView2Controller(*entry.container);
  if (!controller) return controller.error();
  entry.controller = std::move(controller).value();

  CoreWebView2& webView = entry.controller->get_CoreWebView2();
  // First, so that a browser death during the rest of the set-up is heard.
  webView.set_ProcessFailedHandler([this, label, generation](const ProcessFailedArgs& args) {
    OnProcessFailed(label, generation, args);
  });
  if (Result<void> applied = ApplySettings(webView.get_Settings(), spec); !applied) return applied;
  if (Result<void> scripts = RegisterScripts(webView, spec); !scripts) return scripts;
  for (std::string_view scheme : {kIpcScheme, kAssetScheme}) {
    if (Result<void> filter =
            webView.AddWebResourceRequestedFilter(SchemeOrigin(spec, scheme) + "*");
        !filter) {
      return filter;
    }
  }
  HookEvents(webView, spec);
  entry.webViewAttached = true;

  const Rect client = entry.window->clientRect();
  if (Result<void> bounds = entry.controller->put_Bounds(client); !bounds) return bounds;
  if (Result<void> visible = entry.controller->put_IsVisible(spec.visible); !visible)
    return visible;
  if (Result<void> navigated = webView.Navigate(url); !navigated) return navigated;
  // The engine's own windows exist by now: a runtime parents some of them only after the
  // controller's completion.
  if (spec.dragDropEnabled) entry.window->AttachWebView(*entry.controller);
  // The window took the keyboard focus when it was shown, before its web view existed; the
  // web view is what holds it. A focus that can't move leaves the window focused.
  if (spec.focus && spec.visible) {
    (void)entry.controller->MoveFocus(MoveFocusReason::Programmatic);
  }
  return {};
}

Result<void> WebViewHost::ApplySettings(CoreWebView2Settings& settings,
                                        const config::WindowSpec& spec) {
  // Each put waits for the previous one; the first failure ends the web view's creation.
  for (const WebViewSettingRow& row : kWebViewSettings) {
    if (const auto extension = ExtensionOf(row); extension && !settings.Supports(*extension)) {
      continue;
    }
    if (Result<void> applied = PutSetting(settings, row.setting, spec); !applied) return applied;
  }
  return {};
}

Result<void> WebViewHost::PutSetting(CoreWebView2Settings& settings, WebViewSetting setting,
                                     const config::WindowSpec& spec) {
  switch (setting) {
    case WebViewSetting::IsStatusBarEnabled:
      return settings.PutFlag(setting, false);
    case WebViewSetting::AreDefaultContextMenusEnabled:
      return settings.PutFlag(setting, true);
    case WebViewSetting::IsZoomControlEnabled:
    case WebViewSetting::IsPinchZoomEnabled:
      return settings.PutFlag(setting, spec.zoomHotkeysEnabled);
    case WebViewSetting::AreDevToolsEnabled:
      // This build carries no developer tools, whatever a window definition asks for; only
      // a run marked for automated testing has them.
      return settings.PutFlag(setting, user_.automation == Automation::On);
    case WebViewSetting::IsScriptEnabled:
      return settings.PutFlag(setting, !spec.javascriptDisabled);
    case WebViewSetting::UserAgent:
      return spec.userAgent ? settings.put_UserAgent(*spec.userAgent) : Result<void>();
    case WebViewSetting::IsGeneralAutofillEnabled:
      return settings.PutFlag(setting, spec.generalAutofillEnabled);
    case WebViewSetting::IsSwipeNavigationEnabled:
      // Back and forward swipes would leave the site's single-page application.
      return settings.PutFlag(setting, false);
    case WebViewSetting::IsNonClientRegionSupportEnabled:
      return settings.PutFlag(setting, true);
  }
  return {};
}

Result<void> WebViewHost::RegisterScripts(CoreWebView2& webView, const config::WindowSpec& spec) {
  const std::vector<bridge::BridgeScript> groupScripts = services_.router.InitScripts();
  Result<bridge::BridgeScriptSet> set = bridge::BuildBridgeScriptSet({
      .transportScript = transportScript_,
      .windowLabel = spec.label,
      .webviewLabel = spec.label,
      .security = settings_.securitySettings,
      .useHttpsScheme =
          spec.useHttpsScheme ? bridge::UseHttpsScheme::Yes : bridge::UseHttpsScheme::No,
      .groupScripts = groupScripts,
  });
  if (!set) return set.error();
  // The web-message script goes first: the transport's fallback needs it in every document.
  // The main-frame-only marks are not passed on; the engine decides which documents run
  // the scripts.
  if (Result<void> added =
          webView.AddScriptToExecuteOnDocumentCreated(std::string(bridge::WebMessageScript()));
      !added) {
    return added;
  }
  for (const bridge::BridgeScript& script : *set) {
    if (Result<void> added = webView.AddScriptToExecuteOnDocumentCreated(script.text); !added) {
      return added;
    }
  }
  return {};
}

void WebViewHost::HookEvents(CoreWebView2& webView, const config::WindowSpec& spec) {
  const std::string label = spec.label;
  const std::string ipcOrigin = SchemeOrigin(spec, kIpcScheme);
  const std::string assetOrigin = SchemeOrigin(spec, kAssetScheme);
  webView.set_WebResourceRequestedHandler(
      [this, label, ipcOrigin, assetOrigin](WebResourceRequestedArgs& args) {
        VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
        if (!args.request) {
          args.deferral->Complete(bridge::UnreadableRequestAnswer(args.request.error().message));
          return;
        }
        const HttpRequest& request = *args.request;
        if (request.url.starts_with(ipcOrigin)) {
          const WindowEntry* entry = windows_.Find(label);
          // A call of the document that died: held, never answered into the new one.
          if (entry && entry->awaitingRecoveryNavigation) return;
          const bridge::WebViewPresence presence = entry && entry->webViewAttached
                                                       ? bridge::WebViewPresence::Alive
                                                       : bridge::WebViewPresence::Gone;
          std::optional<HttpResponse> answer = services_.transport.HandleIpcRequest(
              request, bridge::WebViewIdentity{label, label}, presence);
          // No answer is an answer too (a wrong key): the deferral goes uncompleted.
          if (answer) args.deferral->Complete(std::move(*answer));
        } else if (request.url.starts_with(assetOrigin)) {
          args.deferral->Complete(bridge::AnswerAssetRequest(request, settings_.assetTable));
        }
      });
  webView.set_WebMessageReceivedHandler([this, label](const WebMessageReceivedArgs& args) {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    // A message that comes after the page closed itself is ignored: its command never runs.
    WindowEntry* entry = windows_.Find(label);
    if (!entry || !entry->webViewAttached || entry->awaitingRecoveryNavigation) return;
    const std::uint64_t generation = entry->engineGeneration;
    std::optional<std::string> script = services_.transport.HandlePostMessage(
        args.message, args.source, bridge::WebViewIdentity{label, label});
    // The command may have closed the web view, or a recovery begun, meanwhile.
    entry = windows_.Find(label);
    if (script && entry && entry->webViewAttached && !entry->awaitingRecoveryNavigation &&
        entry->engineGeneration == generation) {
      entry->controller->get_CoreWebView2().ExecuteScript(*script);
    }
  });
  webView.set_NavigationStartingHandler(
      [this, label](NavigationStartingArgs& args) { OnNavigationStarting(label, args); });
  // New windows are left to the engine's default: the handler is there and does nothing.
  webView.set_NewWindowRequestedHandler([](NewWindowRequestedArgs&) {});
  webView.set_WindowCloseRequestedHandler([this, label] {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    // The page closed itself: its web view goes, the window stays until the user closes it.
    // From here on the page's calls are refused; the web view itself is closed once the
    // engine's handler has returned, never inside it.
    WindowEntry* entry = windows_.Find(label);
    if (!entry || !entry->webViewAttached) return;
    entry->webViewAttached = false;
    services_.loop.PostToMain([this, label] { CloseWebView(label); });
  });
}

void WebViewHost::OnNavigationStarting(const std::string& label, NavigationStartingArgs& args) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  auto target = boost::urls::parse_uri(args.uri);
  // An address that doesn't parse is allowed, and so is every navigation of a web view
  // that is gone. No window definition carries a navigation callback of its own.
  WindowEntry* entry = windows_.Find(label);
  if (!target || !entry) return;
  switch (services_.router.OnNavigation(*target)) {
    case bridge::NavigationDecision::Allow:
      entry->awaitingRecoveryNavigation = false;
      entry->lastNavigation = args.uri;
      break;
    case bridge::NavigationDecision::Deny:
      args.cancel = true;
      break;
  }
}

WindowEvents WebViewHost::EventsFor(const std::string& label) {
  WindowEvents events;
  events.resized = [this, label](PhysicalSize size) {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    WindowEntry* entry = windows_.Find(label);
    // While minimised the web view keeps its last bounds.
    if (!entry || !entry->webViewAttached || IsMinimised(size)) return;
    (void)entry->controller->put_Bounds(FullClientArea(size));
  };
  events.moved = [this, label] {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    WindowEntry* entry = windows_.Find(label);
    if (entry && entry->webViewAttached)
      (void)entry->controller->NotifyParentWindowPositionChanged();
  };
  events.focusChanged = [this, label](bool focused) {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    WindowEntry* entry = windows_.Find(label);
    if (focused && entry && entry->webViewAttached) {
      (void)entry->controller->MoveFocus(MoveFocusReason::Programmatic);
    }
  };
  events.closeRequested = [this, label] { OnCloseRequested(label); };
  events.destroyed = [this, label] { OnDestroyed(label); };
  return events;
}

void WebViewHost::CloseWebView(const std::string& label) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  WindowEntry* entry = windows_.Find(label);
  if (!entry) return;
  // The document stops (no audio or timers behind the empty window), then its window goes.
  entry->controller->Close();
  entry->window->DestroyWebViewContainer();
  entry->container.reset();
}

void WebViewHost::OnCloseRequested(const std::string& label) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // No page can listen for the close request (event commands are refused), so nothing can
  // keep the window open.
  if (WindowEntry* entry = windows_.Find(label)) entry->window->Destroy();
}

void WebViewHost::OnDestroyed(const std::string& label) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  std::unique_ptr<WindowEntry> entry = windows_.Remove(label);
  if (!entry) return;
  if (entry->controller) entry->controller->Close();
  // The window may be inside its own Destroy() right now; it is released from a later task.
  retired_.push_back(std::move(entry));
  services_.loop.PostToMain([this] {
    if (recoveriesRunning_ == 0) retired_.clear();
  });
  if (windows_.empty()) services_.loop.Quit(0);
}

void WebViewHost::OnProcessFailed(const std::string& label, std::uint64_t generation,
                                  const ProcessFailedArgs& args) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  WindowEntry* entry = windows_.Find(label);
  if (!entry || entry->engineGeneration != generation) return;
  std::string what = std::string(ProcessFailedKindName(args.kind)) + " (" +
                     std::string(ProcessFailedReasonName(args.reason));
  if (args.exitCode) what += ", exit code " + std::to_string(*args.exitCode);
  if (!args.processDescription.empty()) what += ", " + args.processDescription;
  what += ")";
  switch (args.kind) {
    case ProcessFailedKind::BrowserProcessExited:
      std::fprintf(stderr, "valdenne: the engine's %s\n", what.c_str());
      OnBrowserProcessExited(label, generation);
      return;
    case ProcessFailedKind::RenderProcessExited:
      std::fprintf(stderr, "valdenne: the page's %s\n", what.c_str());
      if (!entry->webViewAttached || std::exchange(entry->rendererRecoveryPosted, true)) return;
      services_.loop.PostToMain([this, label, generation] { RecoverRenderer(label, generation); });
      return;
    case ProcessFailedKind::RenderProcessUnresponsive:
      // The engine keeps raising it while the page hangs; it waits on its own.
      if (!std::exchange(entry->unresponsiveReported, true)) {
        std::fprintf(stderr, "valdenne: the page's %s\n", what.c_str());
      }
      return;
    case ProcessFailedKind::FrameRenderProcessExited:
    case ProcessFailedKind::UtilityProcessExited:
    case ProcessFailedKind::SandboxHelperProcessExited:
    case ProcessFailedKind::GpuProcessExited:
    case ProcessFailedKind::PpapiPluginProcessExited:
    case ProcessFailedKind::PpapiBrokerProcessExited:
    case ProcessFailedKind::UnknownProcessExited:
      // The page goes on: the engine starts these again or does without them.
      std::fprintf(stderr, "valdenne: the engine's %s\n", what.c_str());
      return;
  }
}

void WebViewHost::OnBrowserProcessExited(const std::string& label, std::uint64_t generation) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  WindowEntry* entry = windows_.Find(label);
  // One recovery per browser, however many of its events report the death. A page that
  // closed itself left no web view to bring back.
  if (!entry || entry->engineGeneration != generation || !entry->container ||
      std::exchange(entry->browserRecoveryPosted, true)) {
    return;
  }
  // Until the new engine is up the page's calls are refused.
  entry->webViewAttached = false;
  services_.loop.PostToMain([this, label, generation] { RecoverBrowser(label, generation); });
}

void WebViewHost::RecoverRenderer(const std::string& label, std::uint64_t generation) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  WindowEntry* entry = windows_.Find(label);
  if (!entry || entry->engineGeneration != generation || !entry->webViewAttached ||
      entry->browserRecoveryPosted) {
    return;
  }
  entry->rendererRecoveryPosted = false;
  switch (entry->recovery->RendererDied()) {
    case RecoveryBudget::RendererVerdict::Reload:
      break;
    case RecoveryBudget::RendererVerdict::KeepsFailing:
      std::fputs("valdenne: the page keeps failing; the engine's error page stays\n", stderr);
      return;
  }
  CoreWebView2& webView = entry->controller->get_CoreWebView2();
  std::string source = webView.get_Source();
  if (source.empty()) source = entry->lastNavigation;
  entry->awaitingRecoveryNavigation = true;
  entry->unresponsiveReported = false;
  Result<void> recovered;
  if (IsSitePage(entry->spec, source)) {
    recovered = webView.Reload();
  } else if (Result<std::string> start = StartUrl(entry->spec)) {
    recovered = webView.Navigate(*start);
  } else {
    recovered = start.error();
  }
  if (!recovered) {
    std::fprintf(stderr, "valdenne: the page could not be loaded again: %s\n",
                 recovered.error().message.c_str());
  }
}

void WebViewHost::RecoverBrowser(const std::string& label, std::uint64_t generation) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  WindowEntry* entry = windows_.Find(label);
  if (!entry || entry->engineGeneration != generation) return;
  switch (entry->recovery->BrowserDied()) {
    case RecoveryBudget::BrowserVerdict::Restart:
      break;
    case RecoveryBudget::BrowserVerdict::GiveUp:
      return EndWithLostEngine();
  }
  std::string source = entry->controller ? entry->controller->get_CoreWebView2().get_Source() : "";
  if (source.empty()) source = entry->lastNavigation;
  Result<std::string> start = StartUrl(entry->spec);
  if (!start) return EndWithLostEngine();
  const std::string url = IsSitePage(entry->spec, source) ? source : *start;

  std::fputs("valdenne: starting the engine again\n", stderr);
  ++recoveriesRunning_;
  if (entry->controller) entry->controller->Close();
  entry->controller.reset();
  entry->environment.reset();
  entry->awaitingRecoveryNavigation = true;
  Result<void> started = StartEngine(*entry, url);
  if (--recoveriesRunning_ == 0 && !retired_.empty()) {
    services_.loop.PostToMain([this] {
      if (recoveriesRunning_ == 0) retired_.clear();
    });
  }
  // The learner closed the window meanwhile: that is their close, and the loop ends with 0.
  if (windows_.Find(label) != entry) {
    if (entry->controller) entry->controller->Close();
    return;
  }
  if (!started) {
    std::fprintf(stderr, "valdenne: the engine could not be started again: %s\n",
                 started.error().message.c_str());
    return EndWithLostEngine();
  }
}

void WebViewHost::EndWithLostEngine() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  std::fputs("valdenne: the window's browser is gone; ending the shell\n", stderr);
  if (services_.engineLost) services_.engineLost();
  services_.loop.Quit(1);
}

}  // namespace valdenne::host
